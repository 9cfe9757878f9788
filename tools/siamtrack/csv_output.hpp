// The CSV of boxes: header "frame,object,x,y,width,height,score,state", one row per frame and
// object, video pixels; the state is "tracking" or "lost".
#ifndef SIAMTRACK_TOOLS_CSV_OUTPUT_HPP
#define SIAMTRACK_TOOLS_CSV_OUTPUT_HPP

#include <array>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "partial_file.hpp"

namespace siamtrack_cli {

/// The path that sends the CSV to standard output.
inline bool isStandardOutput(const std::string& path) { return path == "-"; }

class CsvOutput {
public:
    /// Opens the temporary file (or standard output for "-") and writes the header. Throws
    /// std::runtime_error naming the file when it cannot be created.
    explicit CsvOutput(const std::string& path);
    CsvOutput(const CsvOutput&) = delete;
    CsvOutput& operator=(const CsvOutput&) = delete;

    /// One row; lost selects the state "lost" instead of "tracking".
    void write(long frame, std::size_t object, const std::array<double, 4>& box, double score,
               bool lost = false);
    /// Flushes, closes and moves the file to its final name; throws on a write error.
    void commit();

private:
    std::optional<PartialFile> file_;  ///< empty when writing to standard output
    std::FILE* out_ = nullptr;
};

}  // namespace siamtrack_cli

#endif
