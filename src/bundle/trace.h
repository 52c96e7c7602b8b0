// The parse trace (-vv): every line a record reader prints, each at 2 x level spaces.
#pragma once
#include "io/console.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// "name: 0xXXXXXXXX\n"
void trace_word(Console &c, uint64_t level, std::string_view name, uint32_t value);
// "name: 0xXX\n"
void trace_byte(Console &c, uint64_t level, std::string_view name, uint8_t value);
// "name: text\n", the text byte for byte
void trace_text(Console &c, uint64_t level, std::string_view name, const char *text, size_t length);
// A heading, as given (with its line feed).
void trace_heading(Console &c, uint64_t level, std::string_view heading);
