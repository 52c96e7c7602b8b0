// A directory's regular files as one byte string, for the rebuild fuzz target: for each file its
// name's length (2 bytes, little-endian), its name, its length (4 bytes, little-endian) and its
// bytes. Unpacking takes what it can: it stops at a record cut short and passes over names that
// are not plain file names.
#pragma once
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace directory_pack {

inline std::string pack(const std::filesystem::path &dir) {
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::string out;
    for (const auto &f : files) {
        const std::string name = f.filename().string();
        std::ifstream in(f, std::ios::binary);
        const std::string data{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        out += static_cast<char>(name.size() & 0xFF);
        out += static_cast<char>(name.size() >> 8);
        out += name;
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((data.size() >> (8 * i)) & 0xFF);
        out += data;
    }
    return out;
}

inline std::vector<std::pair<std::string, std::string>> unpack(const uint8_t *d, size_t n) {
    std::vector<std::pair<std::string, std::string>> files;
    size_t at = 0;
    while (n - at >= 2) {
        const size_t name_len = d[at] | size_t{d[at + 1]} << 8;
        at += 2;
        if (n - at < name_len) break;
        std::string name(reinterpret_cast<const char *>(d + at), name_len);
        at += name_len;
        if (n - at < 4) break;
        size_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= size_t{d[at + i]} << (8 * i);
        at += 4;
        len = std::min(len, n - at);
        std::string data(reinterpret_cast<const char *>(d + at), len);
        at += len;
        const bool plain = !name.empty() && name != "." && name != ".." &&
                           name.find('/') == std::string::npos &&
                           name.find('\0') == std::string::npos;
        if (plain) files.emplace_back(std::move(name), std::move(data));
    }
    return files;
}

} // namespace directory_pack
