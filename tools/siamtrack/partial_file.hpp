// An output file that appears under its final name only once it is complete.
#ifndef SIAMTRACK_TOOLS_PARTIAL_FILE_HPP
#define SIAMTRACK_TOOLS_PARTIAL_FILE_HPP

#include <cstdio>
#include <string>

namespace siamtrack_cli {

/// What an output path names once its symbolic links are followed.
struct OutputTarget {
    enum class Kind {
        Missing,  ///< nothing there yet: the file is created
        Regular,  ///< an existing regular file: replaced as a whole
        Other,    ///< a device, a FIFO or the like: written in place
    } kind = Kind::Missing;
    std::string path;  ///< where the data ends up, links followed (Other: the path as given)
};

/// Follows `path` through its symbolic links (also a link to a name that does not exist yet).
/// Throws std::runtime_error naming the path when it is a folder, when its links go round in a
/// circle or when it cannot be examined.
OutputTarget resolveOutput(const std::string& path);

/// True if both paths exist and name the same file (after links; same device and inode).
bool sameExistingFile(const std::string& a, const std::string& b);

/// True if the two outputs would end up in the same file, whether or not it exists yet.
bool sameOutput(const std::string& a, const std::string& b);

/// The data is written to a fresh temporary file (tempPath()): created exclusively, never
/// through a symbolic link, with an unpredictable name, inside a folder of its own that only
/// this user can enter. For a regular or new target that folder sits next to the target and
/// commit() renames the file onto it, so the target is replaced in one step and keeps its
/// permissions; for a device or FIFO the folder is in the system's temporary folder and
/// commit() copies the data into the target, checking every write. Without commit() the
/// destructor removes the temporary file and its folder, so a failed run leaves nothing that
/// looks complete.
class PartialFile {
public:
    /// The temporary file has the target's name followed by `tempSuffix`. Throws
    /// std::runtime_error naming the file when the target is unusable or the temporary file
    /// cannot be made.
    explicit PartialFile(std::string finalPath, const std::string& tempSuffix = std::string());
    ~PartialFile();
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;

    const std::string& tempPath() const { return temp_; }
    const std::string& finalPath() const { return final_; }

    /// The temporary file opened for writing (binary); owned by this object.
    std::FILE* stream();

    /// Closes the temporary file and moves its data to the final name. Throws
    /// std::runtime_error naming the final file when a write, the close or the rename fails.
    void commit();

private:
    void closeStream(bool& failed);
    void discard();

    std::string final_;
    OutputTarget target_;
    std::string folder_;  ///< the private folder that holds the temporary file
    std::string temp_;
    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    bool committed_ = false;
};

}  // namespace siamtrack_cli

#endif
