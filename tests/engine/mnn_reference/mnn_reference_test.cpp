// MNN itself as a second reference for the built-in engine: every fixture pair run through
// libMNN.so (by the mnn_reference library, opened with dlopen) and through the built-in engine
// in this one program, on the recorded inputs. Both stay within the fixtures' bound of each
// other (5e-4 of the largest magnitude of MNN's output; 2e-2 for fully int8-quantized files)
// and of the recorded outputs. SIAMTRACK_MNN_LIBRARY_DIR chooses the folder of libMNN.so
// (default <MNN>/lib; <MNN>/lib-avx512 for MNN's AVX-512 build).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "mnn_reference.h"
#include "test_support.hpp"

namespace {

using namespace enginetest;

// The reference library, opened once; null with the reason in loadError() when it cannot be.
struct Reference {
    decltype(&mnn_reference_run) run = nullptr;
    decltype(&mnn_reference_version) version = nullptr;
    std::string libraryPath;  // the libMNN.so the calls reach
    std::string error;
};

const Reference& reference() {
    static const Reference ref = [] {
        Reference r;
        const std::string shim = SIAMTRACK_MNN_REFERENCE_LIBRARY;
        if (shim.empty()) {
            r.error = "MNN's own library was not found when this build was configured: set "
                      "SIAMTRACK_MNN_REFERENCE to an MNN folder (include/MNN, lib/libMNN.so; CI "
                      "uses ../shared/mnn)";
            return r;
        }
        // The libMNN.so of the chosen folder is opened first: the reference library's own
        // dependency on libMNN.so is then that very file.
        const char* dir = std::getenv("SIAMTRACK_MNN_LIBRARY_DIR");
        const std::string wanted =
            std::string(dir != nullptr && *dir != '\0' ? dir : SIAMTRACK_MNN_REFERENCE_DIR "/lib") +
            "/libMNN.so";
        if (dlopen(wanted.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND) == nullptr) {
            r.error = "cannot open " + wanted + ": " + dlerror();
            return r;
        }
        void* handle = dlopen(shim.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (handle == nullptr) {
            r.error = std::string("cannot open ") + shim + ": " + dlerror();
            return r;
        }
        r.run = reinterpret_cast<decltype(&mnn_reference_run)>(dlsym(handle, "mnn_reference_run"));
        r.version =
            reinterpret_cast<decltype(&mnn_reference_version)>(dlsym(handle, "mnn_reference_version"));
        // MNN::getVersion() as libMNN.so defines it: the file it lies in.
        Dl_info info{};
        void* getVersion = dlsym(handle, "_ZN3MNN10getVersionEv");
        if (getVersion != nullptr && dladdr(getVersion, &info) != 0 && info.dli_fname != nullptr) {
            r.libraryPath = info.dli_fname;
        }
        if (r.run == nullptr || r.version == nullptr || r.libraryPath.empty()) {
            r.error = shim + " lacks the reference functions or MNN::getVersion";
            r.run = nullptr;
        } else if (r.libraryPath != wanted) {
            r.error = "MNN's functions came from " + r.libraryPath + ", not " + wanted;
            r.run = nullptr;
        }
        return r;
    }();
    return ref;
}

struct Pair {
    const char* name;
    bool engineReads;  // the built-in engine runs this pair (else only MNN against the record)
    double bound;
};

const Pair kPairs[] = {
    {"alexsmall", true, 5e-4},
    {"mobile", true, 5e-4},
    {"alexsmall-fp16", true, 5e-4},
    {"alexsmall-int8", true, 5e-4},
    {"alexsmall-int8-asym", true, 5e-4},
    {"alexsmall-int4-block", true, 5e-4},
    {"alexsmall-external", true, 5e-4},
    {"alexsmall-old-converter", true, 5e-4},
    {"alexsmall-static", true, 5e-4},
    {"alexsmall-full-int8", true, 2e-2},
    {"mobile-int8", true, 5e-4},
    {"mobile-old-converter", true, 5e-4},
    {"mobile-fp16", true, 5e-4},
    {"mobile-scale16", true, 5e-4},
    {"mobile-full-int8", true, 2e-2},
};

std::vector<Pair> pairs() {
    std::vector<Pair> all(std::begin(kPairs), std::end(kPairs));
    if (fileExists(fixtureDir("alex") + "template.mnn")) all.push_back({"alex", true, 5e-4});
    return all;
}

// One run of the model through MNN; the named outputs (null: the first), each of the given
// number of floats.
std::vector<std::vector<float>> runMnn(const std::string& model,
                                       std::vector<mnn_reference_input> inputs,
                                       const std::vector<std::pair<const char*, std::size_t>>& names) {
    std::vector<std::vector<float>> data;
    std::vector<mnn_reference_output> outputs;
    for (const auto& [name, size] : names) data.emplace_back(size);
    for (std::size_t i = 0; i < names.size(); ++i)
        outputs.push_back({names[i].first, data[i].data(), data[i].size(), 0});
    char error[512] = "";
    const int rc = reference().run(model.c_str(), 4, inputs.data(), static_cast<int>(inputs.size()),
                                   outputs.data(), static_cast<int>(outputs.size()), error,
                                   sizeof error);
    EXPECT_EQ(rc, 0) << error;
    for (std::size_t i = 0; i < names.size(); ++i) data[i].resize(rc == 0 ? outputs[i].count : 0);
    return data;
}

class MnnReference : public ::testing::TestWithParam<Pair> {
protected:
    void SetUp() override {
        if (reference().run == nullptr) GTEST_SKIP() << reference().error;
        pair_ = GetParam();
        ASSERT_TRUE(fileExists(fixtureDir(pair_.name) + "template.mnn"))
            << "fixture pair missing: " << fixtureDir(pair_.name);
        RecordProperty("libMNN", reference().libraryPath);
    }
    std::string file(const char* name) const { return fixtureFile(pair_.name, name); }
    void expectWithin(const char* what, const std::vector<float>& got,
                      const std::vector<float>& want) const {
        EXPECT_LE(relativeError(got, want), pair_.bound)
            << what << " (MNN " << reference().version() << ", " << reference().libraryPath << ")";
    }
    Pair pair_{};
};

TEST_P(MnnReference, TemplateNetwork) {
    const std::string model = fixtureDir(pair_.name) + "template.mnn";
    const std::vector<float> patch = readFloats(file("template_input_nhwc.f32"));
    const std::vector<float> recorded = readFloats(file("feature.f32"));
    const std::vector<float> mnn =
        runMnn(model, {{nullptr, patch.data(), patch.size(), 1}}, {{nullptr, recorded.size()}})[0];
    expectWithin("MNN's feature against the recorded one", mnn, recorded);
    if (!pair_.engineReads) return;
    ModelRun run = openModel(model);
    feed(run, nullptr, patch, MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    expectWithin("the engine's feature against MNN's", fetch(run, nullptr), mnn);
}

TEST_P(MnnReference, SearchNetwork) {
    const std::string model = fixtureDir(pair_.name) + "search.mnn";
    const std::vector<float> feature = readFloats(file("feature.f32"));
    const std::vector<float> patch = readFloats(file("search_input_nhwc.f32"));
    const std::vector<mnn_reference_input> inputs = {
        {"input1", feature.data(), feature.size(), 0}, {"input2", patch.data(), patch.size(), 1}};
    const std::vector<std::vector<float>> maps = runMnn(model, inputs, {{"cls", 4410}, {"loc", 8820}});
    const std::vector<float>& mnnCls = maps[0];
    const std::vector<float>& mnnLoc = maps[1];
    expectWithin("MNN's cls against the recorded one", mnnCls, readFloats(file("cls.f32")));
    expectWithin("MNN's loc against the recorded one", mnnLoc, readFloats(file("loc.f32")));
    if (!pair_.engineReads) return;
    ModelRun run = openModel(model);
    feed(run, "input1", feature);
    feed(run, "input2", patch, MNN::Tensor::TENSORFLOW);
    ASSERT_EQ(run.net->runSession(run.session), MNN::NO_ERROR);
    expectWithin("the engine's cls against MNN's", fetch(run, "cls"), mnnCls);
    expectWithin("the engine's loc against MNN's", fetch(run, "loc"), mnnLoc);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MnnReference, ::testing::ValuesIn(pairs()),
                         [](const ::testing::TestParamInfo<Pair>& p) {
                             std::string name = p.param.name;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

}  // namespace
