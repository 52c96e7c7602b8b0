// The compressed form of a bundle: the header of the raw form, with its own signature and one
// (compressed end, uncompressed end) pair per level, followed by one LZMA stream in the "alone"
// form (a properties byte, a 4-byte dictionary size, an 8-byte uncompressed size, the data) whose
// output is exactly what the raw form holds from the header's header_size on.
//
// The stream is decompressed into a file without a name, behind a copy of the header's bytes, so
// that every record reader, position and offset works on it as on a raw bundle.
#pragma once
#include "base/failure.h"

#include <atomic>
#include <cstdint>
#include <vector>

inline constexpr uint8_t kCompressedSignature[8] = {'U', 'n', 'i', 't', 'y', 'W', 'e', 'b'};

// The bytes the decoder may take for its dictionary and state: a stream that asks for more is
// refused before anything is written.
inline constexpr uint64_t kDecoderMemoryLimit = uint64_t{256} << 20;
// The header is read whole before the stream; real ones take less than a hundred bytes.
inline constexpr uint32_t kMaxCompressedHeader = 1 << 16;

struct CompressedLevel {
    uint32_t compressed_end = 0;   // counted from header_size
    uint32_t uncompressed_end = 0; // counted from header_size
};

// What the header and the stream's own header say, as the decompression checked them.
struct CompressedForm {
    uint32_t header_size = 0;
    uint32_t levels_at = 0; // file position of the first level pair
    std::vector<CompressedLevel> levels;
    uint8_t properties = 0; // lc, lp and pb in one byte: (pb * 5 + lp) * 9 + lc
    uint32_t dictionary_size = 0;
    bool size_in_stream = true; // the stream's header holds its size (else all ones, and an end
                                // marker ends the data)
    uint64_t file_length = 0;   // of the compressed file
    uint64_t decompressed = 0;  // bytes of the stream's output
};

// Whether the 8 bytes at the start of a file are the compressed form's signature.
bool is_compressed_signature(const uint8_t *first8);

// Reads and checks the header and the stream's header of the compressed bundle open as `in`
// (`length` bytes), which messages call `filename`. Refused, before anything is written: a header
// that does not hold together, a stream header that is no LZMA one, sizes that disagree, and an
// output of more bytes than positions can address (header_size + output below 4 GiB).
Result<CompressedForm> compressed_form_read(int in, uint64_t length, const char *filename);

// Writes the header's bytes and the stream's output into `out` (a new, empty file), checking the
// output against the declared size as it goes; `done` follows the output, for a progress line.
// The output's size must fit the room left on `out`'s file system, else nothing is written. A
// stream that is damaged, cut short, or longer than declared is a failure naming the file and the
// compressed byte position.
Status compressed_form_decompress(int in, int out, const CompressedForm &form, const char *filename,
                                  std::atomic<uint64_t> *done);
