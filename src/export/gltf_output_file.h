// A file of the model export, created relative to a directory descriptor and written through a
// buffer. The first failure sticks and is returned by finish(), which closes the file: no write
// failure is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mesh_export {

class OutputFile {
  public:
    // Creates (or truncates) `name` in the directory `dirfd`; a symbolic link there is not
    // followed. A failure to create is kept like a write failure.
    OutputFile(int dirfd, std::string name);
    ~OutputFile(); // closes a file that finish() did not
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    void put(const void *data, size_t size);
    // Writes out the buffer and closes the file: nullopt, or the first failure's message.
    std::optional<std::string> finish();

  private:
    void flush();
    void fail(const char *what, int error);

    std::string name_;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    std::optional<std::string> error_;
};

} // namespace mesh_export
