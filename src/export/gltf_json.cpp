// The JSON writer of glTF documents.
#include "export/gltf_json.h"

#include <charconv>

namespace mesh_export {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
size_t utf8_sequence(std::string_view s) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    // Reads the first byte unconditionally, so the caller must pass a non-empty view, as the loop
    // in string() does.
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) return 1;
    size_t n;
    uint32_t cp;
    // C0 and C1 are left out because they could only begin an overlong form of an ASCII character,
    // and F5 and up because they would pass U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i) & 0x3F);
    }
    // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which needs no three
    // bytes, and ED A0 80 decodes to the surrogate U+D800.
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

} // namespace

// Runs before each value and each key. A value right after its key takes no comma; otherwise a
// comma goes in unless this is the container's first entry. For {"a":1,"b":2}, key a clears the
// first flag, 1 consumes after_key_, and key b gets the comma.
void JsonText::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

JsonText &JsonText::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonText &JsonText::end_object() {
    out_ += '}';
    // The parent's flag was already cleared by before_value() when this object began, so only the
    // own entry goes. Begin and end calls must pair up, since popping an empty vector is
    // undefined.
    first_.pop_back();
    return *this;
}

JsonText &JsonText::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonText &JsonText::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

JsonText &JsonText::key(std::string_view name) {
    // string() places the comma before the key, so after_key_ may be set only afterwards; set
    // earlier, it would be used up by the key itself.
    string(name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

JsonText &JsonText::string(std::string_view text) {
    before_value();
    out_ += '"';
    while (!text.empty()) {
        const unsigned char c = static_cast<unsigned char>(text[0]);
        const size_t n = utf8_sequence(text);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += static_cast<char>(c);
        } else if (c < 0x20) {
            static constexpr char kHex[] = "0123456789abcdef";
            out_ += "\\u00";
            out_ += kHex[c >> 4];
            out_ += kHex[c & 15];
        } else if (n == 0) { // a stray byte: U+0080 to U+00FF in two bytes
            // For the stray byte E9, the top two bits give C3 and the low six give A9, which is
            // U+00E9 in UTF-8.
            out_ += static_cast<char>(0xC0 | c >> 6);
            out_ += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out_.append(text.substr(0, n));
        }
        text.remove_prefix(n == 0 ? 1 : n);
    }
    out_ += '"';
    return *this;
}

JsonText &JsonText::number(uint64_t n) {
    before_value();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
    return *this;
}

// The value must be finite: to_chars would write inf or nan, which JSON does not have.
JsonText &JsonText::number(float f) {
    before_value();
    char buf[32];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
    return *this;
}

JsonText &JsonText::exact(float f) {
    before_value();
    char buf[32];
    // The cast picks the double overload: 0.1f comes out as 0.10000000149011612 here, but as 0.1
    // from number().
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<double>(f)).ptr);
    return *this;
}

JsonText &JsonText::boolean(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}

} // namespace mesh_export
