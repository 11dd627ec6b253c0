/*
 * Keeps files under one per-process temporary directory made by mkdtemp, makes subdirectories with
 * mode 0700 in it, and replaces files whole by writing a fresh temporary file and renaming it over
 * the target. Names passed in must be single path components. Failures throw filesystem_error
 * carrying the errno, and a half-written temporary is unlinked first.
 */
#include "qzble/support/PrivateFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

#include "qzble/support/UUID.hpp"

namespace qzble {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

fs::path privateTemporaryDirectory() {
    // The directory is made once and cached under the mutex. It is made again if it was removed or
    // replaced by a non-directory, since symlink_status does not follow links.
    static std::mutex mutex;
    static fs::path directory;
    std::lock_guard lock(mutex);
    if (!directory.empty() && fs::is_directory(fs::symlink_status(directory))) return directory;
    std::string pattern = (fs::temp_directory_path() / "qzble-XXXXXX").string();
    // mkdtemp fills the six X's in place and creates the directory with owner-only permissions,
    // failing rather than reusing an existing name.
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make the private directory", pattern, errno);
    directory = pattern;
    return directory;
}

bool isSafePathComponent(std::string_view name) noexcept {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

fs::path makePrivateSubdirectory(const fs::path& parent, std::string_view name) {
    if (!isSafePathComponent(name)) fail("unsafe directory name", parent, EINVAL);
    fs::path path = parent / std::string(name);
    if (mkdir(path.c_str(), 0700) == 0) return path;
    // An existing entry is accepted only when lstat shows a real directory; a symbolic link to one
    // is refused, because lstat does not follow it.
    if (errno != EEXIST) fail("cannot make directory", path, errno);
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) fail("cannot inspect directory", path, errno);
    if (!S_ISDIR(info.st_mode)) fail("not a directory of ours", path, ENOTDIR);
    return path;
}

fs::path writeFileAtomically(const fs::path& directory, std::string_view name, ByteView data) {
    if (!isSafePathComponent(name)) fail("unsafe file name", directory, EINVAL);
    const fs::path target = directory / std::string(name);
    // '.' as a char: GCC 12 at -O3 misreads a one-character literal put before a temporary string
    // as an overlapping copy (-Wrestrict).
    const fs::path temporary = directory / ('.' + UUID::random().uuidString() + ".part");
    // O_EXCL refuses any entry already at the temporary name, symbolic links included.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create file", temporary, errno);
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            close(fd);
            unlink(temporary.c_str());
            fail("cannot write file", temporary, error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        fail("cannot write file", temporary, error);
    }
    // rename replaces a symbolic link at the target instead of following it.
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        fail("cannot replace file", target, error);
    }
    return target;
}

}  // namespace qzble
