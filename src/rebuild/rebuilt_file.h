// The rebuilt file's output: one buffer written at positions that the caller chooses (a byte
// already written can be written again: a list's count, a patch), and the records written there
// through their descriptions.
#pragma once
#include "bundle/record_fields.h"
#include "bundle/records.h"
#include "manifest/buffered_sink.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

struct OutputImage : BufferedSink<OutputImage, size_t{1} << 20> {

    int fd = -1;
    int error = 0; // errno of the first failed write

    void seek(uint64_t position) {
        flush();
        buf_pos = position;
    }
    // Writes n bytes at `position`, before the current position.
    void overwrite(uint64_t position, const void *data, size_t n);
    void flush();
};

// Where an asset encoder's bytes go: the output.
struct ImageSink {
    OutputImage *out = nullptr;

    void put(const void *data, size_t n) { out->put(data, n); }
    void put_bits(uint64_t bits, unsigned width) { out->put_bits(bits, width); }
    void placeholder(uint64_t) { out->put_bits(0, 4); }
    void fill_count(uint64_t at, uint32_t count) { out->overwrite(at, &count, 4); }
};

// The IO (bundle/record_fields.h) that writes a record's fields at the output's position.
struct RecordWriter {
    OutputImage &out;

    template <size_t N> void bytes(std::string_view, const uint8_t (&b)[N]) { out.put(b, N); }
    void u8(std::string_view, uint8_t v) { out.put(&v, 1); }
    void u32be(std::string_view, uint32_t v) {
        const unsigned char b[4] = {
            static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
        out.put(b, 4);
    }
    void u32le(std::string_view, uint32_t v) { out.put_bits(v, 4); }
    template <size_t N> void u32le_array(std::string_view, const uint32_t (&v)[N]) {
        for (const uint32_t w : v)
            out.put_bits(w, 4);
    }
    void text(std::string_view, const char *s) { out.put(s, std::strlen(s) + 1); }
    void text(std::string_view, const char *s, uint32_t length) {
        out.put(s, length);
        out.put("", 1);
    }
    void count_u32le(std::string_view, uint32_t v) { out.put_bits(v, 4); }
    void position(std::string_view, uint32_t) {}
    void zero_u32le(std::string_view) { out.put_bits(0, 4); }
};

template <class R> void write_record(OutputImage &out, const R &record) {
    RecordWriter w{out};
    describe(w, record);
}

// A tree's node records, in pre-order.
void write_tree(OutputImage &out, const bundle_TypeInfo &root);
