// Runtime helpers whose behaviour the program's console output cannot show.
#include "bundle/container.h"
#include "bundle/field_readers.h"
#include "io/memory.h"
#include "io/outfile.h"
#include "io/run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(EndianSwap, ReversesTheFourBytes) {
    EXPECT_EQ(endian_swap(0x12345678u), 0x78563412u);
    EXPECT_EQ(endian_swap(0x000000FFu), 0xFF000000u);
    EXPECT_EQ(endian_swap(0x0000FF00u), 0x00FF0000u);
    EXPECT_EQ(endian_swap(0u), 0u);
    EXPECT_EQ(endian_swap(endian_swap(0xCAFEF00Du)), 0xCAFEF00Du);
}

TEST(MemoryAlloc, SmallRequestsGetFourZeroBytes) {
    Arena arena;
    for (uint32_t size : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(size);
        Result<void *> block = memory_alloc(arena, size);
        ASSERT_TRUE(block);
        auto *p = static_cast<unsigned char *>(*block);
        // All four bytes belong to the block: reading and writing them stays inside it.
        EXPECT_EQ(p[0] | p[1] | p[2] | p[3], 0);
        std::memset(p, 0xAB, 4);
        memory_free(arena, p);
    }
    EXPECT_TRUE(arena.blocks.empty());
}

TEST(MemoryAlloc, BlocksAreZeroFilledAndReallocKeepsContent) {
    Arena arena;
    // A released block is likely handed out again: it must still come back zero-filled.
    auto *first = static_cast<unsigned char *>(*memory_alloc(arena, 5000));
    std::memset(first, 0x5A, 5000);
    memory_free(arena, first);
    auto *p = static_cast<unsigned char *>(*memory_alloc(arena, 5000));
    EXPECT_EQ(std::vector<unsigned char>(p, p + 5000), std::vector<unsigned char>(5000, 0));
    for (int i = 0; i < 5000; ++i)
        p[i] = static_cast<unsigned char>(i);
    p = static_cast<unsigned char *>(*memory_realloc(arena, p, 20000));
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(p[i], static_cast<unsigned char>(i)) << "at " << i;
    // The arena holds the moved block, and gives it back when it goes.
    EXPECT_EQ(arena.blocks, std::vector<void *>{p});
}

// Requests that cannot be met come back as the failure the top of the run prints, in the
// program's words and with its status; the arena keeps nothing of them.
TEST(MemoryAlloc, RefusedRequestsAreFailures) {
    Arena arena;
    struct Case {
        const char *name;
        Result<void *> result;
        Failure expected;
    };
    Case cases[] = {
        {"zero bytes", memory_alloc(arena, 0), {-1, "Can't alloc zero or negative memory"}},
        {"an array past the address space",
         memory_alloc_array(arena, uint64_t{1} << 62, 16),
         {1, "Can't alloc more memory"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.failure().status, c.expected.status);
        EXPECT_EQ(c.result.failure().message, c.expected.message);
    }
    EXPECT_TRUE(arena.blocks.empty());
}

// A string of `n` characters whose pattern depends on `seed`, so that shifted or mixed-up
// content shows.
std::string pattern(size_t n, int seed) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('!' + (i * 13 + i / 94 + static_cast<size_t>(seed)) % 94);
    return s;
}

class StringReader : public ::testing::Test {
  protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("vorkelin-unit-" + std::to_string(::getpid()) + ".bin");
    }
    void TearDown() override { std::filesystem::remove(path_); }

    // Writes the strings, each with its zero byte, back to back, and reads them back one by one.
    void round_trip(const std::vector<std::string> &strings) {
        {
            std::ofstream f(path_, std::ios::binary);
            for (const std::string &s : strings)
                f.write(s.c_str(), static_cast<std::streamsize>(s.size() + 1));
        }
        Arena arena;
        ::Run run;
        InputStream in;
        Result<int> opened = stream_open(&in, arena, path_.c_str());
        ASSERT_TRUE(opened && *opened == 0);
        uint32_t pos = 0;
        for (size_t k = 0; k < strings.size(); ++k) {
            SCOPED_TRACE("string " + std::to_string(k) + " of " +
                         std::to_string(strings[k].size()) + " characters");
            char *s = nullptr;
            uint32_t length = 0;
            ASSERT_TRUE(file_readinto_string(&in, arena, run.console, &s, 1, &length));
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(length, strings[k].size());
            EXPECT_EQ(std::string(s), strings[k]);
            // The string and its zero byte were consumed, nothing more.
            pos += static_cast<uint32_t>(strings[k].size() + 1);
            EXPECT_EQ(stream_position_u32(&in), pos);
        }
        stream_close(&in);
    }

    std::filesystem::path path_;
};

TEST_F(StringReader, BlockSizeBoundaries) {
    round_trip({pattern(2047, 1), pattern(2048, 2), pattern(5000, 3), "", pattern(4095, 4),
                pattern(4096, 5), pattern(1, 6)});
}

// Strings that run across the reader's internal buffering, wherever its boundaries lie: many
// mid-sized strings in a row, then one longer than any sensible buffer.
TEST_F(StringReader, LongRunsAcrossBuffers) {
    std::vector<std::string> strings;
    for (int k = 0; k < 60; ++k)
        strings.push_back(pattern(2000 + static_cast<size_t>(k) * 97, k));
    strings.push_back(pattern(3u << 20, 99));
    strings.push_back("");
    strings.push_back(pattern(70000, 100));
    round_trip(strings);
}

// Writes and runs of spaces of every size, the larger ones spanning several buffers (and so the
// writer thread), reach the file whole and in order.
TEST(OutputFile, LongRunsSpanBuffers) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string name = "vorkelin-unit-out-" + std::to_string(::getpid()) + ".txt";
    const int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dirfd, 0);
    std::string expected;
    {
        OutputWriter writer;
        OutputFile f;
        ASSERT_TRUE(outfile_open(&f, &writer, dirfd, name.c_str()));
        const uint64_t runs[] = {
            0, 1, kOutputBufferSize / 2, kOutputBufferSize / 2 + 1, 3 * kOutputBufferSize + 7, 5};
        int seed = 0;
        for (const uint64_t run : runs) {
            const std::string text = pattern(static_cast<size_t>(run) / 3 + 1, ++seed);
            outfile_write(&f, text.data(), text.size());
            outfile_spaces(&f, run);
            expected += text + std::string(static_cast<size_t>(run), ' ');
        }
        EXPECT_TRUE(outfile_close(&f));
        outfile_release(&f);
    }
    ::close(dirfd);
    std::ifstream in(dir / name, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    std::filesystem::remove(dir / name);
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

// Which files of a container count as serialized files: the info record's sizes and data offset
// must fit the file, and the file the bundle.
TEST(ContainerFiles, SerializedFilesAreThoseWhoseInfoRecordFits) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("vorkelin-container-" + std::to_string(::getpid()));
    auto be = [](std::vector<uint8_t> &v, uint32_t w) {
        for (int i = 3; i >= 0; --i)
            v.push_back(static_cast<uint8_t>(w >> (8 * i)));
    };
    const struct {
        const char *what;
        uint32_t size0, asset_size, data_ofs, file_size;
        bool serialized;
    } cases[] = {
        {"sizes and offset within the file", 100, 40, 60, 100, true},
        {"data at the very end", 100, 0, 100, 100, true},
        {"data offset inside the info record", 100, 40, 19, 100, false},
        {"data offset past the file", 100, 40, 101, 100, false},
        {"size0 past the file", 101, 40, 60, 100, false},
        {"asset_size past the file", 100, 101, 60, 100, false},
        {"a file shorter than an info record", 0, 0, 0, 19, false},
        {"a file past the bundle's end", 100, 40, 60, 4096, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes;
        for (const uint32_t w : {c.size0, c.asset_size, 9u, c.data_ofs, 0u})
            be(bytes, w);
        bytes.resize(std::max<size_t>(bytes.size(), 8 + std::min<uint32_t>(c.file_size, 100)));
        {
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            f.write("prefix..", 8);
            f.write(reinterpret_cast<const char *>(bytes.data()),
                    static_cast<std::streamsize>(bytes.size() - 8));
        }
        Arena arena;
        InputStream in;
        Result<int> opened = stream_open(&in, arena, path.c_str());
        ASSERT_TRUE(opened && *opened == 0);
        EXPECT_EQ(holds_serialized_file(&in, {"f", 8, c.file_size}), c.serialized);
        stream_close(&in);
    }
    std::filesystem::remove(path);
}

TEST(ContainerFiles, NamesBecomeSafeDirectoryEntries) {
    EXPECT_EQ(container_file_dirent("sharedassets0.assets"), "sharedassets0.assets");
    EXPECT_EQ(container_file_dirent("level/main:Data"), "level_main_Data");
    EXPECT_EQ(container_file_dirent("..\\x*?\"<>|\x01\x7f"), ".._x________");
    EXPECT_EQ(container_file_dirent(".."), "_..");
    EXPECT_EQ(container_file_dirent(""), "_");
    EXPECT_EQ(container_file_dirent(std::string(300, 'a').c_str()).size(), 200u);
}

} // namespace
