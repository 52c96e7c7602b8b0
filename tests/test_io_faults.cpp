// Input and output failures caused for real: a file size limit that cuts a blob or a dump short,
// dumps larger than the output buffers written through the writer thread, a console that cannot
// be written, and (with libseccomp) a sandbox that refuses the system calls that have fallbacks.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#ifdef VORKELIN_HAVE_SECCOMP
#include <seccomp.h>
#endif

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::strf;

// The size of the program's output buffers and of its input buffer.
constexpr size_t kOutBuf = 256 << 10;
constexpr size_t kInBuf = 1 << 20;

bb::Node sample(std::vector<bb::Node> children) {
    return bb::node("Sample", "root", std::move(children));
}

// Bytes without a short period, so that a run copied from the wrong place shows.
std::string blob_bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s[i] = static_cast<char>(x);
    }
    return s;
}

std::string blob_line(const std::string &id, const std::string &name) {
    return "  " + id + " (TypelessData):externalblob:(\"" + name + "\");\n";
}

std::string int_list_lines(const std::string &id, const std::vector<int> &values) {
    std::string s = "  " + id + " (Array):\n";
    for (const int v : values)
        s += strf("    data (int): %d;\n", v);
    return s;
}

bb::Node int_list(const std::string &id) {
    return bb::node("Array", id, {bb::leaf("int", "size"), bb::leaf("int", "data")});
}

bb::Bytes &put_ints(bb::Bytes &b, const std::vector<int> &values) {
    b.le32(static_cast<uint32_t>(values.size()));
    for (const int v : values)
        b.le32(static_cast<uint32_t>(v));
    return b;
}

// Every file under `dir` (names relative to it) with its bytes.
std::map<std::string, std::string> files_of(const fs::path &dir) {
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = e2e::read_file(e.path());
    return files;
}

// Compares two trees of files without printing megabytes of them.
void expect_same_files(const std::map<std::string, std::string> &got,
                       const std::map<std::string, std::string> &want) {
    std::vector<std::string> got_names, want_names;
    for (const auto &[name, bytes] : got)
        got_names.push_back(name);
    for (const auto &[name, bytes] : want)
        want_names.push_back(name);
    ASSERT_EQ(got_names, want_names);
    for (const auto &[name, bytes] : want) {
        const std::string &g = got.at(name);
        EXPECT_EQ(g.size(), bytes.size()) << name;
        EXPECT_TRUE(g == bytes) << name << " differs";
    }
}

class IoFaults : public e2e::Test {
  protected:
    std::string file(const std::string &name, const std::string &outdir = "b") {
        return e2e::read_file(dir() / outdir / name);
    }
};

// ---------------------------------------------------------------------------------------------
// A blob cut short.

// A blob of 2 MiB under a file size limit of 1 MiB: the input buffer holds its first part, the
// kernel copy fails partway through the rest. The blob file keeps the first 1 MiB and is reported;
// the list after it and the next asset come out whole, and the run ends with status 255 since
// data was lost. With -k the asset is saved too, which the same limit refuses: a saved asset
// that cannot be written ends the run.
TEST_F(IoFaults, BlobCutShortByTheFileSizeLimit) {
    constexpr size_t kLimit = 1 << 20;
    const std::string data = blob_bytes(2 << 20, 1);
    bb::Bundle b;
    b.formats.entries = {
        {1, sample({bb::typeless_node("m_blob"), int_list("m_list")})},
        {2, bb::node("Other", "root", {bb::leaf("int", "m_a"), bb::string_node("m_name")})}};
    bb::Bytes first;
    first.text(data);
    put_ints(first, {7, -8, 9});
    b.index.assets = {{.ID = 1, .type1 = 1, .value = first},
                      {.ID = 2, .type1 = 2, .value = bb::Bytes().le32(5).text("second!!")}};
    bb::Layout l;
    const std::vector<uint8_t> bundle = bb::build(b, &l);
    put("b.bundle", bundle);
    const std::string blob = strf("00000001_Sample_blob_%08X", l.asset_start[0] + 4 + (2 << 20));
    const std::string dump1 = "root (Sample):{\n" + blob_line("m_blob", blob) +
                              int_list_lines("m_list", {7, -8, 9}) + "}\n";
    const std::string head = kBanner + e2e::progress(1, l.asset_start[0], l.asset_len[0], 1) +
                             "ERROR:Couldn't write file " + blob + "\n";
    const e2e::RunOptions limited{.file_size = kLimit, .ignore_file_size_signal = true};

    e2e::Result r = e2e::run(dir(), {"-x", "b.bundle"}, limited);
    EXPECT_EQ(r.out, head + e2e::progress(2, l.asset_start[1], l.asset_len[1], 2));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(e2e::list_dir(dir() / "b"),
              (std::vector<std::string>{"00000001_Sample", blob, "00000002_Other"}));
    EXPECT_EQ(file("00000001_Sample"), dump1);
    EXPECT_TRUE(file(blob) == data.substr(0, kLimit)) << "the blob file is not the blob's start";
    EXPECT_EQ(file("00000002_Other"),
              "root (Other):{\n  m_a (int): 5;\n  m_name (string):{\n    Array (Array):"
              "\"second!!\";\n  }\n}\n");

    r = e2e::run(dir(), {"-k", "-x", "b.bundle"}, limited);
    const std::string saved = "00000001.entry0.asset";
    EXPECT_EQ(r.out, head + "ERROR:Couldn't write file " + saved + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(e2e::list_dir(dir() / "b.0"),
              (std::vector<std::string>{saved, "00000001_Sample", blob}));
    EXPECT_EQ(file("00000001_Sample", "b.0"), dump1);
    const std::string asset(bundle.begin() + l.asset_start[0],
                            bundle.begin() + l.asset_start[0] + kLimit);
    EXPECT_TRUE(file(saved, "b.0") == asset) << "the saved file is not the asset's start";
}

// ---------------------------------------------------------------------------------------------
// Dumps through the writer thread. A full output buffer goes to the writer thread (on a machine
// with more than one processor) while the next one fills; the closer must wait for every buffer
// in flight and learn of every failed write, whichever thread made it.

struct LargeDump {
    const char *name;
    bb::Node root;
    bb::Bytes value;
    std::string text; // the whole dump
};

// One text whose dump is exactly `size` bytes long.
LargeDump text_dump(const char *name, size_t size) {
    const std::string head = "root (Sample):{\n  Array (Array):\"", tail = "\";\n}\n";
    std::string t(size - head.size() - tail.size(), '\0');
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = i % 61 == 60 ? '\n' : static_cast<char>('a' + (i * 7 + i / 61) % 26);
    return {name, sample({bb::array_node(bb::leaf("char", "data"))}), bb::Bytes().text(t),
            head + t + tail};
}

// A list of ints, whose lines the writer thread formats in batches.
LargeDump list_dump(const char *name, int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i)
        values.push_back(i * 7919 - 3000000);
    bb::Bytes value;
    put_ints(value, values);
    return {name, sample({int_list("m_list")}), value,
            "root (Sample):{\n" + int_list_lines("m_list", values) + "}\n"};
}

// Structures of three floats, then a list of floats: long runs gathered in chunks, which either
// thread formats (the writer thread into buffers of its own).
LargeDump float_dump(const char *name, int points, int count) {
    const bb::Node point = bb::node(
        "Point", "data", {bb::leaf("float", "x"), bb::leaf("float", "y"), bb::leaf("float", "z")});
    bb::Bytes value;
    std::string text = "root (Sample):{\n  m_points (Array):\n";
    auto put_float = [&](int i, const char *indent, const char *label) {
        const float f = static_cast<float>(i % 9973) * 0.37f - static_cast<float>(i % 7) * 1000.0f;
        value.le32(std::bit_cast<uint32_t>(f));
        text += strf("%s%s (float): %f;\n", indent, label, static_cast<double>(f));
    };
    value.le32(static_cast<uint32_t>(points));
    for (int i = 0; i < points; ++i) {
        text += "    data (Point):{\n";
        for (const char *label : {"x", "y", "z"})
            put_float(3 * i + (*label - 'x'), "      ", label);
        text += "    }\n";
    }
    text += "  m_list (Array):\n";
    value.le32(static_cast<uint32_t>(count));
    for (int i = 0; i < count; ++i)
        put_float(i, "    ", "data");
    return {
        name,
        sample({bb::node("Array", "m_points", {bb::leaf("int", "size"), point}),
                bb::node("Array", "m_list", {bb::leaf("int", "size"), bb::leaf("float", "data")})}),
        value, text + "}\n"};
}

std::vector<LargeDump> large_dumps() {
    return {text_dump("one buffer", kOutBuf),
            text_dump("a buffer and 32 KiB", kOutBuf + 32769),
            text_dump("two buffers", 2 * kOutBuf),
            text_dump("eight buffers", 8 * kOutBuf),
            text_dump("eight buffers and a byte", 8 * kOutBuf + 1),
            list_dump("a list of 60000 ints", 60000),
            float_dump("12000 points and 60000 floats", 12000, 60000)};
}

// Each dump alone in a bundle; its file holds all of it.
TEST_F(IoFaults, LargeDumpsWrittenWhole) {
    for (const LargeDump &d : large_dumps()) {
        SCOPED_TRACE(d.name);
        fs::remove_all(dir() / "b");
        bb::Bundle b;
        b.formats.entries = {{1, d.root}};
        b.index.assets = {{.ID = 0x2A, .type1 = 1, .value = d.value}};
        bb::Layout l;
        put("b.bundle", bb::build(b, &l));
        const e2e::Result r = run({"-x", "b.bundle"});
        EXPECT_EQ(r.out, kBanner + e2e::progress(0x2A, l.asset_start[0], l.asset_len[0], 1));
        EXPECT_EQ(r.status, 0);
        const std::string got = file("0000002A_Sample");
        EXPECT_EQ(got.size(), d.text.size());
        EXPECT_TRUE(got == d.text) << "the dump differs";
    }
}

// Float runs of many chunks: the ring of three chunks that the writer thread formats wraps
// several times, in the structures' run and in the list's. Run a few times over, as the thread's
// timing decides which chunks it takes.
TEST_F(IoFaults, FloatRunsAroundTheRingOfChunks) {
    const LargeDump d = float_dump("40000 points and 120000 floats", 40000, 120000);
    bb::Bundle b;
    b.formats.entries = {{1, d.root}};
    b.index.assets = {{.ID = 0x2A, .type1 = 1, .value = d.value}};
    put("b.bundle", bb::build(b));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(dir() / "b");
        const e2e::Result r = run({"-x", "b.bundle"});
        EXPECT_EQ(r.status, 0);
        const std::string got = file("0000002A_Sample");
        EXPECT_EQ(got.size(), d.text.size());
        EXPECT_TRUE(got == d.text) << "the dump differs";
    }
}

// The same dumps under file size limits at and beside multiples of the output buffer: the file
// holds exactly the bytes up to the limit, the failure is reported and the run ends with 255. A
// limit of the dump's own size cuts nothing.
TEST_F(IoFaults, LargeDumpsCutByTheFileSizeLimit) {
    for (const LargeDump &d : large_dumps()) {
        bb::Bundle b;
        b.formats.entries = {{1, d.root}};
        b.index.assets = {{.ID = 0x2A, .type1 = 1, .value = d.value},
                          {.ID = 0x2B, .type1 = 1, .value = d.value}};
        bb::Layout l;
        put("b.bundle", bb::build(b, &l));
        const std::string started =
            kBanner + e2e::progress(0x2A, l.asset_start[0], l.asset_len[0], 1);
        for (const size_t limit :
             {kOutBuf, kOutBuf + 1000, 2 * kOutBuf, 4 * kOutBuf - 1, 8 * kOutBuf, d.text.size()}) {
            if (limit > d.text.size()) continue;
            SCOPED_TRACE(strf("%s, limit %zu", d.name, limit));
            fs::remove_all(dir() / "b");
            const e2e::Result r = e2e::run(dir(), {"-x", "b.bundle"},
                                           {.file_size = limit, .ignore_file_size_signal = true});
            const std::string got = file("0000002A_Sample");
            EXPECT_EQ(got.size(), limit);
            EXPECT_TRUE(got == d.text.substr(0, limit)) << "the file is not the dump's start";
            if (limit == d.text.size()) {
                EXPECT_EQ(r.out,
                          started + e2e::progress(0x2B, l.asset_start[1], l.asset_len[1], 1));
                EXPECT_EQ(r.status, 0);
            } else {
                EXPECT_EQ(r.out, started + "ERROR:Couldn't write file 0000002A_Sample\n");
                EXPECT_EQ(r.status, 255);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The console.

// The console on /dev/full: the extraction is done as usual and the run ends with 255, since its
// record of the run was lost; plain and with a trace that fills several output buffers. A pipe
// whose reader went away is the reader's choice: status 0.
TEST_F(IoFaults, ConsoleThatCannotBeWritten) {
    std::vector<bb::Node> fields;
    bb::Bytes value;
    for (int i = 0; i < 4000; ++i) {
        fields.push_back(bb::leaf("int", "m_field" + std::to_string(i)));
        value.le32(static_cast<uint32_t>(i));
    }
    fields.push_back(bb::typeless_node("m_blob"));
    value.text("blob bytes");
    bb::Bundle b;
    b.formats.entries = {{1, sample(fields)}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = value},
                      {.ID = 2, .type1 = 9, .value = bb::Bytes().le32(0)},
                      {.ID = 3, .type1 = 1, .value = value}};
    put("b.bundle", bb::build(b));
    for (const char *trace : {"-v", "-vv"}) {
        SCOPED_TRACE(trace);
        e2e::TempDir reference;
        bb::write_file(reference.path() / "b.bundle", bb::build(b));
        const e2e::Result want = e2e::run(reference.path(), {trace, "-x", "b.bundle"});
        ASSERT_EQ(want.status, 0);
        if (std::string(trace) == "-vv") {
            ASSERT_GT(want.out.size(), 2 * kOutBuf);
        }
        const auto want_files = files_of(reference.path() / "b");
        ASSERT_EQ(want_files.size(), 4u);

        const struct {
            e2e::Stdout out;
            int status;
        } cases[] = {{e2e::Stdout::Full, 255}, {e2e::Stdout::ReaderGone, 0}};
        for (const auto &c : cases) {
            SCOPED_TRACE(c.out == e2e::Stdout::Full ? "/dev/full" : "reader gone");
            fs::remove_all(dir() / "b");
            const e2e::Result r = e2e::run(dir(), {trace, "-x", "b.bundle"}, {.out = c.out});
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.status, c.status);
            expect_same_files(files_of(dir() / "b"), want_files);
        }
    }
}

// -k -j: a document cut short by a write that failed, like one cut short by its asset's failure,
// is kept as "<name>.json.partial", so that every ".json" file is whole. Each is the start of the
// document that an unlimited run writes.
TEST_F(IoFaults, JsonDocumentsCutShortAreKeptAsPartial) {
    constexpr size_t kLimit = 64;
    bb::Node mystery = bb::leaf("Mystery", "m_x");
    mystery.size = 4;
    bb::Bundle b;
    b.formats.entries = {{1, sample({bb::string_node("m_text")})},
                         {2, sample({bb::leaf("int", "m_a"), mystery})}};
    // Forty control characters: 44 bytes in the asset, 240 escaped in the document.
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().text(std::string(40, '\x01'))},
                      {.ID = 2, .type1 = 2, .value = bb::Bytes().le32(5).le32(6)},
                      {.ID = 3, .type1 = 1, .value = bb::Bytes().text("ok").raw({0, 0})}};
    bb::Layout l;
    put("b.bundle", bb::build(b, &l));
    const e2e::Result whole = run({"-k", "-j", "-x", "b.bundle"}); // into b
    ASSERT_EQ(whole.status, 2) << whole.out;
    const e2e::Result r = e2e::run(dir(), {"-k", "-j", "-x", "b.bundle"},
                                   {.file_size = kLimit, .ignore_file_size_signal = true});
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], l.asset_len[0], 1) +
                         "ERROR:Couldn't write file 00000001_Sample.json\n" +
                         e2e::progress(2, l.asset_start[1], l.asset_len[1], 2) +
                         "Unknown basic type Mystery\n" +
                         e2e::progress(3, l.asset_start[2], l.asset_len[2], 1) +
                         "ERROR:Couldn't write file manifest.json\n");
    // The manifest is cut by the limit too, which ends the run.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(e2e::list_dir(dir() / "b.0"),
              (std::vector<std::string>{"00000001.entry0.asset", "00000001_Sample.json.partial",
                                        "00000002.entry1.asset", "00000002_Sample.json.partial",
                                        "00000003_Sample.json", "manifest.json.partial"}));
    EXPECT_EQ(file("00000001_Sample.json.partial", "b.0"),
              file("00000001_Sample.json", "b").substr(0, kLimit));
    EXPECT_EQ(file("00000002_Sample.json.partial", "b.0"),
              file("00000002_Sample.json.partial", "b"));
    EXPECT_EQ(file("00000003_Sample.json", "b.0"), file("00000003_Sample.json", "b"));
}

// ---------------------------------------------------------------------------------------------
// Sandboxes whose filter refuses a system call, as container runtimes and service managers do
// for calls newer than the filter: with EPERM, or with ENOSYS as if the kernel lacked it.

#ifdef VORKELIN_HAVE_SECCOMP

// A hook for RunOptions::before_exec: a filter answering `syscall` with `err` (libseccomp sets
// no_new_privs, so no privilege is needed).
std::function<bool()> refuse(const char *syscall, int err) {
    return [=] {
        const int nr = seccomp_syscall_resolve_name(syscall);
        scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
        const bool ok =
            ctx != nullptr && nr != __NR_SCMP_ERROR &&
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(static_cast<uint32_t>(err)), nr, 0) == 0 &&
            seccomp_load(ctx) == 0;
        seccomp_release(ctx);
        return ok;
    };
}

using Sandbox = IoFaults;

// openat2 refused: files are created without it, and the run is the same as without the filter;
// dump, blob and (with -k) saved files alike.
TEST_F(Sandbox, FileCreationRefused) {
    bb::Bundle b;
    b.formats.entries = {{1, sample({bb::leaf("int", "m_a"), bb::typeless_node("m_blob")})}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().le32(1).text("xyz!")},
                      {.ID = 2, .type1 = 9, .value = bb::Bytes().le32(2)},
                      {.ID = 3, .type1 = 1, .value = bb::Bytes().le32(3).text("")}};
    const std::vector<uint8_t> bundle = bb::build(b);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-x", "b.bundle"}, {"-k", "-x", "b.bundle"}}) {
        e2e::TempDir reference;
        bb::write_file(reference.path() / "b.bundle", bundle);
        const e2e::Result want = e2e::run(reference.path(), args);
        const auto want_files = files_of(reference.path() / "b");
        ASSERT_EQ(want_files.size(), args.size() == 3 ? 5u : 4u);
        for (const int err : {EPERM, ENOSYS}) {
            SCOPED_TRACE(args[0] + ", openat2 refused with " + std::strerror(err));
            e2e::TempDir scratch;
            bb::write_file(scratch.path() / "b.bundle", bundle);
            const e2e::Result r =
                e2e::run(scratch.path(), args, {.before_exec = refuse("openat2", err)});
            EXPECT_EQ(r.out, want.out);
            EXPECT_EQ(r.status, want.status);
            expect_same_files(files_of(scratch.path() / "b"), want_files);
        }
    }
}

// copy_file_range refused: blobs of several MiB, each beginning in the input buffer, are copied
// through the buffer instead, byte for byte, and the values after them read from where the blobs
// end. Without the filter the kernel copies.
TEST_F(Sandbox, KernelCopyRefused) {
    const std::string a = blob_bytes(3 * kInBuf + 5, 2), c = blob_bytes(kInBuf + kInBuf / 2, 3);
    bb::Bundle b;
    b.formats.entries = {{1, sample({bb::leaf("int", "m_before"), bb::typeless_node("m_a"),
                                     int_list("m_list"), bb::string_node("m_after")})},
                         {2, sample({bb::typeless_node("m_c"), bb::leaf("int", "m_end")})}};
    bb::Bytes first;
    first.le32(11).text(a);
    put_ints(first, {1, 2, 3});
    first.text("tail").raw({0, 0, 0}); // the text's alignment: the blob's size is odd
    b.index.assets = {{.ID = 1, .type1 = 1, .value = first},
                      {.ID = 2, .type1 = 2, .value = bb::Bytes().text(c).le32(12)}};
    bb::Layout l;
    put("b.bundle", bb::build(b, &l));
    const std::string name_a =
        strf("00000001_Sample_blob_%08X", l.asset_start[0] + 8 + static_cast<uint32_t>(a.size()));
    const std::string name_c =
        strf("00000002_Sample_blob_%08X", l.asset_start[1] + 4 + static_cast<uint32_t>(c.size()));
    const std::map<std::string, std::string> want = {
        {"00000001_Sample", "root (Sample):{\n  m_before (int): 11;\n" + blob_line("m_a", name_a) +
                                int_list_lines("m_list", {1, 2, 3}) +
                                "  m_after (string):{\n    Array (Array):\"tail\";\n  }\n}\n"},
        {name_a, a},
        {"00000002_Sample",
         "root (Sample):{\n" + blob_line("m_c", name_c) + "  m_end (int): 12;\n}\n"},
        {name_c, c}};
    const std::string out = kBanner + e2e::progress(1, l.asset_start[0], l.asset_len[0], 1) +
                            e2e::progress(2, l.asset_start[1], l.asset_len[1], 2);
    struct Case {
        const char *name;
        int err; // 0: no filter
    } cases[] = {{"no filter", 0}, {"EPERM", EPERM}, {"ENOSYS", ENOSYS}, {"EINVAL", EINVAL}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        fs::remove_all(dir() / "b");
        e2e::RunOptions options;
        if (k.err != 0) options.before_exec = refuse("copy_file_range", k.err);
        const e2e::Result r = e2e::run(dir(), {"-x", "b.bundle"}, options);
        EXPECT_EQ(r.out, out);
        EXPECT_EQ(r.status, 0);
        expect_same_files(files_of(dir() / "b"), want);
    }
}

// -k -j with the rename of a cut document refused: the document stays under its name, reported,
// and the run goes on.
TEST_F(Sandbox, RenameRefused) {
    bb::Node mystery = bb::leaf("Mystery", "m_x");
    mystery.size = 4;
    bb::Bundle b;
    b.formats.entries = {{1, sample({bb::leaf("int", "m_a"), mystery})},
                         {2, sample({bb::leaf("int", "m_b")})}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().le32(5).le32(6)},
                      {.ID = 2, .type1 = 2, .value = bb::Bytes().le32(7)}};
    bb::Layout l;
    put("b.bundle", bb::build(b, &l));
    const e2e::Result r =
        e2e::run(dir(), {"-k", "-j", "-x", "b.bundle"}, {.before_exec = refuse("renameat", EPERM)});
    EXPECT_EQ(r.out, kBanner + e2e::progress(1, l.asset_start[0], 8, 1) +
                         "Unknown basic type Mystery\nERROR:Renaming file 00000001_Sample.json, " +
                         std::strerror(EPERM) + "\n" + e2e::progress(2, l.asset_start[1], 4, 2) +
                         "Summary: 1 assets dumped, 1 saved after a failure, 0 saved for a missing "
                         "type\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(e2e::list_dir(dir() / "b"),
              (std::vector<std::string>{"00000001.entry0.asset", "00000001_Sample.json",
                                        "00000002_Sample.json", "manifest.json"}));
    EXPECT_EQ(file("00000001_Sample.json"), "{\"m_a\":5,\"m_x\":");
}

#endif // VORKELIN_HAVE_SECCOMP

} // namespace
