// Temporary files without a name (nothing of them is left on disk once they are closed, whatever
// ends the run), and whole reads and writes at positions of a file.
#pragma once
#include "base/failure.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Creates a read-write file without a name in the first of `directories` where one can be made
// (O_TMPFILE, or a name that is unlinked at once where the file system has no such files); an
// empty string stands for the directory of temporary files (TMPDIR, else /tmp). Returns its
// descriptor, or the failure of the last directory tried.
Result<int> temp_file_create(const std::vector<std::string> &directories);
// The directory of temporary files: TMPDIR when it is set and not empty, else /tmp.
std::string temp_directory();
// The bytes that can still be written to the file system that holds `fd`.
uint64_t temp_file_room(int fd);
// Reads up to `n` bytes at `offset`, stopping early only at the end of the file; returns how many
// were read, or -1 (errno set) when a read failed.
ssize_t read_all_at(int fd, void *dst, size_t n, uint64_t offset);
// Writes all of `n` bytes at `offset`; returns 0, or the errno of the write that failed.
int write_all_at(int fd, const void *data, size_t n, uint64_t offset);
