// Reading JSON documents back (-p): a file read through one buffer and handed to the JSON
// parser's event interface as an iterator, so that a document of any size is read in one pass
// without being held; the JSON path and line of a place in a document, for messages; base64.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

struct JsonFileInput {
    static constexpr size_t kBuffer = 1 << 16;
    int fd = -1;
    unsigned char buf[kBuffer];
    size_t pos = 0;
    size_t len = 0;
    uint64_t consumed = 0; // bytes before buf[0]
    int error = 0;         // errno of a failed read, 0 when none

    // Takes the open file `fd` (and closes it when done).
    explicit JsonFileInput(int file) : fd(file) { fill(); }
    ~JsonFileInput();
    JsonFileInput(const JsonFileInput &) = delete;
    JsonFileInput &operator=(const JsonFileInput &) = delete;
    // The next buffer; len is 0 at the end of the file or after a failed read.
    void fill();
    uint64_t offset() const { return consumed + pos; }
};

// The parser's view of the file: characters until the end.
struct JsonFileIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    JsonFileInput *in = nullptr; // null: the end

    reference operator*() const { return reinterpret_cast<const char &>(in->buf[in->pos]); }
    JsonFileIterator &operator++() {
        if (++in->pos == in->len) in->fill();
        return *this;
    }
    bool at_end() const { return in == nullptr || in->len == 0; }
    bool operator==(const JsonFileIterator &o) const { return at_end() == o.at_end(); }
    bool operator!=(const JsonFileIterator &o) const { return !(*this == o); }
};

// The line (from 1) of byte `offset` of the file `fd`.
uint64_t json_line_at(int fd, uint64_t offset);

// One step of a JSON pointer (RFC 6901): a member name or an element index.
void json_pointer_append(std::string &path, std::string_view name);
void json_pointer_append(std::string &path, uint64_t index);

// RFC 4648 base64 with padding. Decoding appends to `out`; false for anything else.
bool base64_decode(std::string_view text, std::string &out);
std::string base64_encode(std::string_view bytes);
