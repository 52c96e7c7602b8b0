// The rebuilt file's output.
#include "rebuild/rebuilt_file.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// pwrite may write less than asked, so this loops until all n bytes are out. On false, errno holds
// the reason.
bool pwrite_all(int fd, const unsigned char *d, size_t n, uint64_t position) {
    while (n > 0) {
        const ssize_t w = pwrite(fd, d, n, static_cast<off_t>(position));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A zero return sets no errno, so one is supplied for the callers to store.
            if (w == 0) errno = ENOSPC;
            return false;
        }
        d += w;
        n -= static_cast<size_t>(w);
        position += static_cast<uint64_t>(w);
    }
    return true;
}

} // namespace

void OutputImage::overwrite(uint64_t position, const void *data, size_t n) {
    if (position >= buf_pos && position + n <= buf_pos + len) {
        std::memcpy(buf.data() + (position - buf_pos), data, n);
        return;
    }
    // The range is not wholly in the buffer. Flushing first keeps older buffered bytes from later
    // landing on top of the new ones.
    flush();
    if (error == 0 && !pwrite_all(fd, static_cast<const unsigned char *>(data), n, position))
        error = errno;
}

void OutputImage::flush() {
    // Once an error is recorded nothing more is written, but the position still advances.
    if (len > 0 && error == 0 && !pwrite_all(fd, buf.data(), len, buf_pos)) error = errno;
    buf_pos += len;
    len = 0;
}

void write_tree(OutputImage &out, const bundle_TypeInfo &root) {
    std::vector<const bundle_TypeInfo *> pending{&root};
    while (!pending.empty()) {
        const bundle_TypeInfo *n = pending.back();
        pending.pop_back();
        write_record(out, *n);
        // Children are pushed last to first, so the first is popped next and its whole subtree
        // precedes its siblings.
        for (uint32_t k = n->num_sub_elem; k > 0; --k)
            pending.push_back(&n->children[k - 1]);
    }
}
