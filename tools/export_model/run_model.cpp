// run_model MODEL.mnn THREADS [INPUT=FILE.f32 ...] -- OUTPUT=FILE.f32 ...
// Runs a model on the built-in engine with NCHW float32 inputs read from files (an empty input
// name, as in "=x.f32", is the first input) and writes the named outputs as NCHW float32 files.
// Used by tools/train/check_export.py to compare the engine with PyTorch. It needs nothing but
// the MNN interface, so it can also be built against MNN's own library. With RUN_MODEL_REPEAT=N
// in the environment it also prints the mean time of N further runs, each on changed inputs.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <MNN/Interpreter.hpp>
#include <MNN/Tensor.hpp>

namespace {

std::vector<float> readFloats(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) throw std::runtime_error("cannot read '" + path + "'");
    const std::streamoff n = f.tellg();
    std::vector<float> v(std::size_t(n < 0 ? 0 : n) / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
    if (!f || std::streamoff(v.size() * sizeof(float)) != n)
        throw std::runtime_error("'" + path + "' is not a whole number of float32 values");
    return v;
}

std::pair<std::string, std::string> split(const std::string& arg) {
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos) throw std::runtime_error("expected NAME=FILE, got '" + arg + "'");
    return {arg.substr(0, eq), arg.substr(eq + 1)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: run_model MODEL.mnn THREADS [NAME=IN.f32 ...] -- NAME=OUT.f32 ...\n"
                     "       (RUN_MODEL_REPEAT=N times the session over N runs)\n");
        return 2;
    }
    try {
        std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromFile(argv[1]));
        if (!net) throw std::runtime_error(std::string("cannot open model '") + argv[1] + "'");
        MNN::ScheduleConfig config;
        config.numThread = std::atoi(argv[2]);
        MNN::BackendConfig backend;
        backend.precision = MNN::BackendConfig::Precision_High;
        config.backendConfig = &backend;
        MNN::RuntimeInfo runtime = MNN::Interpreter::createRuntime({config});
        MNN::Session* session = net->createSession(config, runtime);
        if (session == nullptr) throw std::runtime_error("cannot create a session");
        int i = 3;
        std::vector<std::pair<MNN::Tensor*, std::unique_ptr<MNN::Tensor>>> inputs;
        for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
            auto [name, file] = split(argv[i]);
            MNN::Tensor* input = net->getSessionInput(session, name.empty() ? nullptr : name.c_str());
            if (input == nullptr) throw std::runtime_error("no input '" + name + "'");
            auto host = std::make_unique<MNN::Tensor>(input, MNN::Tensor::CAFFE);
            std::vector<float> v = readFloats(file);
            if (v.size() * sizeof(float) != std::size_t(host->size()))
                throw std::runtime_error("'" + file + "' does not fit input '" + name + "'");
            std::memcpy(host->host<float>(), v.data(), v.size() * sizeof(float));
            input->copyFromHostTensor(host.get());
            inputs.emplace_back(input, std::move(host));
        }
        const int repeat = std::getenv("RUN_MODEL_REPEAT") ? std::atoi(std::getenv("RUN_MODEL_REPEAT")) : 0;
        if (net->runSession(session) != MNN::NO_ERROR) throw std::runtime_error("run failed");
        if (repeat > 0) {
            // Every run gets changed inputs, as a tracker's frames do (the engine keeps the
            // results of a run whose inputs did not change): the first value goes up by one.
            const auto t0 = std::chrono::steady_clock::now();
            for (int r = 0; r < repeat; ++r) {
                for (auto& [input, host] : inputs) {
                    host->host<float>()[0] += 1.0f;
                    input->copyFromHostTensor(host.get());
                }
                net->runSession(session);
            }
            const double ms = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - t0).count() / repeat;
            std::printf("%s threads %s: %.2f ms per run (%d runs)\n", argv[1], argv[2], ms, repeat);
        }
        for (++i; i < argc; ++i) {
            auto [name, file] = split(argv[i]);
            MNN::Tensor* output = net->getSessionOutput(session, name.empty() ? nullptr : name.c_str());
            if (output == nullptr) throw std::runtime_error("no output '" + name + "'");
            MNN::Tensor host(output, MNN::Tensor::CAFFE);
            output->copyToHostTensor(&host);
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(host.host<float>()), std::streamsize(host.size()));
            if (!out) throw std::runtime_error("cannot write '" + file + "'");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "run_model: %s\n", e.what());
        return 1;
    }
}
