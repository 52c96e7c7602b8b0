// Blob files: runs of input bytes copied into files of their own in the output directory.
#pragma once
#include "io/input_stream.h"

#include <cstdint>

enum class BlobWrite : uint8_t {
    Written,
    OpenFailed,  // errno tells why
    WrittenShort // the file refused some of the bytes
};

// Creates the file `name` in the directory `dirfd` and copies `size` bytes from the input position
// into it, leaving the input past them. Bytes that the input does not have are zeros, written as a
// hole that costs no disk; the file always gets its full size unless a write fails.
BlobWrite blob_write(InputStream *fd, int dirfd, const char *name, uint64_t size);
