// Temporary files without a name.
#include "io/temp_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

// Gets scratch storage by trying candidate directories in order, then moves whole blocks at
// explicit offsets. The positional calls leave the descriptor's own file offset alone, so no seek
// has to precede them. Reading reports failure through errno, writing by returning the number.
std::string temp_directory() {
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

Result<int> temp_file_create(const std::vector<std::string> &directories) {
    int err = ENOENT;
    std::string last;
    for (const std::string &given : directories) {
        const std::string dir = given.empty() ? temp_directory() : given;
        last = dir;
        int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        err = errno;
        // File systems without unnamed files: a fresh name, unlinked before anything is written.
        if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) continue;
        std::string name = dir + "/.vorkelin-XXXXXX";
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            err = errno;
            continue;
        }
        // The open descriptor keeps the data alive without the name; the kernel frees it at the
        // last close.
        unlink(name.c_str());
        return fd;
    }
    return failure_err(-1, 0, "Creating a temporary file in %s, %s\n", last.c_str(),
                       std::strerror(err));
}

uint64_t temp_file_room(int fd) {
    struct statvfs st {};
    // When the file system cannot be queried, the room counts as unlimited, so a comparison
    // against it does not refuse.
    if (fstatvfs(fd, &st) != 0) return UINT64_MAX;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

ssize_t read_all_at(int fd, void *dst, size_t n, uint64_t offset) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r =
            pread(fd, static_cast<char *>(dst) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // With 100 bytes asked and 60 left in the file, one pass reads 60, the next reads 0, and
        // 60 is returned.
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

int write_all_at(int fd, const void *data, size_t n, uint64_t offset) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        // A write of zero bytes sets no errno and could repeat forever, so it ends the loop as a
        // full disk.
        if (w == 0) return ENOSPC;
        p += w;
        n -= static_cast<size_t>(w);
        offset += static_cast<uint64_t>(w);
    }
    return 0;
}
