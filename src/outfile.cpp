// Buffered output files with a sticky write error.
#include "outfile.h"

#include "memfunc.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

bool write_all(int fd, const void *data, size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) {
            errno = ENOSPC;
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int file_create(int dirfd, const char *name) {
    open_how how{};
    how.flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    how.mode = 0666;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    // Kernels before 5.6: the same creation without the resolution rules. The names are relative
    // and begin with hexadecimal digits, so they never climb out; only a link already inside the
    // directory could lead elsewhere, and the last component is never followed.
    return openat(dirfd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// After the first failure nothing more is written: the file keeps every byte that did reach it.
void outfile_flush(OutputFile *f) {
    if (f->len > 0 && f->fd >= 0 && f->error == 0 && !write_all(f->fd, f->buf, f->len))
        f->error = errno;
    f->len = 0;
}

void OutputFile::close_pending() {
    if (!outfile_close(this)) print_err(1, "Couldn't write file %s\n", name.c_str());
}

OutputFile::~OutputFile() {
    outfile_close(this);
    outfile_release(this);
}

bool outfile_open(OutputFile *f, int dirfd, const char *name) {
    const int fd = file_create(dirfd, name);
    if (fd < 0) return false;
    f->fd = fd;
    f->len = 0;
    f->error = 0;
    f->name = name;
    if (f->buf == nullptr) {
        f->buf = static_cast<char *>(memory_alloc(kOutputBufferSize));
        f->cap = kOutputBufferSize;
    }
    register_pending_output(f);
    return true;
}

void outfile_write(OutputFile *f, const void *data, size_t n) {
    if (f->cap - f->len >= n) {
        std::memcpy(f->buf + f->len, data, n);
        f->len += n;
        return;
    }
    outfile_flush(f);
    if (n >= f->cap) {
        if (f->error == 0 && !write_all(f->fd, data, n)) f->error = errno;
        return;
    }
    std::memcpy(f->buf, data, n);
    f->len = n;
}

bool outfile_close(OutputFile *f) {
    if (f->fd < 0) return true;
    outfile_flush(f);
    unregister_pending_output(f);
    if (close(f->fd) != 0 && f->error == 0) f->error = errno;
    f->fd = -1;
    return f->error == 0;
}

void outfile_release(OutputFile *f) {
    memory_free(f->buf);
    f->buf = nullptr;
    f->cap = 0;
}
