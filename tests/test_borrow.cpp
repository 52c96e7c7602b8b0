// -t: type trees borrowed from other bundles for assets whose type the bundle lacks. A borrowed
// tree dumps exactly what the same tree in the bundle itself dumps; of several candidates the
// first that reads the asset to its exact end serves it, and trials leave nothing on disk; a
// source that cannot be read ends the run before anything is written.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bb::leaf;
using bb::node;
using e2e::kBanner;
using e2e::strf;

bb::Node sample(std::vector<bb::Node> children, std::string type = "Sample") {
    return node(std::move(type), "root", std::move(children));
}

// A bundle that only carries trees.
bb::Bundle source(std::vector<bb::FormatEntry> entries) {
    bb::Bundle b;
    b.formats.entries = std::move(entries);
    return b;
}

std::string borrowed(uint32_t type, const std::string &file, uint32_t entry) {
    return strf("Borrowed type info for 0x%08X from %s (format table entry %u)\n", type,
                file.c_str(), entry);
}

std::string reading(const std::string &file) {
    return "Reading type trees from " + file + "\n";
}

class Borrow : public e2e::Test {
  protected:
    std::string file(const std::string &outdir, const std::string &name) {
        return e2e::read_file(dir() / outdir / name);
    }
    void clear_outputs() {
        for (const char *d : {"o", "b"})
            fs::remove_all(dir() / d);
    }
};

// The same assets once in a bundle that holds type 7's tree and once in one that lacks it, at the
// same positions: with the tree borrowed, every file is the same, with and without -o, -j and -k,
// and the console differs by the lines that name the sources.
TEST_F(Borrow, BorrowedTreeDumpsAsTheBundlesOwn) {
    const bb::Node tree = sample(
        {leaf("int", "m_a"), bb::string_node("m_s"), bb::typeless_node("m_d", bb::kAlign),
         node("vector", "m_l",
              {bb::array_node(node("Point", "data", {leaf("float", "x"), leaf("float", "y")}))}),
         bb::pptr_node("m_r", "Thing")});
    const bb::Bytes value = bb::Bytes()
                                .le32(5)
                                .text("abc")
                                .zeros(1)
                                .le32(3)
                                .raw("xyz")
                                .zeros(1)
                                .le32(2)
                                .f32(1.5f)
                                .f32(-2)
                                .f32(0.25f)
                                .f32(8)
                                .le32(0)
                                .le32(42);
    const bb::Node other = sample({leaf("int", "m_i")}, "Other");
    bb::Bundle own;
    own.formats.entries = {{1, other}, {7, tree}};
    own.index.assets = {{.ID = 0x10, .type1 = 7, .value = value},
                        {.ID = 0x11, .type1 = 1, .value = bb::Bytes().le32(9)},
                        {.ID = 0x12, .type1 = 7, .value = value}};
    bb::Bundle bare = own;
    bare.formats.entries = {{1, other}};
    bb::Layout lo, lb;
    put("o.bundle", bb::build(own, &lo));
    bb::build(bare, &lb);
    bare.data_gap = lo.data_base - lb.data_base;
    put("b.bundle", bb::build(bare, &lb));
    ASSERT_EQ(lb.asset_start, lo.asset_start);
    // A different tree of type 1 in the source: the bundle's own serves its type. (The borrowed
    // tree's nodes come first in the source as the bundle's own do in the bundle: whatever is
    // kept per node must keep them apart.)
    put("s.bundle", bb::build(source({{7, tree}, {1, sample({leaf("SInt8", "q")}, "Other")}})));

    for (const std::vector<std::string> &options : std::vector<std::vector<std::string>>{
             {}, {"-o"}, {"-j"}, {"-j", "-o"}, {"-k"}, {"-k", "-j", "-o"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        clear_outputs();
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-x", "o.bundle"});
        const e2e::Result o = run(args);
        args = options;
        args.insert(args.end(), {"-t", "s.bundle", "-x", "b.bundle"});
        const e2e::Result b = run(args);

        std::string expected_o = kBanner;
        std::string expected_b = kBanner + reading("s.bundle");
        for (size_t k = 0; k < own.index.assets.size(); ++k) {
            const bb::Asset &a = own.index.assets[k];
            const std::string progress =
                e2e::progress(a.ID, lo.asset_start[k], lo.asset_len[k], a.type1);
            expected_o += progress;
            expected_b += progress;
            if (a.type1 == 7) expected_b += borrowed(7, "s.bundle", 0);
        }
        if (options.size() > 0 && options[0] == "-k") {
            expected_o += "Summary: 3 assets dumped, 0 saved after a failure, 0 saved for a "
                          "missing type\n";
            expected_b += "Summary: 3 assets dumped, 2 of them with borrowed types, 0 saved "
                          "after a failure, 0 saved for a missing type\n";
        }
        EXPECT_EQ(o.out, expected_o);
        EXPECT_EQ(b.out, expected_b);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(b.status, 0);
        const std::vector<std::string> names = e2e::list_dir(dir() / "o");
        // Three dumps, two blobs, and with -j the manifest, which names the trees' sources.
        const bool json = std::find(options.begin(), options.end(), "-j") != options.end();
        EXPECT_EQ(names.size(), json ? 6u : 5u);
        EXPECT_EQ(e2e::list_dir(dir() / "b"), names);
        for (const std::string &name : names)
            if (name != "manifest.json") {
                EXPECT_EQ(file("b", name), file("o", name)) << name;
            }
    }

    // The sources are read without a parse trace.
    clear_outputs();
    const e2e::Result traced = run({"-vv", "-t", "s.bundle", "-x", "b.bundle"});
    EXPECT_EQ(traced.status, 0);
    const size_t first = traced.out.find("Reading Bundle Header:");
    EXPECT_NE(first, std::string::npos);
    EXPECT_EQ(traced.out.find("Reading Bundle Header:", first + 1), std::string::npos);
}

// The candidates of a type number are tried in the order the files were given, each file's
// table in its own order: trees that end short, run past the asset's end or fail inside it are
// passed over, the first that ends exactly at the asset's end serves, and nothing of the trials
// reaches the disk. With no tree that fits, the asset is as one whose type is missing.
TEST_F(Borrow, FirstFittingCandidateServes) {
    // Twelve bytes: a blob of two bytes, a UInt16, an int.
    const bb::Bytes value = bb::Bytes().le32(2).raw("xy").le16(3).le32(9);
    bb::Node mystery = leaf("Mystery", "m_m");
    mystery.size = 4;
    put("s1.bundle",
        bb::build(source({
            {7, sample({leaf("int", "m_a")}, "Short")},
            {7, sample({leaf("int", "a"), leaf("int", "b"), leaf("int", "c"), leaf("int", "d")},
                       "Past")},
            {8, sample({leaf("int", "a"), leaf("int", "b"), leaf("int", "c")}, "OtherType")},
            // Its blob is read before the walk fails: no blob file may be left.
            {7, sample({bb::typeless_node("m_d"), mystery}, "Fails")},
        })));
    put("s2.bundle",
        bb::build(source({
            {8, sample({leaf("int", "a"), leaf("int", "b"), leaf("int", "c")}, "OtherType")},
            {7, sample({bb::typeless_node("m_d"), leaf("UInt16", "m_n"), leaf("int", "m_z")})},
            {7, sample({leaf("int", "a"), leaf("int", "b"), leaf("int", "c")}, "Later")},
        })));
    put("s3.bundle", bb::build(source({{7, sample({leaf("SInt8", "a")}, "Latest")}})));
    bb::Bundle b;
    b.formats.entries = {{1, sample({leaf("int", "m_i")}, "Other")}};
    b.index.assets = {{.ID = 1, .type1 = 7, .value = value},
                      // Ten bytes: no candidate fits.
                      {.ID = 2, .type1 = 7, .value = bb::Bytes().le32(2).raw("xy").le32(1)},
                      {.ID = 3, .type1 = 8, .value = bb::Bytes().le32(1).le32(2).le32(3)}};
    bb::Layout l;
    put("b.bundle", bb::build(b, &l));

    for (const bool keep_going : {false, true}) {
        SCOPED_TRACE(keep_going);
        clear_outputs();
        std::vector<std::string> args = {"-t", "s1.bundle", "-t", "s2.bundle",
                                         "-t", "s3.bundle", "-x", "b.bundle"};
        if (keep_going) args.insert(args.begin(), "-k");
        const e2e::Result r = run(args);
        std::string expected =
            kBanner + reading("s1.bundle") + reading("s2.bundle") + reading("s3.bundle") +
            e2e::progress(1, l.asset_start[0], 12, 7) + borrowed(7, "s2.bundle", 1) +
            e2e::progress(2, l.asset_start[1], 10, 7) +
            "ERROR:Couldn't find type info for 0x00000007!\n" +
            e2e::progress(3, l.asset_start[2], 12, 8) + borrowed(8, "s1.bundle", 2);
        std::vector<std::string> names = {"00000001_Sample",
                                          strf("00000001_Sample_blob_%08X", l.asset_start[0] + 6),
                                          "00000003_OtherType"};
        if (keep_going) {
            expected += "Summary: 2 assets dumped, 2 of them with borrowed types, 0 saved after a "
                        "failure, 1 saved for a missing type\n";
            names.insert(names.begin() + 2, "00000002.entry1.asset");
        }
        EXPECT_EQ(r.out, expected);
        EXPECT_EQ(r.status, keep_going ? 2 : 0);
        EXPECT_EQ(e2e::list_dir(dir() / "b"), names);
        EXPECT_EQ(file("b", "00000001_Sample"),
                  strf("root (Sample):{\n  m_d (TypelessData):externalblob:(\"%s\");\n  m_n "
                       "(UInt16): 3;\n  m_z (int): 9;\n}\n",
                       names[1].c_str()));
        EXPECT_EQ(file("b", names[1]), "xy");
    }
}

// A source that is not a readable bundle (most likely a mistyped name) ends the run with a message
// under its name, before the output directory is created.
TEST_F(Borrow, UnreadableSources) {
    bb::Bundle b;
    b.formats.entries = {{1, sample({leaf("int", "m_i")})}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().le32(9)}};
    put("b.bundle", bb::build(b));
    const bb::Bundle good = source({{7, sample({leaf("int", "m_a"), leaf("int", "m_b")})}});
    bb::Layout l;
    bb::build(good, &l);
    bb::Bundle cut = good;
    cut.truncate = l.nodes[1] + 2; // inside the second node's type name
    put("cut.bundle", bb::build(cut));
    put("junk.bundle", std::vector<uint8_t>(200, 0));
    put("s.bundle", bb::build(good));

    struct Case {
        std::vector<std::string> args;
        std::string out; // after the banner
        int status;
    };
    const Case cases[] = {
        {{"-t", "junk.bundle"},
         reading("junk.bundle") + "ERROR:Bundle signature not found, are you sure the file is a "
                                  "valid bundle?ERROR:Can't "
                                  "read type trees from junk.bundle\n",
         255},
        {{"-t", "s.bundle", "-t", "cut.bundle"},
         reading("s.bundle") + reading("cut.bundle") + e2e::kEofString,
         255},
        {{"-t", "nope.bundle"},
         reading("nope.bundle") + "ERROR:Opening file nope.bundle, No such file or directory",
         255},
        {{"-t"}, "Missing filename after -t \n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"-x", "b.bundle"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const e2e::Result r = run(args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(fs::exists(dir() / "b"));
    }
}

// Sources without type trees are passed over with a warning, and a folder is a library: every
// file below it that begins with the signature, in name order, the tree-less skipped alike; other
// files are not read. A line counts what was read.
TEST_F(Borrow, TreelessSourcesAndFolders) {
    bb::Bundle b;
    b.formats.entries = {{1, sample({leaf("int", "m_i")})}};
    b.index.assets = {{.ID = 1, .type1 = 1, .value = bb::Bytes().le32(9)},
                      {.ID = 2, .type1 = 7, .value = bb::Bytes().le32(3).le32(4)}};
    bb::Layout l;
    put("b.bundle", bb::build(b, &l));
    bb::Bundle treeless;
    treeless.formats.count = 0;
    put("treeless.bundle", bb::build(treeless));
    // Type 7 of one int reads too little of the asset; of two ints, all of it.
    const bb::Bundle short_tree = source({{7, sample({leaf("int", "m_a")})}});
    const bb::Bundle fitting = source(
        {{3, sample({leaf("int", "m_c")})}, {7, sample({leaf("int", "m_a"), leaf("int", "m_b")})}});
    put("s.bundle", bb::build(fitting));
    fs::create_directories(dir() / "lib" / "sub");
    put("lib/a.bundle", bb::build(treeless));
    put("lib/b.bundle", bb::build(short_tree));
    put("lib/notes.txt", {'U', 'n', 'i', 't', 'y'}); // the signature's start only
    put("lib/sub/c.dat", bb::build(fitting));        // a bundle under any name
    put("lib/zz.bundle", std::vector<uint8_t>(64, 0));

    const std::string progress =
        e2e::progress(1, l.asset_start[0], 4, 1) + e2e::progress(2, l.asset_start[1], 8, 7);
    const std::string skipped = "Warning:No type trees in treeless.bundle, skipped\n";
    struct Case {
        std::vector<std::string> args;
        std::string out; // after the banner
    };
    const Case cases[] = {
        {{"-t", "treeless.bundle", "-t", "s.bundle"},
         reading("treeless.bundle") + skipped + reading("s.bundle") +
             "Read 2 type trees from 1 bundles; skipped 1 without type trees\n" + progress +
             borrowed(7, "s.bundle", 1)},
        {{"-t", "lib"},
         reading("lib/a.bundle") + "Warning:No type trees in lib/a.bundle, skipped\n" +
             reading("lib/b.bundle") + reading("lib/sub/c.dat") +
             "Read 3 type trees from 2 bundles; skipped 1 without type trees\n" + progress +
             borrowed(7, "lib/sub/c.dat", 1)},
        // Without a folder or a bundle passed over, no count: the run says what it always said.
        {{"-t", "s.bundle"}, reading("s.bundle") + progress + borrowed(7, "s.bundle", 1)},
    };
    // Several bundles: the library is read once, before the first of them, and each borrows from
    // it. (Its header's size warning ends without a line feed; the count stands on its own line.)
    {
        bb::Bundle warned = fitting;
        warned.header.file_size = 5;
        put("lib/w.bundle", bb::build(warned));
        std::vector<uint8_t> second = bb::build(b);
        put("b2.bundle", second);
        const e2e::Result r = run({"-x", "-k", "-t", "lib", "b.bundle", "b2.bundle"});
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string library =
            reading("lib/a.bundle") + "Warning:No type trees in lib/a.bundle, skipped\n" +
            reading("lib/b.bundle") + reading("lib/sub/c.dat") + reading("lib/w.bundle") +
            "Warning:Mismatch, data_size + header_size = " +
            std::to_string(bb::build(warned).size()) +
            " should be 5\nRead 5 type trees from 3 bundles; skipped 1 without type trees\n";
        EXPECT_EQ(r.out.substr(0, kBanner.size() + library.size()), kBanner + library) << r.out;
        size_t count = 0;
        for (size_t at = r.out.find("Read 5 type trees"); at != std::string::npos;
             at = r.out.find("Read 5 type trees", at + 1))
            ++count;
        EXPECT_EQ(count, 1u);
        for (const char *bundle : {"b", "b2"})
            EXPECT_EQ(file(bundle, "00000002_Sample"),
                      "root (Sample):{\n  m_a (int): 3;\n  m_b (int): 4;\n}\n");
        fs::remove(dir() / "lib" / "w.bundle");
        fs::remove(dir() / "b2.bundle");
        clear_outputs();
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args = {"-x", "b.bundle"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const e2e::Result r = run(args);
        EXPECT_EQ(r.out, kBanner + c.out);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(file("b", "00000002_Sample"),
                  "root (Sample):{\n  m_a (int): 3;\n  m_b (int): 4;\n}\n");
        clear_outputs();
    }
}

} // namespace
