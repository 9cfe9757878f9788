#include "csv_output.hpp"

#include <stdexcept>

namespace siamtrack_cli {

CsvOutput::CsvOutput(const std::string& path) {
    if (isStandardOutput(path)) {
        out_ = stdout;
    } else {
        file_.emplace(path);
        out_ = file_->stream();
    }
    std::fputs("frame,x,y,width,height\n", out_);
}

void CsvOutput::write(long frame, const std::array<double, 4>& b) {
    std::fprintf(out_, "%ld,%.2f,%.2f,%.2f,%.2f\n", frame, b[0], b[1], b[2], b[3]);
}

void CsvOutput::commit() {
    if (file_) {
        file_->commit();
    } else if (std::fflush(out_) != 0 || std::ferror(out_)) {
        throw std::runtime_error("cannot write the boxes to standard output");
    }
}

}  // namespace siamtrack_cli
