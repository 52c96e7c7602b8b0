// The field readers that the record readers take every field through, and their end-of-file report.
#pragma once
#include "io/console.h"
#include "io/input_stream.h"

#include <cstdint>

// Field readers of the record readers. Each fills its destination completely or ends the process
// with the end-of-file report; only a string request for more than one string (which no reader
// makes) prints its report and goes on, reading one.
void file_readinto_bytes(InputStream *fd, void *buffer, int size);
void file_readinto_u32(InputStream *fd, uint32_t *buffer, int times);
void file_readinto_u32_be(InputStream *fd, uint32_t *buffer, int times);
void file_readinto_u8(InputStream *fd, uint8_t *buffer, int times);
void file_readinto_u8_be(InputStream *fd, uint8_t *buffer, int times);
// Reads one zero-terminated string into a block of exactly its length plus the terminator, kept
// until the process ends.
// `length` (optional) receives the number of characters.
void file_readinto_string(InputStream *fd, char **string, int times, uint32_t *length = nullptr);
void file_readinto_filepos(InputStream *fd, uint32_t *filepos, int times);
void _file_print_error_eof(InputStream *fd, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
