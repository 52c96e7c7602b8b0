// Reading JSON documents back: the buffered file input, paths and lines, base64.
#include "io/json_input.h"

#include <cerrno>
#include <unistd.h>

// The input owns its descriptor, and copying is deleted, so it is closed once; a negative one was
// never open.
JsonFileInput::~JsonFileInput() {
    if (fd >= 0) close(fd);
}

// The old length goes into `consumed` before it is cleared, so that offset() stays the file
// position of buf[pos]. At the end of the file, or once `error` is set, `len` stays 0, which ends
// the parser's loop.
void JsonFileInput::fill() {
    consumed += len;
    pos = 0;
    len = 0;
    if (fd < 0 || error != 0) return;
    for (;;) {
        const ssize_t r = read(fd, buf, kBuffer);
        // A signal came before any byte was read: without the retry it would be kept as a read
        // error.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) error = errno;
        if (r > 0) len = static_cast<size_t>(r);
        return;
    }
}

JsonPlace json_place_at(int fd, uint64_t offset) {
    JsonPlace place;
    uint64_t line_start = 0;
    unsigned char buf[1 << 16];
    for (uint64_t at = 0; at < offset;) {
        const size_t want =
            offset - at < sizeof buf ? static_cast<size_t>(offset - at) : sizeof buf;
        const ssize_t r = pread(fd, buf, want, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; ++i) {
            if (buf[i] == '\n') {
                ++place.line;
                line_start = at + static_cast<uint64_t>(i) + 1;
            }
        }
        at += static_cast<uint64_t>(r);
    }
    place.column = offset - line_start + 1;
    return place;
}

// Escaping keeps a slash inside a name from looking like a new step: "a/b~c" is appended as
// "/a~1b~0c".
void json_pointer_append(std::string &path, std::string_view name) {
    path += '/';
    for (const char c : name) {
        if (c == '~')
            path += "~0";
        else if (c == '/')
            path += "~1";
        else
            path += c;
    }
}

void json_pointer_append(std::string &path, uint64_t index) {
    path += '/';
    path += std::to_string(index);
}

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for '=' too, so padding in a wrong place is refused by the caller.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

// On false, `out` may already hold the bytes of earlier groups. Empty text succeeds and appends
// nothing.
bool base64_decode(std::string_view text, std::string &out) {
    if (text.size() % 4 != 0) return false;
    out.reserve(out.size() + text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        size_t pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad != 0) return false; // a character after padding
            v[k] = sextet(c);
            if (v[k] < 0) return false;
        }
        const uint32_t group = static_cast<uint32_t>(v[0]) << 18 |
                               static_cast<uint32_t>(v[1]) << 12 |
                               static_cast<uint32_t>(v[2]) << 6 | static_cast<uint32_t>(v[3]);
        // The bits that padding leaves over must be zero: one text, one encoding.
        if ((pad == 1 && (group & 0xFF) != 0) || (pad == 2 && (group & 0xFFFF) != 0)) return false;
        // "TWE=" makes the group 0x4D6100 with one pad, so 0x4D and 0x61 are written; "TWF=" makes
        // 0x4D6140 and was refused above.
        out += static_cast<char>(group >> 16);
        if (pad < 2) out += static_cast<char>(group >> 8);
        if (pad < 1) out += static_cast<char>(group);
    }
    return true;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto *d = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t{d[i]} << 16 | uint32_t{d[i + 1]} << 8 | d[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left, filled up with zero bits: the single byte 0x4D gives the sextets
    // 19 and 16, so "TQ==".
    if (i < bytes.size()) {
        const size_t n = bytes.size() - i;
        const uint32_t v = uint32_t{d[i]} << 16 | (n > 1 ? uint32_t{d[i + 1]} << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
