// The buffer that an asset encoder's bytes go through (asset_encoder.h's put and put_bits): bytes
// for consecutive file positions, from `buf_pos` on, gathered until the buffer is full. What a
// full buffer is for is the owner's: the extraction compares it with the bundle (CompareSink), the
// rebuild writes it to the new file (OutputImage). The owner derives from BufferedSink<Owner> and
// gives flush(), which takes the `len` bytes at `buf_pos` and leaves the buffer empty after them.
// The capacity is a constant, so that the test for room in put_bits, once per value, is one
// comparison.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

template <class Owner, size_t Capacity> struct BufferedSink {
    static constexpr size_t capacity = Capacity;
    // Eight bytes beyond the capacity, so that put_bits can store a whole word.
    std::vector<unsigned char> buf = std::vector<unsigned char>(Capacity + 8);
    uint64_t buf_pos = 0; // the file position of buf[0]
    size_t len = 0;

    uint64_t position() const { return buf_pos + len; }
    void put(const void *data, size_t n) {
        const auto *d = static_cast<const unsigned char *>(data);
        while (n > 0) {
            if (len == capacity) owner().flush();
            const size_t c = n < capacity - len ? n : capacity - len;
            std::memcpy(buf.data() + len, d, c);
            len += c;
            d += c;
            n -= c;
        }
    }
    // The `width` lowest bytes of `bits`, lowest first.
    void put_bits(uint64_t bits, unsigned width) {
        if (capacity - len < 8) owner().flush();
        std::memcpy(buf.data() + len, &bits, 8);
        len += width;
    }

  private:
    Owner &owner() { return static_cast<Owner &>(*this); }
};
