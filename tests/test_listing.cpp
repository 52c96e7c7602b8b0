// -l: one line per index entry on standard output (tab-separated, aligned on a terminal, JSON
// lines with -j), every message on standard error, and nothing written to disk.
#include "bundle_builder.h"
#include "e2e.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::strf;

// A run with standard output and standard error apart.
using Split = e2e::Result;

Split run_split(const fs::path &cwd, const std::vector<std::string> &args) {
    return e2e::run(cwd, args);
}

// Types whose first member is or is not a text named m_Name, and assets of each kind.
bb::Bundle listed_bundle() {
    bb::Bundle b;
    // The member after the name has a type no dump can read: the listing never reads it.
    b.formats.entries.push_back(
        {1, bb::node("GameObject", "Base", {bb::string_node("m_Name"), bb::leaf("weird", "m_x")})});
    b.formats.entries.push_back({2, bb::node("Counter", "Base", {bb::leaf("int", "m_Count")})});
    b.formats.entries.push_back({3, bb::node("Odd\tType", "Base", {bb::string_node("m_Name")})});
    b.formats.entries.push_back({4, bb::node("Plain", "Base", {bb::leaf("int", "m_Name")})});
    // The name after other members, which are read to reach it; one named m_Name only inside a
    // member, which is no name of the object.
    b.formats.entries.push_back(
        {5, bb::node("MonoBehaviour", "Base",
                     {bb::pptr_node("m_GameObject", "GameObject"), bb::leaf("int", "m_Enabled"),
                      bb::string_node("m_Name"), bb::leaf("weird", "m_x")})});
    b.formats.entries.push_back(
        {6, bb::node("Nested", "Base",
                     {bb::node("Inner", "m_Data", {bb::string_node("m_Name")}),
                      bb::leaf("int", "m_x")})});
    const auto asset = [&](uint32_t id, uint32_t type, bb::Bytes value) {
        b.index.assets.push_back({.ID = id, .type1 = type, .value = std::move(value)});
    };
    asset(0x10, 1, bb::Bytes().text("Lamp \"north\" \xC3\xBC").zeros(1).le32(7));
    asset(0x11, 3, bb::Bytes().text(std::string("a\tb\\c\n\r\x7F\x01\xFF\0tail", 15)).zeros(1));
    asset(0x12, 2, bb::Bytes().le32(5));
    asset(0x13, 9, bb::Bytes().le32(5));             // no tree for type 9
    asset(0x14, 1, bb::Bytes().le32(100).raw("ab")); // a count beyond the asset
    asset(0x15, 1, bb::Bytes().le32(0xFFFFFFFF));    // a count of -1
    asset(0x16, 4, bb::Bytes().le32(3));             // m_Name is no text
    // An ID with its top bit set: references hold it as a negative number.
    asset(0xBC9A5185, 5, bb::Bytes().le32(0).le32(0x10).le32(1).text("Camera").le32(3));
    asset(0x18, 5, bb::Bytes().le32(0).le32(0x10)); // ends before m_Enabled
    asset(0x19, 6, bb::Bytes().text("inner").le32(1));
    return b;
}

// What each listed asset shows: type name and name as text, and as JSON members.
struct Shown {
    std::string type_name, name;      // text form
    std::string json_type, json_name; // JSON: the type_name value, and the name member or ""
};
const Shown kShown[] = {
    {"GameObject", "Lamp \"north\" \xC3\xBC", "\"GameObject\"",
     ",\"name\":\"Lamp \\\"north\\\" \xC3\xBC\""},
    // The text form stops at the zero byte and escapes control characters (DEL too) and
    // backslashes; JSON keeps every byte, in base64 when they are not UTF-8.
    {"Odd\\tType", "a\\tb\\\\c\\n\\r\\x7F\\x01\xFF", "\"Odd\\tType\"",
     ",\"name\":{\"base64\":\"YQliXGMKDX8B/wB0YWls\"}"},
    {"Counter", "", "\"Counter\"", ""},
    {"(no type tree)", "", "null", ""},
    {"GameObject", "(missing)", "\"GameObject\"", ",\"name\":null"},
    {"GameObject", "(missing)", "\"GameObject\"", ",\"name\":null"},
    {"Plain", "", "\"Plain\"", ""},
    {"MonoBehaviour", "Camera", "\"MonoBehaviour\"", ",\"name\":\"Camera\""},
    {"MonoBehaviour", "(missing)", "\"MonoBehaviour\"", ",\"name\":null"},
    {"Nested", "", "\"Nested\"", ""},
};

class Listing : public e2e::Test {
  protected:
    void SetUp() override { put("b.bundle", bb::build(listed_bundle(), &layout_)); }
    bb::Layout layout_;
};

TEST_F(Listing, TabSeparatedAndJsonLines) {
    const bb::Bundle b = listed_bundle();
    std::string tsv, json;
    for (size_t k = 0; k < b.index.assets.size(); ++k) {
        const bb::Asset &a = b.index.assets[k];
        const Shown &s = kShown[k];
        tsv += strf("0x%08X\t0x%08X\t%s\t0x%08X\t0x%08X\t%s\n", a.ID, a.type1, s.type_name.c_str(),
                    layout_.asset_start[k], layout_.asset_len[k], s.name.c_str());
        // The dump file's name without extension, as a JSON string, null without a tree.
        const std::string file =
            s.json_type == "null" ? "null" : strf("\"%08X_", a.ID) + s.json_type.substr(1);
        json +=
            strf("{\"id\":%u,\"type\":%u,\"type_name\":%s,\"offset\":%u,\"length\":%u%s,"
                 "\"path_id\":%d,\"file\":%s}\n",
                 a.ID, a.type1, s.json_type.c_str(), layout_.asset_start[k], layout_.asset_len[k],
                 s.json_name.c_str(), static_cast<int32_t>(a.ID), file.c_str());
    }
    const Split text = run_split(dir(), {"-l", "b.bundle"});
    EXPECT_EQ(text.out, tsv);
    EXPECT_EQ(text.err, kBanner);
    EXPECT_EQ(text.status, 0);

    const Split lines = run_split(dir(), {"-j", "-l", "b.bundle"});
    EXPECT_EQ(lines.out, json);
    EXPECT_EQ(lines.err, kBanner);
    EXPECT_EQ(lines.status, 0);
    // Each line is a document by itself to a strict reader.
    std::istringstream in(lines.out);
    for (std::string line; std::getline(in, line);)
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;

    // Nothing was written, and -k, -o and -d change none of it.
    const Split more = run_split(dir(), {"-k", "-o", "-d", "out", "-l", "b.bundle"});
    EXPECT_EQ(more.out, tsv);
    EXPECT_EQ(e2e::list_dir(dir()), std::vector<std::string>{"b.bundle"});
}

// With -t, a type the bundle lacks is named by the tree the extraction would borrow: the first
// candidate that reads the asset to its end, here the second of two; its name is read as well.
TEST_F(Listing, BorrowedTypeNames) {
    bb::Bundle lender;
    lender.formats.entries = {
        {9, bb::node("TooLong", "Base", {bb::leaf("int", "m_a"), bb::leaf("int", "m_b")})},
        {9, bb::node("Counter", "Base", {bb::leaf("int", "m_Count")})},
        {2, bb::node("Other", "Base", {bb::string_node("m_Name")})}};
    put("lender.bundle", bb::build(lender));
    const Split s = run_split(dir(), {"-l", "-t", "lender.bundle", "b.bundle"});
    EXPECT_EQ(s.status, 0);
    EXPECT_EQ(s.err, kBanner + std::string("Reading type trees from lender.bundle\n"));
    std::istringstream lines(s.out);
    std::vector<std::string> type_names;
    for (std::string line; std::getline(lines, line);)
        type_names.push_back(line.substr(22, line.find('\t', 22) - 22));
    // Only the entry whose type the bundle lacks changes; the bundle's own type 2 stays its own.
    EXPECT_EQ(type_names, (std::vector<std::string>{"GameObject", "Odd\\tType", "Counter",
                                                    "Counter", "GameObject", "GameObject", "Plain",
                                                    "MonoBehaviour", "MonoBehaviour", "Nested"}));
    EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"b.bundle", "lender.bundle"}));
}

// A bundle that cannot be read: the messages on standard error, nothing on standard output.
TEST_F(Listing, FailureOnStandardError) {
    put("cut.bundle", e2e::cut(bb::build(listed_bundle()), layout_.index_table + 8));
    const Split s = run_split(dir(), {"-l", "-j", "cut.bundle"});
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err, kBanner + e2e::kEof + "Reading bytestream with size 4\n");
    EXPECT_EQ(s.status, 255);
    EXPECT_EQ(e2e::list_dir(dir()), (std::vector<std::string>{"b.bundle", "cut.bundle"}));
}

// On a terminal: a heading and aligned columns, the type name column as wide as its widest entry.
TEST_F(Listing, AlignedOnATerminal) {
    e2e::Argv argv({"-l", "b.bundle"});
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir().c_str()) != 0) _exit(126);
        execv(VORKELIN_BIN, argv.data());
        _exit(127);
    }
    std::string screen;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) != 0;) {
        if (n > 0)
            screen.append(buf, static_cast<size_t>(n));
        else if (errno != EINTR)
            break; // EIO once the program is gone
    }
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_EQ(WIFEXITED(st) ? WEXITSTATUS(st) : -1, 0);
    // The terminal turns each line feed into a carriage return and a line feed.
    std::string text;
    for (size_t i = 0; i < screen.size(); ++i)
        if (!(screen[i] == '\r' && i + 1 < screen.size() && screen[i + 1] == '\n'))
            text += screen[i];
    const bb::Bundle b = listed_bundle();
    std::string expected = std::string(kBanner) +
                           "ID          TYPE        TYPE NAME       OFFSET      LENGTH      NAME\n";
    for (size_t k = 0; k < b.index.assets.size(); ++k) {
        const Shown &s = kShown[k];
        std::string line = strf("0x%08X  0x%08X  %-14s  0x%08X  0x%08X", b.index.assets[k].ID,
                                b.index.assets[k].type1, s.type_name.c_str(),
                                layout_.asset_start[k], layout_.asset_len[k]);
        if (!s.name.empty()) line += "  " + s.name;
        expected += line + "\n";
    }
    EXPECT_EQ(text, expected);
}

// A bundle built without type trees: without -k, every entry is listed as one without a tree.
TEST_F(Listing, EmptyTypeTable) {
    bb::Bundle b = listed_bundle();
    b.formats.entries.clear();
    b.formats.count = 0;
    bb::Layout l;
    put("bare.bundle", bb::build(b, &l));
    std::string tsv, json;
    for (size_t k = 0; k < b.index.assets.size(); ++k) {
        const bb::Asset &a = b.index.assets[k];
        tsv += strf("0x%08X\t0x%08X\t(no type tree)\t0x%08X\t0x%08X\t\n", a.ID, a.type1,
                    l.asset_start[k], l.asset_len[k]);
        json += strf("{\"id\":%u,\"type\":%u,\"type_name\":null,\"offset\":%u,\"length\":%u,"
                     "\"path_id\":%d,\"file\":null}\n",
                     a.ID, a.type1, l.asset_start[k], l.asset_len[k], static_cast<int32_t>(a.ID));
    }
    const Split text = run_split(dir(), {"-l", "bare.bundle"});
    EXPECT_EQ(text.out, tsv);
    EXPECT_EQ(text.err, kBanner);
    EXPECT_EQ(text.status, 0);
    const Split lines = run_split(dir(), {"-l", "-j", "bare.bundle"});
    EXPECT_EQ(lines.out, json);
    EXPECT_EQ(lines.status, 0);
}

// A reference in a JSON dump joins its target through -l -j: the line whose path_id is the
// reference's m_PathID names the target's dump file.
TEST_F(Listing, ReferenceJoinsItsTarget) {
    bb::Bundle b;
    b.formats.entries = {
        {1, bb::node("GameObject", "Base",
                     {bb::string_node("m_Name"), bb::pptr_node("m_Transform", "Transform")})},
        {4, bb::node("Transform", "Base", {bb::pptr_node("m_GameObject", "GameObject")})}};
    b.index.assets = {{.ID = 0x10,
                       .type1 = 1,
                       .value = bb::Bytes().text("Player").zeros(2).le32(0).le32(0xBC9A5185)},
                      {.ID = 0xBC9A5185, .type1 = 4, .value = bb::Bytes().le32(0).le32(0x10)}};
    put("j.bundle", bb::build(b));
    const e2e::Result x = e2e::run(dir(), {"-x", "-j", "j.bundle"});
    ASSERT_EQ(x.status, 0) << x.out << x.err;
    const Split listing = run_split(dir(), {"-l", "-j", "j.bundle"});
    ASSERT_EQ(listing.status, 0);

    const nlohmann::json object =
        nlohmann::json::parse(e2e::read_file(dir() / "j" / "00000010_GameObject.json"));
    const nlohmann::json reference = object.at("m_Transform");
    EXPECT_EQ(reference.at("m_PathID"), -1130737275);
    std::istringstream in(listing.out);
    std::vector<nlohmann::json> targets;
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json entry = nlohmann::json::parse(line);
        if (entry.at("path_id") == reference.at("m_PathID")) targets.push_back(entry);
    }
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].at("id"), 3164230021u);
    const fs::path target = dir() / "j" / (targets[0].at("file").get<std::string>() + ".json");
    ASSERT_TRUE(fs::exists(target)) << target;
    // And back: the target's own reference names the object's line.
    EXPECT_EQ(nlohmann::json::parse(e2e::read_file(target)).at("m_GameObject").at("m_PathID"), 16);

    // The manifest's entries join the same way, and a rebuild reads past them.
    const nlohmann::json manifest =
        nlohmann::json::parse(e2e::read_file(dir() / "j" / "manifest.json"));
    const nlohmann::json &index = manifest.at("index");
    ASSERT_EQ(index.size(), 2u);
    EXPECT_EQ(index[1].at("path_id"), reference.at("m_PathID"));
    EXPECT_EQ(index[1].at("file"), targets[0].at("file"));
    EXPECT_EQ(index[0].at("path_id"), 16);
    EXPECT_EQ(index[0].at("file"), "00000010_GameObject");
    const e2e::Result p = e2e::run(dir(), {"-p", "j"});
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    EXPECT_EQ(e2e::read_file(dir() / "j.0.bundle"), e2e::read_file(dir() / "j.bundle"));
}

} // namespace
