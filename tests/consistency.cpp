// Comparison of a plain dump tree with one written with -o.
#include "consistency.h"

#include "base/utf8.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

namespace consistency {

namespace fs = std::filesystem;

namespace {

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::string read_all(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::error_code ec;
    std::string text(static_cast<size_t>(fs::file_size(path, ec)), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

// Compares two files in chunks: blob files may be large, mostly holes.
bool same_bytes(const fs::path &a, const fs::path &b) {
    std::error_code ea, eb;
    if (fs::file_size(a, ea) != fs::file_size(b, eb) || ea || eb) return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 16), by(1 << 16);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        if (x.gcount() != y.gcount() ||
            !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin()))
            return false;
    }
    return true;
}

std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A name as a JSON dump writes it in a blob reference: a string when it is UTF-8, else
// {"base64":...}.
std::string json_name(const std::string &name) {
    static const char kHex[] = "0123456789abcdef";
    static const char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    if (utf8_valid(name.data(), name.size())) {
        out = "\"";
        for (const char ch : name) {
            const auto c = static_cast<unsigned char>(ch);
            const char *const shortcut = c == '"'    ? "\\\""
                                         : c == '\\' ? "\\\\"
                                         : c == '\b' ? "\\b"
                                         : c == '\f' ? "\\f"
                                         : c == '\n' ? "\\n"
                                         : c == '\r' ? "\\r"
                                         : c == '\t' ? "\\t"
                                                     : nullptr;
            if (shortcut != nullptr)
                out += shortcut;
            else if (c < 0x20)
                out += std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
            else
                out += ch;
        }
        return out + "\"";
    }
    out = "{\"base64\":\"";
    for (size_t i = 0; i < name.size(); i += 3) {
        const size_t n = std::min<size_t>(3, name.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 3; ++k)
            v = v << 8 | (k < n ? static_cast<unsigned char>(name[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out + "\"}";
}

// The blob files among `names` (sorted) in `dir`: those a dump refers to, not those whose names
// look like it, since a type name may hold anything. A dump names its blobs after itself (less
// ".json", or ".json.partial" for a document cut short with -k), then "_blob_" and eight
// hexadecimal digits, and refers to one as externalblob:("NAME"); in text or as
// {"blob":NAME,"size": in JSON.
std::set<std::string> referenced_blobs(const fs::path &dir, const std::vector<std::string> &names) {
    std::set<std::string> blobs;
    for (const std::string &dump : names) {
        std::string text;
        bool read = false;
        for (const std::string_view suffix : {"", ".json", ".json.partial"}) {
            const bool json = !suffix.empty();
            if (!dump.ends_with(suffix)) continue;
            const std::string prefix = dump.substr(0, dump.size() - suffix.size()) + "_blob_";
            for (auto it = std::lower_bound(names.begin(), names.end(), prefix);
                 it != names.end() && it->compare(0, prefix.size(), prefix) == 0; ++it) {
                if (it->size() != prefix.size() + 8 ||
                    !std::all_of(it->begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                                 it->end(), is_hex_digit))
                    continue;
                if (!read) text = read_all(dir / dump);
                read = true;
                const std::string reference = json ? "{\"blob\":" + json_name(*it) + ",\"size\":"
                                                   : "externalblob:(\"" + *it + "\");";
                if (text.find(reference) != std::string::npos) blobs.insert(*it);
            }
        }
    }
    return blobs;
}

// Where two texts first differ, with a little context from each.
std::string first_difference(const std::string &name, const std::string &a, const std::string &b) {
    const size_t at = static_cast<size_t>(
        std::mismatch(a.begin(),
                      a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                      b.begin())
            .first -
        a.begin());
    const size_t from = at > 60 ? at - 60 : 0;
    return name + " differs at byte " + std::to_string(at) + ":\n--- plain:\n" +
           a.substr(from, 120) + "\n--- with positions:\n" + b.substr(from, 120) + "\n";
}

} // namespace

std::string strip_positions(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '@' && text.size() - i >= 11 && text.compare(i, 3, "@0x") == 0 &&
            std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i + 3),
                        text.begin() + static_cast<std::ptrdiff_t>(i + 11), is_hex_digit)) {
            i += 11;
            continue;
        }
        out += text[i++];
    }
    return out;
}

std::string compare_trees(const fs::path &plain, const fs::path &with_offsets) {
    const std::vector<std::string> a = names_in(plain), b = names_in(with_offsets);
    if (a != b)
        return "the two runs wrote different files (" + std::to_string(a.size()) + " and " +
               std::to_string(b.size()) + ")\n";
    const std::set<std::string> blobs = referenced_blobs(plain, a);
    for (const std::string &name : a) {
        // A container's serialized file is extracted into a directory of its own.
        std::error_code ec;
        if (fs::is_directory(plain / name, ec)) {
            const std::string inner = compare_trees(plain / name, with_offsets / name);
            if (!inner.empty()) return name + "/: " + inner;
            continue;
        }
        if (blobs.count(name) != 0) {
            if (!same_bytes(plain / name, with_offsets / name))
                return "blob " + name + " differs\n";
            continue;
        }
        const std::string sx = strip_positions(read_all(plain / name));
        const std::string sy = strip_positions(read_all(with_offsets / name));
        if (sx != sy) return first_difference(name, sx, sy);
    }
    return "";
}

} // namespace consistency
