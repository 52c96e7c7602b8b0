// The files of a container.
#include "bundle/container.h"

#include <cstring>

// The names are pointers into the record, not copies, so the list must not outlive the record's
// strings.
std::vector<ContainerFile> container_files(const bundle_AssetBundle &b) {
    std::vector<ContainerFile> files;
    // Offsets count from the record itself: a record at 60 with offset 40 puts the file at 100.
    files.push_back({b.name, b._filepos + b.data_ofs_bundleinfo, b.size});
    for (uint32_t i = 0; i < b.num_more; ++i)
        files.push_back(
            {b.more[i].name, b._filepos + b.more[i].data_ofs_bundleinfo, b.more[i].size});
    return files;
}

bool holds_serialized_file(const InputStream *fd, const ContainerFile &f) {
    constexpr uint32_t kInfoRecord = 20;
    // The size is compared first, so that the subtraction in the position test cannot wrap.
    if (f.size < kInfoRecord || f.size > stream_file_size(fd) ||
        f.position > stream_file_size(fd) - f.size)
        return false;
    unsigned char b[kInfoRecord];
    if (stream_read_at(fd, b, sizeof b, f.position) != sizeof b) return false;
    auto word = [&](int i) {
        return uint32_t{b[4 * i]} << 24 | uint32_t{b[4 * i + 1]} << 16 |
               uint32_t{b[4 * i + 2]} << 8 | b[4 * i + 3];
    };
    // The third word is not tested.
    const uint32_t size0 = word(0), asset_size = word(1), data_ofs = word(3);
    return data_ofs >= kInfoRecord && data_ofs <= f.size && size0 <= f.size && asset_size <= f.size;
}

std::string container_file_dirent(const char *name) {
    std::string out;
    for (const char *p = name; *p != '\0' && out.size() < 200; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // strchr would also match the terminating zero, but the loop stops before one gets here.
        const bool refused = c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
        out += refused ? '_' : static_cast<char>(c);
    }
    // An empty name also finds no character other than a dot, so it becomes "_", and ".." becomes
    // "_..".
    if (out.find_first_not_of('.') == std::string::npos) out = "_" + out;
    return out;
}
