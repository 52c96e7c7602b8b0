// The compressed form of a bundle, read and decompressed through liblzma.
#include "bundle/compressed_form.h"

#include "io/interrupt.h"
#include "io/temp_file.h"

#include <cerrno>
#include <cstring>
#include <lzma.h>
#include <memory>
#include <unistd.h>

namespace {

// Size of the input and the output buffer. One turn of the decoding loop handles at most this much
// output, so it also sets how often an interrupt is noticed and the progress count moves.
constexpr size_t kBlock = size_t{1} << 20;
constexpr uint32_t kStreamHeader = 13; // properties, dictionary size, uncompressed size

// Widening a byte before its shift keeps a first byte of 0x80 or more out of an int's sign bit.
// Bytes 00 00 01 02 give 258.
uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Starts at the last byte, the most significant one, and shifts it up as the lower ones join: 00
// 00 80 00 with n = 4 gives 0x00800000. `n` may be at most 8.
uint64_t le(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

Failure refused(const char *filename, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
// The reason is formatted first and then passed on as a "%s" argument, so percent signs in it are
// not read as a format again.
Failure refused(const char *filename, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const std::string why = format_text(fmt, ap);
    va_end(ap);
    return failure_err(-1, 0, "Decompressing %s: %s\n", filename, why.c_str());
}

// The end of the zero-terminated string that starts at `at`, or 0 when `bytes` holds none.
size_t string_end(const std::vector<uint8_t> &bytes, size_t at) {
    // The result is one past the zero byte, hence at least 1, which leaves 0 free to mean "none".
    for (size_t i = at; i < bytes.size(); ++i)
        if (bytes[i] == 0) return i + 1;
    return 0;
}

} // namespace

bool is_compressed_signature(const uint8_t *first8) {
    return std::memcmp(first8, kCompressedSignature, sizeof kCompressedSignature) == 0;
}

// Checks run in file order, and later steps rest on earlier ones: the strings locate the words,
// the words bound the level pairs, and header_size locates the stream. compressed_form_decompress
// repeats none of them, so it must be given a form that came from here.
Result<CompressedForm> compressed_form_read(int in, uint64_t length, const char *filename) {
    std::vector<uint8_t> head(
        static_cast<size_t>(std::min<uint64_t>(length, kMaxCompressedHeader)));
    const ssize_t got = read_all_at(in, head.data(), head.size(), 0);
    if (got < 0) return failure_err(-1, 0, "Reading file %s, %s\n", filename, std::strerror(errno));
    // The file may give fewer bytes than `length` promised. Shrinking `head` to what was read
    // makes the bounds checks below count real bytes only.
    head.resize(static_cast<size_t>(got));
    // signature, a word, the major version, two strings, then the words from file_size on
    const size_t ver_end = head.size() > 13 ? string_end(head, 13) : 0;
    // The first string starts at 8 + 4 + 1 = 13. If it has no end, the search for the second is
    // skipped, since a start of 0 would find a zero in the bytes before the strings.
    const size_t strings_end = ver_end == 0 ? 0 : string_end(head, ver_end);
    // string_end never returns more than head.size(), so the subtraction cannot wrap. The 16 bytes
    // are the four words read next.
    if (strings_end == 0 || head.size() - strings_end < 16)
        return refused(filename, "the header is cut short");
    const uint8_t *words = head.data() + strings_end;
    CompressedForm form;
    form.file_length = length;
    form.header_size = be32(words + 4);
    const uint32_t count = be32(words + 12);
    form.levels_at = static_cast<uint32_t>(strings_end + 16);
    // levels.back() below needs at least one level.
    if (count == 0) return refused(filename, "its header has no levels");
    // Each level is a pair of words, and all of them lie before header_size.
    if (form.header_size > head.size() || form.header_size < form.levels_at ||
        count > (form.header_size - form.levels_at) / 8)
        return refused(filename, "header_size %u does not hold the header's %u levels",
                       form.header_size, count);
    // The test above counts whole pairs: with levels_at 40 and header_size 60, (60 - 40) / 8
    // allows 2 levels. Every pair therefore lies inside `head`, and 8 * k stays small.
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *pair = head.data() + form.levels_at + 8 * k;
        form.levels.push_back({be32(pair), be32(pair + 4)});
    }
    // The last level's end is taken as the size of the whole output, and no level may end beyond
    // it.
    const uint32_t whole = form.levels.back().uncompressed_end;
    for (const CompressedLevel &level : form.levels)
        if (level.uncompressed_end > whole)
            return refused(filename, "a level ends at %u bytes, past the %u of the whole",
                           level.uncompressed_end, whole);

    uint8_t stream[kStreamHeader];
    const ssize_t sgot = read_all_at(in, stream, sizeof stream, form.header_size);
    if (sgot < 0)
        return failure_err(-1, 0, "Reading file %s, %s\n", filename, std::strerror(errno));
    if (sgot != static_cast<ssize_t>(sizeof stream))
        return refused(filename, "the stream's header at byte %u is cut short", form.header_size);
    form.properties = stream[0];
    // The stream's own header is little-endian, unlike the words of the bundle's header.
    form.dictionary_size = static_cast<uint32_t>(le(stream + 1, 4));
    const uint64_t declared = le(stream + 5, 8);
    // With lc up to 8 and lp and pb up to 4, the largest valid byte is (4 * 5 + 4) * 9 + 8 = 224.
    // The common 0x5D is 93, which is pb 2, lp 0, lc 3.
    if (form.properties >= 9 * 5 * 5)
        return refused(filename, "no LZMA stream at byte %u (properties byte 0x%02X)",
                       form.header_size, form.properties);
    // All ones means the stream does not state its size. The header's figure then stands alone,
    // and decompression holds the output to it.
    form.size_in_stream = declared != UINT64_MAX;
    if (form.size_in_stream && declared != whole)
        return refused(filename, "the stream says %llu bytes and the header %u",
                       static_cast<unsigned long long>(declared), whole);
    // Positions in the decompressed form are 32-bit: its header and output must fit below 4 GiB.
    const uint64_t addressable = uint64_t{UINT32_MAX} - form.header_size;
    // With a header of 100 bytes, up to 4294967195 bytes of output pass, so the end of the
    // decompressed form still fits in 32 bits.
    if (whole > addressable)
        return refused(filename,
                       "%u bytes declared, more than positions can address (%llu after a header "
                       "of %u bytes)",
                       whole, static_cast<unsigned long long>(addressable), form.header_size);
    form.decompressed = whole;
    return form;
}

Status compressed_form_decompress(int in, int out, const CompressedForm &form, const char *filename,
                                  std::atomic<uint64_t> *done) {
    // Summed in 64 bits and compared with the free room before the first write.
    const uint64_t total = uint64_t{form.header_size} + form.decompressed;
    const uint64_t room = temp_file_room(out);
    if (total > room)
        return refused(filename, "%llu bytes declared, more than the %llu bytes free for them",
                       static_cast<unsigned long long>(form.decompressed),
                       static_cast<unsigned long long>(room));
    // Takes the error number that write_all_at returned instead of reading errno.
    auto write_failure = [&](int err) {
        return failure_err(-1, 0, "Writing the decompressed form of %s, %s\n", filename,
                           std::strerror(err));
    };
    // The header is copied unchanged to the same place, so byte k of the output lands at
    // header_size + k.
    std::vector<uint8_t> head(form.header_size);
    if (read_all_at(in, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return failure_err(-1, 0, "Reading file %s, %s\n", filename, std::strerror(errno));
    if (const int err = write_all_at(out, head.data(), head.size(), 0); err != 0)
        return write_failure(err);

    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&strm, kDecoderMemoryLimit) != LZMA_OK)
        return failure_text(1, "Can't alloc more memory");
    // From here on, every return releases the decoder's memory through this guard.
    const std::unique_ptr<lzma_stream, void (*)(lzma_stream *)> ending(&strm, lzma_end);
    std::unique_ptr<uint8_t[]> ibuf(new uint8_t[kBlock]);
    std::unique_ptr<uint8_t[]> obuf(new uint8_t[kBlock]);
    // The decoder parses the 13-byte stream header itself, so its input starts there and not
    // behind it.
    uint64_t read_pos = form.header_size;
    uint64_t produced = 0;
    bool input_ended = false;
    // Counts the bytes the decoder has consumed. read_pos would be wrong in messages, as it can be
    // up to a block ahead.
    auto position = [&] {
        return static_cast<unsigned long long>(form.header_size + strm.total_in);
    };
    for (;;) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        // A refill overwrites `ibuf`, so it waits until the decoder has used all of it. Only a
        // read of 0 bytes marks the end, not a short one.
        if (strm.avail_in == 0 && !input_ended) {
            const ssize_t r = read_all_at(in, ibuf.get(), kBlock, read_pos);
            if (r < 0)
                return failure_err(-1, 0, "Reading file %s, %s\n", filename, std::strerror(errno));
            read_pos += static_cast<uint64_t>(r);
            strm.next_in = ibuf.get();
            strm.avail_in = static_cast<size_t>(r);
            input_ended = r == 0;
        }
        strm.next_out = obuf.get();
        strm.avail_out = kBlock;
        // Once the input has ended, LZMA_FINISH is passed on every further call, as liblzma
        // requires.
        const lzma_ret ret = lzma_code(&strm, input_ended ? LZMA_FINISH : LZMA_RUN);
        const size_t n = kBlock - strm.avail_out;
        // `produced` never exceeds the declared size, so the subtraction cannot wrap. Of 1500000
        // bytes, a full first block leaves 451424, and a second block with one byte more is
        // refused.
        if (n > form.decompressed - produced) {
            // Nothing past the declared size is written.
            return refused(filename,
                           "the stream goes on past its %llu bytes at compressed byte %llu",
                           static_cast<unsigned long long>(form.decompressed), position());
        }
        // Output is written before `ret` is looked at, because the call that reports the end or an
        // error may also have delivered bytes.
        if (n > 0) {
            if (const int err =
                    write_all_at(out, obuf.get(), n, uint64_t{form.header_size} + produced);
                err != 0)
                return write_failure(err);
            produced += n;
            // Relaxed order is enough for a progress figure: no other data is published through
            // it.
            if (done != nullptr) done->store(produced, std::memory_order_relaxed);
        }
        if (ret == LZMA_OK) {
            if (input_ended && n == 0) break; // no progress is left to make
            continue;
        }
        if (ret == LZMA_STREAM_END) break;
        if (ret == LZMA_MEMLIMIT_ERROR)
            return refused(filename,
                           "the stream's dictionary of %u bytes needs more memory than the run "
                           "allows (%llu MiB)",
                           form.dictionary_size,
                           static_cast<unsigned long long>(kDecoderMemoryLimit >> 20));
        if (ret == LZMA_MEM_ERROR) return failure_text(1, "Can't alloc more memory");
        if (ret == LZMA_BUF_ERROR) break; // the input ended inside the stream
        if (ret == LZMA_FORMAT_ERROR)
            return refused(filename, "no LZMA stream at byte %u", form.header_size);
        return refused(filename, "damaged data at compressed byte %llu", position());
    }
    // All the breaks above meet here. However the stream ended, it counts as complete only when
    // the output has exactly the declared size.
    if (produced != form.decompressed)
        return refused(filename,
                       "the stream ends at compressed byte %llu, after %llu of its %llu bytes",
                       position(), static_cast<unsigned long long>(produced),
                       static_cast<unsigned long long>(form.decompressed));
    return {};
}
