// export_model MANIFEST WEIGHTS OUT.mnn: writes the network that MANIFEST describes, with the
// float32 weights of WEIGHTS, as a model file (see network_manifest.hpp for the manifest).
// The training tools (tools/train/export.py) write the manifests of the trained pair.
#include <cstdio>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "network_manifest.hpp"

namespace {

std::string readText(const std::string& path) {
    std::ifstream f(path);
    if (!f) throw std::runtime_error("cannot read '" + path + "'");
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void save(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temp = path + ".partial";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write '" + temp + "'");
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        throw std::runtime_error("cannot write '" + path + "'");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: export_model MANIFEST WEIGHTS OUT.mnn\n");
        return 2;
    }
    try {
        const std::vector<float> weights = siamtrack_export::readWeights(argv[2]);
        const std::vector<std::uint8_t> model =
            siamtrack_export::buildModel(readText(argv[1]), weights);
        save(argv[3], model);
        std::printf("%s: %zu bytes\n", argv[3], model.size());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "export_model: %s: %s\n", argv[1], e.what());
        return 1;
    }
}
