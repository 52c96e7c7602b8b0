// Output files of the model export: creation relative to a directory, buffered writes, the sticky
// first failure.
#include "export/gltf_output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mesh_export {

namespace {
// Gathers small writes into blocks and hands each full block to the descriptor. put() fills the
// block and flushes it whenever it is full, and finish() flushes the rest, closes the file and
// reports the outcome. Once error_ is set, later writes do nothing, so callers can put everything
// and check once at the end. The destructor closes the descriptor but does not flush, so data is
// complete only after finish().
constexpr size_t kBufferSize = 64 * 1024;
}

OutputFile::OutputFile(int dirfd, std::string name) : name_(std::move(name)) {
    fd_ = openat(dirfd, name_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) {
        fail("cannot create", errno);
        return;
    }
    buffer_.resize(kBufferSize);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
}

void OutputFile::fail(const char *what, int error) {
    if (!error_) error_ = std::string(what) + " " + name_ + ": " + std::strerror(error);
}

void OutputFile::flush() {
    size_t done = 0;
    while (done < used_ && !error_) {
        // write() may take fewer bytes than asked, so the loop goes on from done; a signal before
        // any byte was written just repeats the call.
        const ssize_t n = write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", errno);
        } else if (n == 0) {
            // Treated as an I/O error, because retrying a write that makes no progress could loop
            // forever.
            fail("cannot write", EIO);
        } else {
            done += static_cast<size_t>(n);
        }
    }
    used_ = 0;
}

void OutputFile::put(const void *data, size_t size) {
    if (error_) return;
    const auto *bytes = static_cast<const uint8_t *>(data);
    while (size > 0) {
        const size_t room = buffer_.size() - used_;
        const size_t n = size < room ? size : room;
        std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
        if (used_ == buffer_.size()) {
            flush();
            if (error_) return;
        }
    }
}

std::optional<std::string> OutputFile::finish() {
    if (fd_ >= 0) {
        flush();
        if (close(fd_) != 0) fail("cannot close", errno);
        // Keeps the destructor from closing the descriptor number again, when it might already
        // belong to another file.
        fd_ = -1;
    }
    return error_;
}

} // namespace mesh_export
