#include "partial_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  include <windows.h>
#  include <fcntl.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace siamtrack_cli {
namespace fs = std::filesystem;
namespace {

constexpr int kMaxLinks = 40;  // as many links as the system itself follows in one path

std::runtime_error fileError(const std::string& what, const std::string& path, int err) {
    return std::runtime_error(what + " '" + path + "': " + std::strerror(err));
}

/// Twelve characters from the system's random source (36^12 possible names).
std::string randomName() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::string s;
    for (int i = 0; i < 12; ++i) s += kChars[source() % 36];
    return s;
}

/// Creates a new folder `prefix` + random characters that only this user can enter and returns
/// its path; never reuses a name that exists (whatever it is: file, folder or link). Returns ""
/// with errno set when it cannot.
std::string makePrivateFolder(const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = prefix + randomName();
#if defined(_WIN32)
        if (CreateDirectoryA(path.c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES;
            return std::string();
        }
#else
        if (mkdir(path.c_str(), 0700) == 0) return path;
        if (errno != EEXIST) return std::string();
#endif
    }
    errno = EEXIST;
    return std::string();
}

/// Creates `path`, which must not exist, for writing; never opens an existing file or link.
int createExclusive(const std::string& path) {
#if defined(_WIN32)
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw fileError("cannot create", path, EEXIST);
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        throw fileError("cannot create", path, EMFILE);
    }
    return fd;
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw fileError("cannot create", path, errno);
    return fd;
#endif
}

/// Gives the temporary file the permissions the final file is to have: those of the file it
/// replaces, or those a newly created file gets.
void takePermissions(int fd, const OutputTarget& target) {
#if defined(_WIN32)
    (void)fd;
    (void)target;  // the rename keeps the replaced file's security (ReplaceFile)
#else
    struct stat st {};
    if (target.kind == OutputTarget::Kind::Regular && stat(target.path.c_str(), &st) == 0) {
        if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
            fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Without the right to give the file away it stays this user's, as any new file.
        }
        fchmod(fd, st.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
#endif
}

/// Moves the finished temporary file onto the target in one step.
bool replaceTarget(const std::string& temp, const OutputTarget& target) {
#if defined(_WIN32)
    if (target.kind == OutputTarget::Kind::Regular &&
        ReplaceFileA(target.path.c_str(), temp.c_str(), nullptr,
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return true;
    return MoveFileExA(temp.c_str(), target.path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(temp.c_str(), target.path.c_str()) == 0;
#endif
}

/// Copies the temporary file into a target that is not a regular file, checking every write;
/// returns 0 or the error number.
int copyInto(const std::string& temp, const std::string& target) {
    std::FILE* in = std::fopen(temp.c_str(), "rb");
    if (!in) return errno;
#if defined(_WIN32)
    const int out = _open(target.c_str(), _O_WRONLY | _O_BINARY);
#else
    const int out = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
#endif
    int err = out < 0 ? errno : 0;
    char buf[1 << 16];
    while (err == 0) {
        const size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n == 0) {
            if (std::ferror(in)) err = EIO;
            break;
        }
        for (size_t done = 0; done < n && err == 0;) {
#if defined(_WIN32)
            const int w = _write(out, buf + done, unsigned(n - done));
#else
            const ssize_t w = write(out, buf + done, n - done);
#endif
            if (w > 0) done += size_t(w);
            else if (w == 0) err = ENOSPC;
            else if (errno != EINTR) err = errno;
        }
    }
    std::fclose(in);
#if defined(_WIN32)
    if (out >= 0 && _close(out) != 0 && err == 0) err = errno;
#else
    if (out >= 0 && close(out) != 0 && err == 0) err = errno;
#endif
    return err;
}

}  // namespace

OutputTarget resolveOutput(const std::string& path) {
    std::error_code ec;
    const fs::path given(path);
    const fs::file_status st = fs::status(given, ec);
    OutputTarget t;
    switch (st.type()) {
    case fs::file_type::directory:
        throw std::runtime_error("'" + path + "' is a directory");
    case fs::file_type::regular:
        t.kind = OutputTarget::Kind::Regular;
        t.path = fs::canonical(given, ec).string();
        if (ec) throw fileError("cannot examine", path, ec.value());
        return t;
    case fs::file_type::not_found: {
        // Nothing there, or a link to a name that does not exist yet: create that name.
        fs::path p = given;
        for (int hops = 0; fs::is_symlink(fs::symlink_status(p, ec)); ++hops) {
            if (hops == kMaxLinks) throw fileError("cannot follow", path, ELOOP);
            const fs::path next = fs::read_symlink(p, ec);
            if (ec) throw fileError("cannot follow", path, ec.value());
            p = next.is_absolute() ? next : p.parent_path() / next;
        }
        t.kind = OutputTarget::Kind::Missing;
        t.path = p.string();
        return t;
    }
    case fs::file_type::none:
    case fs::file_type::unknown:
        throw fileError("cannot examine", path, ec ? ec.value() : EINVAL);
    default:
        t.kind = OutputTarget::Kind::Other;
        t.path = path;
        return t;
    }
}

bool sameExistingFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return same && !ec;
}

bool sameOutput(const std::string& a, const std::string& b) {
    if (sameExistingFile(a, b)) return true;
    try {
        std::error_code ec;
        const fs::path pa = fs::weakly_canonical(fs::absolute(resolveOutput(a).path), ec);
        if (ec) return false;
        const fs::path pb = fs::weakly_canonical(fs::absolute(resolveOutput(b).path), ec);
        return !ec && pa == pb;
    } catch (const std::runtime_error&) {
        return false;  // an unusable output is reported when it is opened
    }
}

PartialFile::PartialFile(std::string finalPath, const std::string& tempSuffix)
    : final_(std::move(finalPath)) {
    target_ = resolveOutput(final_);
    const fs::path target(target_.path);
    const std::string name = target.filename().string();
    if (target_.kind == OutputTarget::Kind::Other) {
        std::error_code ec;
        const fs::path tmp = fs::temp_directory_path(ec);
        if (ec) throw fileError("cannot find the temporary folder for", final_, ec.value());
        folder_ = makePrivateFolder((tmp / "siamtrack-").string());
    } else {
        folder_ = makePrivateFolder((target.parent_path() / name).string() + ".partial-");
    }
    if (folder_.empty()) throw fileError("cannot create", final_, errno);
    // Same name as the target, so writers that choose a format by extension pick the right one.
    temp_ = (fs::path(folder_) / (name.empty() ? std::string("output") : name)).string() +
            tempSuffix;
    try {
        fd_ = createExclusive(temp_);
    } catch (...) {
        discard();
        throw;
    }
    takePermissions(fd_, target_);
}

PartialFile::~PartialFile() {
    if (!committed_) discard();
}

std::FILE* PartialFile::stream() {
    if (!stream_ && fd_ >= 0) {
#if defined(_WIN32)
        stream_ = _fdopen(fd_, "wb");
#else
        stream_ = fdopen(fd_, "wb");
#endif
        if (!stream_) throw fileError("cannot write", final_, errno);
        fd_ = -1;  // owned by the stream now
    }
    return stream_;
}

void PartialFile::closeStream(bool& failed) {
    if (stream_) {
        failed = std::ferror(stream_) != 0;
        failed = std::fclose(stream_) != 0 || failed;
        stream_ = nullptr;
    }
    if (fd_ >= 0) {
#if defined(_WIN32)
        _close(fd_);
#else
        close(fd_);
#endif
        fd_ = -1;
    }
}

void PartialFile::discard() {
    bool ignored = false;
    closeStream(ignored);
    if (!temp_.empty()) std::remove(temp_.c_str());
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove(folder_, ec);
    }
}

void PartialFile::commit() {
    bool failed = false;
    errno = 0;
    closeStream(failed);
    if (failed) throw fileError("cannot write", final_, errno ? errno : EIO);
    if (target_.kind == OutputTarget::Kind::Other) {
        const int err = copyInto(temp_, target_.path);
        if (err != 0) throw fileError("cannot write", final_, err);
    } else if (!replaceTarget(temp_, target_)) {
        throw fileError("cannot write", final_, errno);
    }
    committed_ = true;
    std::remove(temp_.c_str());  // still there after a copy
    std::error_code ec;
    fs::remove(folder_, ec);
}

}  // namespace siamtrack_cli
