// Blob files.
#include "dump/blobs.h"

#include "io/outfile.h"

#include <cerrno>
#include <unistd.h>

BlobWrite blob_write(InputStream *fd, int dirfd, const char *name, uint64_t size) {
    const int out = file_create(dirfd, name);
    // No input has been consumed at this point, so the stream still stands before the blob's
    // bytes.
    if (out < 0) return BlobWrite::OpenFailed;
    StreamCopy copy = stream_copy_to_fd(fd, out, size);
    // What the input lacks is a hole of zeros.
    if (!copy.write_failed && copy.written < size && ftruncate(out, static_cast<off_t>(size)) != 0)
        copy.write_failed = true;
    // Some file systems report a delayed write error only at close, so its result counts too.
    if (close(out) != 0) copy.write_failed = true;
    return copy.write_failed ? BlobWrite::WrittenShort : BlobWrite::Written;
}
