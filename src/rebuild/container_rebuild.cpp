// The rebuild of a container of several files.
#include "rebuild/container_rebuild.h"

#include "io/temp_file.h"
#include "manifest/manifest.h"
#include "rebuild/manifest_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A file's new bytes: `size` bytes of `fd` from `from` on.
struct NewBytes {
    // Borrowed: the descriptor is closed by Descriptors, not here.
    int fd = -1;
    // 0 for a plain file; for a rebuilt directory, where its serialized file starts in the
    // temporary raw form.
    uint64_t from = 0;
    uint64_t size = 0;
};

// Closes everything it holds on every way out of the rebuild. A descriptor must be added once
// only, and has to stay open until the last copy, because NewBytes refers to it by number.
struct Descriptors {
    std::vector<int> fds;
    ~Descriptors() {
        for (const int fd : fds)
            close(fd);
    }
};

uint32_t be32_of(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void be32_into(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Copies `n` bytes of `fd` from `from` on to the output's position.
Status copy_into(OutputImage &out, int fd, uint64_t from, uint64_t n, const std::string &shown) {
    constexpr size_t kBlock = size_t{1} << 20;
    std::unique_ptr<char[]> buf(new char[kBlock]);
    while (n > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, n));
        // Reads at an explicit position, so the descriptor's own offset plays no part. A short
        // read is fine: the loop goes on from where it stopped.
        const ssize_t got = pread(fd, buf.get(), want, static_cast<off_t>(from));
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 with bytes still due means that the file shrank after its size was taken.
        if (got <= 0)
            return failure_err(-1, 0, "Reading file %s, %s\n", shown.c_str(),
                               got == 0 ? "it is shorter than it was" : std::strerror(errno));
        out.put(buf.get(), static_cast<size_t>(got));
        from += static_cast<uint64_t>(got);
        n -= static_cast<uint64_t>(got);
    }
    return {};
}

} // namespace

// Answers false for a manifest that cannot be opened or is too short, just as for one of another
// kind.
bool holds_container_manifest(const char *directory) {
    const std::string path = std::string(directory) + "/" + kManifestName;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Compared byte for byte, so the manifest must begin with exactly this text, without any white
    // space.
    static constexpr char kHead[] = "{\"container\":";
    char head[sizeof kHead - 1];
    const bool is = read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                    std::memcmp(head, kHead, sizeof head) == 0;
    close(fd);
    return is;
}

// Works in stages: check the old layout, obtain each file's new bytes, work out the new places,
// then write raw runs, table and files, and correct the header's sizes last. Nothing goes into
// `out` before all new sizes are known, since each place depends on the sizes of the files before
// it.
Result<RebuiltImage> rebuild_container_image(const char *directory, OutputImage &out) {
    std::string dir_name = directory;
    // Trailing slashes go, but a lone "/" is kept.
    while (dir_name.size() > 1 && dir_name.back() == '/')
        dir_name.pop_back();
    Descriptors open_files;
    const int dirfd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return failure_err(-1, 0, "Opening directory %s, %s\n", directory, std::strerror(errno));
    open_files.fds.push_back(dirfd);
    const std::string shown_manifest = dir_name + "/" + kManifestName;
    Result<ContainerManifest> read = container_manifest_read(dirfd, shown_manifest);
    if (!read) return read.take_failure();
    const ContainerManifest &c = *read;
    auto refused = [&](const std::string &why) {
        return failure_err(-1, 0, "%s: %s\n", shown_manifest.c_str(), why.c_str());
    };

    // Where everything lay, checked: the table after the header, the files after the table and
    // apart from each other, all within the length.
    const uint64_t table_end = uint64_t{c.header_size} + container_table_size(c.files);
    if (table_end > c.length) return refused("the container's table runs past its length");
    // Indices sorted by offset. The table keeps the manifest's order, which may differ from the
    // order in which the files lie.
    std::vector<size_t> order(c.files.size());
    for (size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return c.files[a].offset < c.files[b].offset; });
    uint64_t last_end = table_end;
    for (const size_t k : order) {
        const ContainerManifestFile &f = c.files[k];
        // Offsets in the table count from the end of the header, not from the start of the
        // container.
        const uint64_t start = uint64_t{c.header_size} + f.offset;
        // A file may start exactly where the one before it ends.
        if (start < last_end || start + f.size > c.length)
            return refused("file " + std::to_string(k) +
                           " overlaps the table or another file, or "
                           "runs past the length");
        last_end = start + f.size;
    }

    // Each file's new bytes.
    std::vector<NewBytes> bytes(c.files.size());
    for (size_t k = 0; k < c.files.size(); ++k) {
        const ContainerManifestFile &f = c.files[k];
        const std::string shown = dir_name + "/" + f.entry;
        if (f.directory) {
            RebuildInput sub;
            Status prepared = rebuild_prepare(sub, shown.c_str());
            // Registered before the result is checked, so that a directory opened by a failed
            // preparation is closed too.
            if (sub.dirfd >= 0) open_files.fds.push_back(sub.dirfd);
            if (!prepared) return prepared.take_failure();
            // An unpacked file is first rebuilt as a full raw form of its own in a temporary file;
            // the container then takes only the part from serialized_at on.
            Result<int> temp = temp_file_create({dir_name, ""});
            if (!temp) return temp.take_failure();
            open_files.fds.push_back(*temp);
            OutputImage image;
            image.fd = *temp;
            Result<RebuiltImage> built =
                rebuild_write(sub, image, "(the raw form of " + shown + ")");
            if (!built) return built.take_failure();
            // Keeps the subtraction below from wrapping.
            if (built->serialized_at > built->length)
                return refused("the rebuild of " + shown + " ends before its serialized file");
            bytes[k] = {*temp, built->serialized_at, built->length - built->serialized_at};
        } else {
            const int fd = openat(dirfd, f.entry.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return failure_err(-1, 0, "Opening file %s, %s\n", shown.c_str(),
                                   std::strerror(errno));
            open_files.fds.push_back(fd);
            struct stat st {};
            if (fstat(fd, &st) != 0)
                return failure_err(-1, 0, "Reading file %s, %s\n", shown.c_str(),
                                   std::strerror(errno));
            bytes[k] = {fd, 0, static_cast<uint64_t>(st.st_size)};
        }
        // The table stores sizes in 32 bits.
        if (bytes[k].size > UINT32_MAX)
            return refused("file " + shown + " is larger than a container can hold");
    }

    // New places: each file moves by what the files before it grew or shrank, and so does every
    // byte between them. A move is rounded up to a multiple of 4 (zeros after the file that
    // changed), so that every file keeps its place modulo 4, which its values are aligned to.
    std::vector<int64_t> shift_after(c.files.size()); // the shift of what follows file k
    std::vector<uint64_t> new_offset(c.files.size());
    int64_t shift = 0;
    for (const size_t k : order) {
        // A file moves by the changes of the files before it; its own growth counts only for what
        // follows.
        new_offset[k] = static_cast<uint64_t>(c.files[k].offset + shift);
        shift += static_cast<int64_t>(bytes[k].size) - static_cast<int64_t>(c.files[k].size);
        // Rounds towards the larger shift, so what follows never moves into the file before it.
        // Growth of 5 becomes 8 and shrinkage of 5 becomes -4. The rounded value carries on: 8,
        // then a file 6 bytes smaller, gives 2, rounded to 4.
        shift = shift >= 0 ? (shift + 3) / 4 * 4 : -(-shift / 4 * 4);
        shift_after[k] = shift;
    }
    // Finds the shift for an old position: that of the last file ending at or before it, or 0
    // ahead of the first file's end. Walking in offset order lets the last match win.
    auto shift_of = [&](uint64_t at) {
        int64_t s = 0;
        for (const size_t k : order)
            if (uint64_t{c.header_size} + c.files[k].offset + c.files[k].size <= at)
                s = shift_after[k];
        return s;
    };
    const uint64_t length = static_cast<uint64_t>(static_cast<int64_t>(c.length) + shift);
    if (length > UINT32_MAX) return refused("the rebuilt container is larger than 4 GiB");

    const std::vector<unsigned char> zeros(1 << 16, 0);
    for (const RawRun &r : c.raw) {
        // The first test must come first: it keeps c.length - r.at from wrapping. A run is either
        // a count of zeros or literal bytes.
        if (r.at > c.length || (r.zeros > 0 ? r.zeros : r.bytes.size()) > c.length - r.at)
            return refused("a raw run lies past the length");
        // The whole run moves by the shift that holds at its start.
        out.seek(static_cast<uint64_t>(static_cast<int64_t>(r.at) + shift_of(r.at)));
        if (r.zeros == 0) {
            out.put(r.bytes.data(), r.bytes.size());
            continue;
        }
        for (uint64_t left = r.zeros; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            out.put(zeros.data(), n);
            left -= n;
        }
    }
    // The table follows the raw runs, so where both cover a place the table's bytes remain. It is
    // a count, then for each file the name, offset and size.
    out.seek(c.header_size);
    unsigned char word[4];
    be32_into(word, static_cast<uint32_t>(c.files.size()));
    out.put(word, 4);
    for (size_t k = 0; k < c.files.size(); ++k) {
        // The extra byte is the name's terminating zero.
        out.put(c.files[k].name.c_str(), c.files[k].name.size() + 1);
        be32_into(word, static_cast<uint32_t>(new_offset[k]));
        out.put(word, 4);
        be32_into(word, static_cast<uint32_t>(bytes[k].size));
        out.put(word, 4);
    }
    // Files may be copied in any order, as each has its own place.
    for (size_t k = 0; k < c.files.size(); ++k) {
        out.seek(c.header_size + new_offset[k]);
        Status copied = copy_into(out, bytes[k].fd, bytes[k].from, bytes[k].size,
                                  dir_name + "/" + c.files[k].entry);
        if (!copied) return copied.take_failure();
    }
    out.flush();
    // Sets the exact length, also where the last write ended short of it. It must follow the
    // flush, or buffered bytes could still extend the file.
    if (out.error == 0 && ftruncate(out.fd, static_cast<off_t>(length)) != 0) out.error = errno;
    if (out.error != 0) return write_failure("(the raw form)", out.error);

    // The header: its strings, then the words from file_size on.
    std::vector<unsigned char> head(std::min<uint64_t>(c.header_size, uint64_t{1} << 16));
    if (pread(out.fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
        return failure_err(-1, 0, "Reading the rebuilt raw form, %s\n", std::strerror(errno));
    // The strings start after 8 signature bytes, a 4-byte word and the major version byte, as
    // bundle_read_header takes them.
    size_t words = 13;
    // Steps over the two version strings and their terminators, leaving `words` at file_size.
    for (int s = 0; s < 2; ++s) {
        while (words < head.size() && head[words] != 0)
            ++words;
        ++words;
    }
    RebuiltImage image;
    image.bundle_name = c.bundle_name;
    image.length = length;
    image.header_size = c.header_size;
    // The level pairs follow four words: file_size, header_size, unk_c1 and unk_c2.
    image.levels_at = words + 16;
    image.compressed = c.compressed;
    // A raw container's sizes: file_size, data_size, data_size2 and the complete file size, where
    // they gave the length or the length after the header. (The compressed form sets its own.)
    if (!c.compressed && words + 28 <= head.size()) {
        // Only words that held an old size are changed. With an old length of 5000 and a header of
        // 60, a word of 5000 becomes the new length and 4940 the new length less 60; other values
        // stay.
        for (const size_t at : {words, words + 16, words + 20, words + 24}) {
            const uint32_t v = be32_of(head.data() + at);
            if (v == c.length)
                be32_into(head.data() + at, static_cast<uint32_t>(length));
            else if (v == c.length - c.header_size)
                be32_into(head.data() + at, static_cast<uint32_t>(length - c.header_size));
        }
        // Goes straight to the descriptor, which is possible because the buffered output was
        // flushed above.
        if (const int err = write_all_at(out.fd, head.data(), head.size(), 0); err != 0)
            return write_failure("(the raw form)", err);
    }
    return image;
}
