// Temporary files without a name: nothing of them is left on disk once they are closed, whatever
// ends the run.
#pragma once
#include "base/failure.h"

#include <string>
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
// Writes all of `n` bytes at `offset`; returns 0, or the errno of the write that failed.
int write_all_at(int fd, const void *data, size_t n, uint64_t offset);
