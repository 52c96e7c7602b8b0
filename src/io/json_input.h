// Reading JSON documents back (-p): a file read through one buffer, which the JSON parser is fed
// from (json_events.h); the JSON path and line of a place in a document, for messages; base64.
#pragma once
#include <cstddef>
#include <cstdint>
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

// The line and column (both from 1) of byte `offset` of the file `fd`.
struct JsonPlace {
    uint64_t line = 1;
    uint64_t column = 1;
};
JsonPlace json_place_at(int fd, uint64_t offset);

// One step of a JSON pointer (RFC 6901): a member name or an element index.
void json_pointer_append(std::string &path, std::string_view name);
void json_pointer_append(std::string &path, uint64_t index);

// RFC 4648 base64 with padding. Decoding appends to `out`; false for anything else.
bool base64_decode(std::string_view text, std::string &out);
std::string base64_encode(std::string_view bytes);
