// The compressed form written through liblzma's LZMA1 encoder.
#include "rebuild/compressed_output.h"

#include "io/interrupt.h"
#include "io/temp_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <lzma.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// The unit of both raw reads and encoder output, which keeps memory use independent of the
// bundle's size.
constexpr size_t kBlock = size_t{1} << 20;
// One properties byte, four bytes of dictionary size and eight of uncompressed size.
constexpr uint32_t kStreamHeader = 13;
// The encoder's dictionary: the stream's own, up to this. A decoder given the original's larger
// size in the stream's header reads it all the same.
constexpr uint32_t kMaxEncoderDictionary = uint32_t{64} << 20;

void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

uint32_t get_be32(const uint8_t *p) {
    // The bytes are widened to unsigned 32 bits first; a plain uint8_t would be promoted to int,
    // and shifting by 24 could reach its sign bit.
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

} // namespace

// Writes back to front: first the stream's body, then its 13-byte header, and last the bundle's
// header, whose sizes are known only once the compressed length is.
Status compressed_form_write(int raw, uint64_t raw_length, uint32_t header_size, uint64_t levels_at,
                             const CompressedForm &form, int out, const std::string &shown) {
    auto write_failure = [&](int err) {
        return failure_err(-1, 0, "Writing file %s, %s\n", shown.c_str(), std::strerror(err));
    };
    auto read_failure = [&] {
        return failure_err(-1, 0, "Reading the rebuilt raw form, %s\n", std::strerror(errno));
    };
    const uint64_t levels = form.levels.size();
    // Each level pair takes 8 bytes, so 2 levels at 60 need a header_size of at least 76. Refusing
    // zero levels also makes levels.back() valid further down, and the first test keeps the next
    // subtraction from wrapping.
    if (header_size > raw_length || levels == 0 || levels_at + 8 * levels > header_size)
        return failure_err(-1, 0,
                           "Writing file %s: header_size %u does not hold the header's %llu "
                           "levels\n",
                           shown.c_str(), header_size, static_cast<unsigned long long>(levels));
    const uint64_t data = raw_length - header_size;
    if (data > UINT32_MAX - header_size)
        return failure_err(-1, 0, "Writing file %s: %llu bytes, more than positions can address\n",
                           shown.c_str(), static_cast<unsigned long long>(data));

    lzma_options_lzma opt{};
    if (lzma_lzma_preset(&opt, LZMA_PRESET_DEFAULT))
        return failure_text(1, "Can't alloc more memory");
    // The byte packs (pb * 5 + lp) * 9 + lc. A value of 93 gives lc 3, lp 0 and pb 2.
    opt.lc = form.properties % 9;
    opt.lp = form.properties / 9 % 5;
    opt.pb = form.properties / 45;
    // The encoder takes lc + lp up to 4; the stream's header says what it was encoded with.
    if (opt.lc + opt.lp > 4) opt.lc = 4 - std::min(opt.lp, 4u);
    // Packed again because lc may just have been lowered, and the decoder must be told what the
    // encoder used. A byte of 98 (lc 8, lp 0, pb 2) becomes 94.
    const auto properties = static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
    opt.dict_size =
        std::clamp(form.dictionary_size, uint32_t{LZMA_DICT_SIZE_MIN}, kMaxEncoderDictionary);
    // With no size recorded, a decoder can find the end only by the end marker, so the encoder is
    // allowed to write one.
    opt.ext_flags = form.size_in_stream ? 0 : LZMA_LZMA1EXT_ALLOW_EOPM;
    const uint64_t ext_size = form.size_in_stream ? data : UINT64_MAX;
    opt.ext_size_low = static_cast<uint32_t>(ext_size);
    opt.ext_size_high = static_cast<uint32_t>(ext_size >> 32);
    // The raw encoder emits no header of its own, which is why the 13 bytes are put together by
    // hand below.
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream strm = LZMA_STREAM_INIT;
    if (const lzma_ret r = lzma_raw_encoder(&strm, filters); r != LZMA_OK)
        return r == LZMA_MEM_ERROR ? failure_text(1, "Can't alloc more memory")
                                   : failure_err(-1, 0,
                                                 "Writing file %s: the stream's properties "
                                                 "0x%02X cannot be encoded\n",
                                                 shown.c_str(), form.properties);
    // Frees the encoder on every return from here on.
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream *)> ending(&strm, lzma_end);

    std::unique_ptr<uint8_t[]> ibuf(new uint8_t[kBlock]);
    std::unique_ptr<uint8_t[]> obuf(new uint8_t[kBlock]);
    uint64_t read_pos = header_size;
    // Leaves a gap for the bundle's header and the stream's header, both filled in after the loop.
    uint64_t written = uint64_t{header_size} + kStreamHeader;
    for (;;) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        // The block is refilled only when fully consumed, since next_in still points into it until
        // then.
        if (strm.avail_in == 0 && read_pos < raw_length) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(kBlock, raw_length - read_pos));
            if (read_all_at(raw, ibuf.get(), want, read_pos) != static_cast<ssize_t>(want))
                return read_failure();
            read_pos += want;
            strm.next_in = ibuf.get();
            strm.avail_in = want;
        }
        strm.next_out = obuf.get();
        strm.avail_out = kBlock;
        // read_pos has already moved past the block in hand, so the last block goes in with
        // LZMA_FINISH, which then stays until the stream ends. For 2.5 MiB the first two blocks
        // run and the third finishes; with no data the first call finishes.
        const lzma_ret ret = lzma_code(&strm, read_pos < raw_length ? LZMA_RUN : LZMA_FINISH);
        const size_t n = kBlock - strm.avail_out;
        // Written before `ret` is looked at, because the call that reports the stream's end may
        // also deliver its last bytes.
        if (const int err = write_all_at(out, obuf.get(), n, written); err != 0)
            return write_failure(err);
        written += n;
        if (ret == LZMA_STREAM_END) break;
        if (ret == LZMA_MEM_ERROR) return failure_text(1, "Can't alloc more memory");
        if (ret != LZMA_OK)
            return failure_err(-1, 0, "Writing file %s: the encoder failed (%d)\n", shown.c_str(),
                               static_cast<int>(ret));
    }
    // Includes the 13 bytes of the stream's header.
    const uint64_t compressed = written - header_size;
    if (compressed > UINT32_MAX - header_size)
        return failure_err(-1, 0,
                           "Writing file %s: %llu compressed bytes, more than positions "
                           "can address\n",
                           shown.c_str(), static_cast<unsigned long long>(compressed));

    // Unlike the bundle's header, this one is little-endian. It records the original dictionary
    // size, not the one the encoder was limited to.
    uint8_t stream[kStreamHeader];
    stream[0] = properties;
    for (int i = 0; i < 4; ++i)
        stream[1 + i] = static_cast<uint8_t>(form.dictionary_size >> (8 * i));
    // All bits set is the LZMA header's way of saying that the size is unknown.
    const uint64_t size = form.size_in_stream ? data : UINT64_MAX;
    for (int i = 0; i < 8; ++i)
        stream[5 + i] = static_cast<uint8_t>(size >> (8 * i));
    if (const int err = write_all_at(out, stream, sizeof stream, header_size); err != 0)
        return write_failure(err);

    std::vector<uint8_t> head(header_size);
    if (read_all_at(raw, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return read_failure();
    // The length the file had before, as the levels gave it. Header words are replaced only where
    // they hold exactly this value; others stay.
    const uint32_t old_length = header_size + form.levels.back().compressed_end;
    const auto new_length = static_cast<uint32_t>(written);
    const uint32_t whole = static_cast<uint32_t>(data);
    for (uint64_t k = 0; k < levels; ++k) {
        uint8_t *pair = head.data() + levels_at + 8 * k;
        // The last level always gets the new data length. Earlier ends are only capped: stored
        // ends of 100 and 500 with 300 bytes of data become 100 and 300.
        const uint32_t end =
            k + 1 == levels ? whole : std::min(form.levels[k].uncompressed_end, whole);
        put_be32(pair, static_cast<uint32_t>(compressed));
        put_be32(pair + 4, end);
    }
    // file_size before the level count words, the complete file size after the pairs.
    for (const uint64_t at : {levels_at - 16, levels_at + 8 * levels})
        if (at + 4 <= header_size && get_be32(head.data() + at) == old_length)
            put_be32(head.data() + at, new_length);
    if (const int err = write_all_at(out, head.data(), head.size(), 0); err != 0)
        return write_failure(err);
    return {};
}
