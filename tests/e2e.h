// End-to-end harness: runs the built program in a scratch directory and captures its output.
#pragma once

#include "bundle_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace e2e {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

struct Result {
    int status = -1;     // exit status as the shell sees it, 0..255
    std::string out;     // standard output, byte for byte
    std::string err;     // standard error, byte for byte
    long max_rss_kb = 0; // the program's peak resident memory
};

// Where a run's standard output goes.
enum class Stdout : uint8_t {
    Captured,   // a pipe that the harness reads into Result::out
    Full,       // /dev/full: every write fails with ENOSPC
    ReaderGone, // a pipe whose reading end was closed before the program started: EPIPE
};

// How to run the program beyond its arguments; the defaults change nothing.
struct RunOptions {
    uint64_t file_size = 0;     // bytes per written file; past it a write fails (EFBIG)
    uint64_t address_space = 0; // bytes of address space
    // With a file size limit, SIGXFSZ is at its default action (which kills) unless this asks for
    // it to be ignored; either way the program must survive it.
    bool ignore_file_size_signal = false;
    Stdout out = Stdout::Captured;
    // Called in the child right before exec (after the limits, in the program's working
    // directory); returning false ends the child with status 126. The test process is
    // single-threaded, so the hook may allocate.
    std::function<bool()> before_exec{};
};

// The argument vector of a run: "vorkelin", then `args`, then a null pointer.
struct Argv {
    std::vector<std::string> strings;
    std::vector<char *> pointers;
    explicit Argv(const std::vector<std::string> &args);
    char **data() { return pointers.data(); }
};

// Runs the program with argv[0] "vorkelin" and the given arguments in `cwd`, with standard input
// from /dev/null and standard error captured into Result::err. A death by signal is recorded as a
// test failure (status is then 128 + signal).
Result run(const std::filesystem::path &cwd, const std::vector<std::string> &args,
           const RunOptions &options = {});

std::string read_file(const std::filesystem::path &path);
// Names of the entries of a directory, sorted.
std::vector<std::string> list_dir(const std::filesystem::path &dir);

// Whether `s` ends with `tail`.
bool ends_with(const std::string &s, const std::string &tail);
// The first `n` bytes of a file.
std::vector<uint8_t> cut(const std::vector<uint8_t> &bytes, size_t n);
// The file that `make()` describes, after `change` has been applied to the description.
template <typename Make, typename Change>
std::vector<uint8_t> built_with(Make make, Change change) {
    auto b = make();
    change(b);
    return bb::build(b);
}

// Messages of the runtime's readers and allocator.
inline const std::string kEof = "Unexpected end of file:";
inline const std::string kEof4 = kEof + "Reading bytestream with size 4\n";
inline const std::string kEof8 = kEof + "Reading bytestream with size 8\n";
inline const std::string kEofString = kEof + "Reading string failed\n";
inline const std::string kZeroAlloc = "Can't alloc zero or negative memory";
inline const std::string kNoMemory = "Can't alloc more memory";

// The two lines every run prints first.
inline const std::string kBanner = "vorkelin 0.1\n----------------------------------\n";

// printf-style formatting into a std::string.
std::string strf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The progress line of one index entry.
std::string progress(uint32_t id, uint32_t ofs, uint32_t len, uint32_t type1);

// Fixture: one scratch directory per test.
class Test : public ::testing::Test {
  protected:
    Result run(const std::vector<std::string> &args) { return e2e::run(dir_.path(), args); }
    // Writes a file into the scratch directory and returns its name relative to it.
    std::string put(const std::string &name, const std::vector<uint8_t> &bytes);
    const std::filesystem::path &dir() const { return dir_.path(); }

  private:
    TempDir dir_;
};

} // namespace e2e
