// Comparison of a plain dump tree with one written with -o.
#include "consistency.h"

#include <algorithm>
#include <fstream>
#include <iterator>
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
    for (const std::string &name : a) {
        if (name.find("_blob_") != std::string::npos) {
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
