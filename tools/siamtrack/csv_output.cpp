#include "csv_output.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace siamtrack_cli {

CsvOutput::CsvOutput(const std::string& path) : file_(path) {
    out_ = std::fopen(file_.tempPath().c_str(), "w");
    if (!out_)
        throw std::runtime_error("cannot create '" + path + "': " + std::strerror(errno));
    std::fputs("frame,object,x,y,width,height,score\n", out_);
}

CsvOutput::~CsvOutput() {
    if (out_) std::fclose(out_);
}

void CsvOutput::write(long frame, std::size_t object, const std::array<double, 4>& b,
                      double score) {
    std::fprintf(out_, "%ld,%zu,%.2f,%.2f,%.2f,%.2f,%.3f\n", frame, object, b[0], b[1], b[2], b[3],
                 score);
}

void CsvOutput::commit() {
    const bool failed = std::ferror(out_) != 0;
    const int closed = std::fclose(out_);
    out_ = nullptr;
    if (failed || closed != 0)
        throw std::runtime_error("cannot write '" + file_.finalPath() + "'");
    file_.commit();
}

}  // namespace siamtrack_cli
