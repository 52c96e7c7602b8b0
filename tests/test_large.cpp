// A bundle file of about 3 GiB, written sparse: every record from the info record on, and both
// assets, lie beyond 2^31, so that every position the program traces, prints or writes into a
// dump needs the full unsigned 32-bit range.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::strf;

constexpr uint32_t kType = 5;
constexpr uint8_t kPad = 0xEE; // bytes that alignment skips

// The info record and everything after it move this far from where the builder put them.
constexpr uint32_t kShift = 0xA0000000;
// Absolute positions of the two assets; both are odd, so their alignment skips depend on the
// absolute position.
constexpr uint32_t kFarAsset = 0xBFFFF001;

struct Piece {
    uint64_t pos;
    std::vector<uint8_t> bytes;
};

// Writes `pieces` into a file of `length` bytes that holds nothing else. Returns an empty string,
// or why the file system cannot hold it as a sparse file (the file is then removed).
std::string write_sparse(const fs::path &path, uint64_t length, const std::vector<Piece> &pieces) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string("open: ") + std::strerror(errno);
    // Beyond a file size limit the calls fail with EFBIG instead of raising the signal.
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    std::string why;
    if (ftruncate(fd, static_cast<off_t>(length)) != 0)
        why = std::string("ftruncate: ") + std::strerror(errno);
    for (const Piece &p : pieces) {
        if (!why.empty()) break;
        const ssize_t n = pwrite(fd, p.bytes.data(), p.bytes.size(), static_cast<off_t>(p.pos));
        if (n != static_cast<ssize_t>(p.bytes.size()))
            why = std::string("pwrite: ") + (n < 0 ? std::strerror(errno) : "short write");
    }
    struct stat st {};
    if (why.empty() && fstat(fd, &st) != 0) why = std::string("fstat: ") + std::strerror(errno);
    // A file system without holes would have allocated the whole length.
    if (why.empty() && static_cast<uint64_t>(st.st_blocks) * 512 > (64u << 20))
        why = strf("not sparse: %llu bytes allocated",
                   static_cast<unsigned long long>(st.st_blocks) * 512);
    close(fd);
    sigaction(SIGXFSZ, &old, nullptr);
    if (!why.empty()) fs::remove(path);
    return why;
}

// One asset of the type Sample { int m_Count; string m_Name; TypelessData m_Data; }.
struct SampleAsset {
    uint32_t id;
    int32_t count;
    std::string name;
    std::vector<uint8_t> blob;
    uint32_t pos = 0; // absolute position of its first byte

    uint32_t name_pos() const { return pos + 4; }
    uint32_t blob_pos() const {
        return (name_pos() + 4 + static_cast<uint32_t>(name.size()) + 3) & ~3u;
    }
    uint32_t end() const { return blob_pos() + 4 + static_cast<uint32_t>(blob.size()); }
    uint32_t len() const { return end() - pos; }
    std::string blob_file() const { return strf("%08X_Sample_blob_%08X", id, end()); }
    std::string dump_file() const { return strf("%08X_Sample", id); }

    std::vector<uint8_t> value() const {
        bb::Bytes b;
        b.le32(static_cast<uint32_t>(count)).text(name);
        while (pos + b.size() < blob_pos())
            b.u8(kPad);
        b.le32(static_cast<uint32_t>(blob.size()));
        for (uint8_t c : blob)
            b.u8(c);
        return b.vec();
    }

    std::string dump(bool offsets) const {
        auto at = [&](uint32_t p) { return offsets ? strf("@0x%08X", p) : std::string(); };
        return "root (Sample)" + at(pos) + ":{\n" + "  m_Count (int)" + at(pos) + ": " +
               std::to_string(count) + ";\n" + "  m_Name (string)" + at(name_pos()) + ":{\n" +
               "    Array (Array)" + at(name_pos()) + ":\"" + name + "\";\n  }\n" +
               "  m_Data (TypelessData)" + at(blob_pos()) + ":externalblob:(\"" + blob_file() +
               "\");\n}\n";
    }
};

// The values of every traced line whose text, after its indentation, begins with `field` and ": ",
// in output order.
std::vector<std::string> traced(const std::string &out, const std::string &field) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    const std::string key = field + ": ";
    for (std::string line; std::getline(lines, line);) {
        const size_t text = line.find_first_not_of(' ');
        if (text != std::string::npos && line.compare(text, key.size(), key) == 0)
            values.push_back(line.substr(text + key.size()));
    }
    return values;
}

std::string hex(uint64_t v) {
    return strf("0x%08X", static_cast<uint32_t>(v));
}

class Large : public e2e::Test {};

TEST_F(Large, PositionsBeyond2GiB) {
    std::vector<SampleAsset> assets = {
        {.id = 0x0B, .count = -7, .name = "hello", .blob = {0xAA, 0xBB, 0xCC}},
        {.id = 0x0C, .count = 123456, .name = "far away", .blob = {0x00, 0xFF}},
    };

    bb::Bundle b;
    b.formats.entries.push_back(
        {kType, bb::node("Sample", "root",
                         {bb::leaf("int", "m_Count"), bb::string_node("m_Name"),
                          bb::typeless_node("m_Data")})});
    // The assets' bytes are written separately, at their absolute positions.
    for (const SampleAsset &a : assets)
        b.index.assets.push_back({.ID = a.id, .type1 = kType, .type2 = 0, .value = bb::Bytes()});
    bb::Layout small;
    bb::build(b, &small);

    const uint64_t info = uint64_t{small.info_record} + kShift;
    const uint64_t base = uint64_t{small.data_base} + kShift;
    assets[0].pos = static_cast<uint32_t>(base + 2);
    assets[1].pos = kFarAsset;
    const uint64_t length = uint64_t{assets[1].end()};
    ASSERT_GE(info, 0x80000000u);
    ASSERT_LT(length, uint64_t{1} << 32);
    ASSERT_GE(assets[0].pos, small.length + kShift);

    // Only the values written change; the builder keeps every region where it was.
    b.header.file_size = static_cast<uint32_t>(length);
    b.header.data_size = static_cast<uint32_t>(length - small.header_size);
    b.bundle.data_ofs_bundleinfo = static_cast<uint32_t>(info - small.bundle_record);
    b.bundle.size = static_cast<uint32_t>(length - small.bundle_record);
    b.info.size0 = static_cast<uint32_t>(length - info);
    b.info.asset_size = static_cast<uint32_t>(length - base);
    for (size_t k = 0; k < assets.size(); ++k) {
        b.index.assets[k].offset = static_cast<uint32_t>(assets[k].pos - base);
        b.index.assets[k].len = assets[k].len();
    }
    bb::Layout l;
    const std::vector<uint8_t> bytes = bb::build(b, &l);
    ASSERT_EQ(l.info_record, small.info_record);
    ASSERT_EQ(l.data_base, small.data_base);

    std::vector<Piece> pieces = {
        {0, {bytes.begin(), bytes.begin() + l.info_record}},
        {info, {bytes.begin() + l.info_record, bytes.end()}},
    };
    for (const SampleAsset &a : assets)
        pieces.push_back({a.pos, a.value()});
    const std::string why = write_sparse(dir() / "big.bundle", length, pieces);
    if (!why.empty()) GTEST_SKIP() << "no sparse file of " << length << " bytes: " << why;

    std::string progress;
    for (const SampleAsset &a : assets)
        progress += e2e::progress(a.id, a.pos, a.len(), kType);

    const e2e::Result r = run({"-vv", "-x", "big.bundle"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Warning:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, kBanner.size()), kBanner);
    ASSERT_GE(r.out.size(), progress.size());
    EXPECT_EQ(r.out.substr(r.out.size() - progress.size()), progress) << r.out;

    EXPECT_EQ(traced(r.out, "data_ofs_bundleinfo"),
              std::vector<std::string>{hex(info - l.bundle_record)});
    std::vector<std::string> filepos = {hex(l.bundle_record), hex(info)};
    for (uint32_t n : l.nodes)
        filepos.push_back(hex(n + uint64_t{kShift}));
    for (uint32_t e : l.index_entries)
        filepos.push_back(hex(e + uint64_t{kShift}));
    EXPECT_EQ(traced(r.out, "_filepos"), filepos);
    EXPECT_EQ(traced(r.out, "data_ofs_bundledata"), std::vector<std::string>{hex(base - info)});
    EXPECT_EQ(traced(r.out, "offset"),
              (std::vector<std::string>{hex(assets[0].pos - base), hex(assets[1].pos - base)}));

    EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"big", "big.bundle"}));
    std::vector<std::string> expected_files;
    for (const SampleAsset &a : assets) {
        expected_files.push_back(a.dump_file());
        expected_files.push_back(a.blob_file());
        EXPECT_EQ(e2e::read_file(dir() / "big" / a.dump_file()), a.dump(false));
        EXPECT_EQ(e2e::read_file(dir() / "big" / a.blob_file()),
                  std::string(a.blob.begin(), a.blob.end()));
    }
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(e2e::list_dir(dir() / "big"), expected_files);

    // With positions in the dump: every label shows where its value lies.
    const e2e::Result o = run({"-o", "-x", "big.bundle"});
    EXPECT_EQ(o.out, kBanner + progress);
    EXPECT_EQ(o.status, 0);
    for (const SampleAsset &a : assets)
        EXPECT_EQ(e2e::read_file(dir() / "big.0" / a.dump_file()), a.dump(true));
    EXPECT_EQ(e2e::list_dir(dir() / "big.0"), expected_files);
}

} // namespace
