// Blob files.
#include "blobs.h"

#include "outfile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

BlobWrite blob_write(InputStream *fd, int dirfd, const char *name, uint64_t size) {
    const int out = file_create(dirfd, name);
    if (out < 0) return BlobWrite::OpenFailed;
    const uint64_t start = fd->pos;
    const uint64_t available = std::min(size, stream_remaining(fd));
    bool write_failed = false;
    const uint64_t written = stream_copy_to_fd(fd, out, size, &write_failed);
    if (!write_failed && written < size && ftruncate(out, static_cast<off_t>(size)) != 0)
        write_failed = true;
    if (close(out) != 0) write_failed = true;
    // Whatever reached the file, the input moves past every byte of the run that it has.
    fd->pos = start + available;
    if (available < size) fd->exhausted = true;
    return write_failed ? BlobWrite::WrittenShort : BlobWrite::Written;
}
