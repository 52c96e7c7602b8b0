// -e with sounds, fonts, shaders and movies: each written as the file its member holds, named by
// what its bytes show, and accepted by readers that this program did not write (oggdec, sox's
// soxi, fontTools); -p puts edited files back into their members, keeps untouched ones byte for
// byte, and refuses a file edited along with its member. The Ogg, WAV and TrueType files are made
// at test time by the same packages; a test whose tool is missing is skipped.
#include "e2e.h"
#include "kind_assets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::kBanner;
using e2e::list_dir;
using e2e::read_file;
using Json = nlohmann::ordered_json;

// The tools, as CMake found them ("" when not).
const std::string kSox = VORKELIN_SOX, kSoxi = VORKELIN_SOXI, kOggenc = VORKELIN_OGGENC,
                  kOggdec = VORKELIN_OGGDEC, kFontPython = VORKELIN_FONT_PYTHON,
                  kFontTool = VORKELIN_FONT_TOOL;

// Runs a shell command; gives its exit status and standard output.
struct Shell {
    int status = -1;
    std::string out;
};
Shell shell(const std::string &command) {
    Shell r;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string q(const fs::path &p) {
    return "'" + p.string() + "'";
}

void write_bytes(const fs::path &p, const std::string &bytes) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << bytes;
}

// Real files of each kind, made once by the packaged tools: two of each, for edits.
struct Made {
    std::string ogg[2], wav[2], ttf[2];
    std::string missing; // the tools not found, for the skip message
};
const Made &made() {
    static const Made m = [] {
        Made m;
        if (kSox.empty()) m.missing += " sox (apt-get install sox)";
        if (kOggenc.empty() || kOggdec.empty()) m.missing += " oggenc/oggdec (vorbis-tools)";
        if (kSoxi.empty()) m.missing += " soxi (sox)";
        if (kFontPython.empty()) m.missing += " python3 with fontTools (python3-fonttools)";
        if (!m.missing.empty()) return m;
        const e2e::TempDir d;
        const fs::path p = d.path();
        for (int k = 0; k < 2; ++k) {
            const std::string n = std::to_string(k);
            const std::string tone = k == 0 ? "0.2 sine 440" : "0.5 square 220";
            const fs::path wav = p / (n + ".wav"), ogg = p / (n + ".ogg"), ttf = p / (n + ".ttf");
            EXPECT_EQ(shell(kSox + " -n -r 8000 -c 1 -b 16 " + q(wav) + " synth " + tone).status,
                      0);
            EXPECT_EQ(shell(kOggenc + " -Q -o " + q(ogg) + " " + q(wav)).status, 0);
            EXPECT_EQ(shell(kFontPython + " " + kFontTool + " make " + q(ttf) +
                            (k == 0 ? " Kinda" : " Other"))
                          .status,
                      0);
            m.wav[k] = read_file(wav);
            m.ogg[k] = read_file(ogg);
            m.ttf[k] = read_file(ttf);
        }
        return m;
    }();
    return m;
}

constexpr uint32_t kAudio = 83, kFont = 128, kShader = 48, kMovie = 152;

struct Kinds {
    std::string ogg, wav, ttf, shader, movie;
};

// One asset of each kind, and the ones that write no file or a .bin.
bb::Bundle kinds_bundle(const Kinds &k) {
    bb::Bundle b;
    b.formats.entries.push_back({.typ = kAudio, .root = bb::audio_clip_type()});
    b.formats.entries.push_back({.typ = kFont, .root = bb::font_type()});
    b.formats.entries.push_back({.typ = kShader, .root = bb::shader_type()});
    b.formats.entries.push_back({.typ = kMovie, .root = bb::movie_texture_type()});
    auto add = [&](uint32_t id, uint32_t typ, bb::Bytes value) {
        b.index.assets.push_back({.ID = id, .type1 = typ, .type2 = typ, .value = std::move(value)});
    };
    add(0x10, kAudio, bb::audio_clip_bytes({.name = "theme", .type = 14, .data = k.ogg}));
    add(0x11, kAudio, bb::audio_clip_bytes({.name = "hit", .type = 20, .data = k.wav}));
    add(0x12, kFont, bb::font_bytes("Kinda", k.ttf));
    add(0x13, kFont, bb::font_bytes("pixels", "")); // a bitmap font: no file
    add(0x14, kShader, bb::shader_bytes("Custom/Glow", k.shader));
    add(0x15, kMovie, bb::movie_texture_bytes("intro", k.movie));
    add(0x16, kAudio, bb::audio_clip_bytes({.name = "music", .stream = 2, .data = ""}));
    add(0x17, kAudio, bb::audio_clip_bytes({.name = "odd", .data = std::string("\0\1zz", 4)}));
    return b;
}

const std::string kShaderText =
    "Shader \"Custom/Glow\" {\n Properties {\n  _MainTex (\"Base (RGB)\", "
    "2D) = \"white\" {}\n }\n SubShader { Pass { } }\n}\n";

// An Ogg file stands in for a movie: no packaged tool here writes Theora, and the export only
// looks at the container's first bytes.
Kinds real_kinds() {
    const Made &m = made();
    return {m.ogg[0], m.wav[0], m.ttf[0], kShaderText, m.ogg[1]};
}

class ExportKinds : public e2e::Test {
  protected:
    void SetUp() override {
        if (!made().missing.empty()) GTEST_SKIP() << "not found:" << made().missing;
    }
    fs::path in(const std::string &d, const std::string &name) const { return dir() / d / name; }
};

TEST_F(ExportKinds, EachKindAsTheFileItsMemberHoldsAndReadersAcceptThem) {
    const Kinds k = real_kinds();
    put("b.bundle", bb::build(kinds_bundle(k)));
    const e2e::Result r = run({"-x", "-e", "b.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    const struct {
        const char *file;
        std::string bytes;
    } files[] = {
        {"00000010_AudioClip.ogg", k.ogg},
        {"00000011_AudioClip.wav", k.wav},
        {"00000012_Font.ttf", k.ttf},
        {"00000014_Shader.shader", k.shader},
        {"00000015_MovieTexture.ogv", k.movie},
        {"00000017_AudioClip.bin", std::string("\0\1zz", 4)},
    };
    for (const auto &f : files)
        EXPECT_TRUE(read_file(in("b", f.file)) == f.bytes) << f.file;
    // Nothing else: the dumps and those files alone (the bitmap font and the streamed clip have
    // none).
    std::vector<std::string> names = list_dir(dir() / "b");
    std::erase_if(names, [](const std::string &n) { return n.find('.') == std::string::npos; });
    EXPECT_EQ(names,
              (std::vector<std::string>{"00000010_AudioClip.ogg", "00000011_AudioClip.wav",
                                        "00000012_Font.ttf", "00000014_Shader.shader",
                                        "00000015_MovieTexture.ogv", "00000017_AudioClip.bin"}));
    // One message each for the clip with no sound and the clip of unknown content, none for the
    // bitmap font.
    EXPECT_NE(
        r.out.find("Warning:00000016_AudioClip not exported: its m_AudioData is empty (m_Stream "
                   "2: it streams from a file beside the bundle, which is not read)\n"),
        std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Warning:00000017_AudioClip: its m_AudioData holds no kind of file known "
                         "here: written as 00000017_AudioClip.bin\n"),
              std::string::npos)
        << r.out;
    size_t warnings = 0;
    for (size_t at = 0; (at = r.out.find("Warning:", at)) != std::string::npos; ++at)
        ++warnings;
    EXPECT_EQ(warnings, 2u) << r.out;

    // The readers: oggdec decodes the sound (0.2 s at 8000 Hz), soxi reads the WAV's header and
    // fontTools parses every table of the font.
    const fs::path decoded = dir() / "decoded.wav";
    EXPECT_EQ(
        shell(kOggdec + " -Q -o " + q(decoded) + " " + q(in("b", "00000010_AudioClip.ogg"))).status,
        0);
    EXPECT_EQ(shell(kSoxi + " -s " + q(decoded)).out, "1600\n");
    EXPECT_EQ(shell(kSoxi + " -r " + q(in("b", "00000011_AudioClip.wav"))).out, "8000\n");
    EXPECT_EQ(shell(kSoxi + " -s " + q(in("b", "00000011_AudioClip.wav"))).out, "1600\n");
    EXPECT_EQ(
        shell(kFontPython + " " + kFontTool + " check " + q(in("b", "00000012_Font.ttf"))).out,
        "Kinda\n");

    // Without -e: the same dumps, byte for byte, and no other file.
    fs::copy_file(dir() / "b.bundle", dir() / "c.bundle");
    ASSERT_EQ(run({"-x", "c.bundle"}).status, 0);
    std::vector<std::string> dumps = list_dir(dir() / "b");
    std::erase_if(dumps, [](const std::string &n) { return n.find('.') != std::string::npos; });
    EXPECT_EQ(list_dir(dir() / "c"), dumps);
    for (const std::string &n : dumps)
        EXPECT_EQ(read_file(in("c", n)), read_file(in("b", n))) << n;
}

// Extensions by content, as the table of kinds chooses them; bytes the same whatever the kind.
TEST(ExportKindsByContent, ExtensionsFollowTheFilesMagicBytes) {
    struct Case {
        uint32_t typ;
        std::string bytes;
        const char *ext;
    };
    const std::string zeros44(44, '\0'), zeros1080(1080, '\0');
    const Case cases[] = {
        {kAudio, "ID3\x03\0\0\0\0\0\0", "mp3"},
        {kAudio, "\xFF\xFB\x90\x64", "mp3"},
        {kAudio, "\xFF\xF1\x50\x80", "bin"}, // AAC in ADTS, not MP3
        {kAudio, "Extended Module: song", "xm"},
        {kAudio, "IMPMsong", "it"},
        {kAudio, zeros44 + "SCRM", "s3m"},
        {kAudio, zeros1080 + "M.K.", "mod"},
        {kAudio, zeros1080 + "8CHN", "mod"},
        {kAudio, std::string("FORM\0\0\0\4AIFF", 12), "aif"},
        {kAudio, std::string("FORM\0\0\0\4AIFC", 12), "aif"},
        {kAudio, std::string("RIFF\0\0\0\4AVI ", 12), "bin"},
        {kFont, "OTTO\0\x09", "otf"},
        {kFont, "ttcf\0\1\0\0", "ttc"},
        {kFont, "true\0\1", "ttf"},
        {kFont, "wOFF\0\1\0\0", "bin"},
        {kMovie, "\x1A\x45\xDF\xA3", "bin"},
        {kShader, "", "shader"},
    };
    bb::Bundle b = kinds_bundle({});
    b.index.assets.clear();
    uint32_t id = 0x20;
    for (const Case &c : cases) {
        bb::Bytes value = c.typ == kAudio   ? bb::audio_clip_bytes({.data = c.bytes})
                          : c.typ == kFont  ? bb::font_bytes("f", c.bytes)
                          : c.typ == kMovie ? bb::movie_texture_bytes("m", c.bytes)
                                            : bb::shader_bytes("s", c.bytes);
        b.index.assets.push_back({.ID = id++, .type1 = c.typ, .type2 = c.typ, .value = value});
    }
    const e2e::TempDir d;
    bb::write_file(d.path() / "b.bundle", bb::build(b));
    const e2e::Result r = e2e::run(d.path(), {"-x", "-e", "b.bundle"});
    ASSERT_EQ(r.status, 0) << r.out;
    id = 0x20;
    for (const Case &c : cases) {
        const char *type = c.typ == kAudio   ? "AudioClip"
                           : c.typ == kFont  ? "Font"
                           : c.typ == kMovie ? "MovieTexture"
                                             : "Shader";
        const std::string file = e2e::strf("%08X_%s.%s", id++, type, c.ext);
        ASSERT_TRUE(fs::exists(d.path() / "b" / file)) << file;
        EXPECT_TRUE(read_file(d.path() / "b" / file) == c.bytes) << file;
        const bool said =
            r.out.find(file.substr(0, file.find('.')) + ": its ") != std::string::npos;
        EXPECT_EQ(said, std::string(c.ext) == "bin") << file;
    }
}

// A member whose count claims more bytes than its asset has, or a negative count: the walk of
// the dump stops there, before any export, and says so in one line; with -k the asset's bytes are
// saved, no file of its kind is written, and the assets after it are exported as ever.
TEST(ExportKindsByContent, MembersLongerThanTheirAssetGiveOneWarningAndNoFile) {
    struct Case {
        const char *what;
        uint32_t typ;
        uint32_t count;      // written over the member's count
        std::string message; // what the walk says
    };
    const std::string overrun = "ERROR:Data not successfull read";
    const Case cases[] = {
        {"a sound longer than its asset", kAudio, 0x1000, overrun},
        {"a sound of a negative length", kAudio, 0x80000000u, overrun},
        {"a font of a huge length", kFont, 0x7FFFFFFFu, overrun},
        {"a movie longer than its asset", kMovie, 9, overrun},
        {"a shader of a negative length", kShader, 0xFFFFFFFFu, e2e::kZeroAlloc},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string data = "OggS\0\2xyz"; // 8 bytes
        bb::Bytes bad = c.typ == kAudio   ? bb::audio_clip_bytes({.name = "n", .data = data})
                        : c.typ == kFont  ? bb::font_bytes("n", data)
                        : c.typ == kMovie ? bb::movie_texture_bytes("n", data)
                                          : bb::shader_bytes("n", data);
        // The member's count: the one before its 8 bytes.
        std::vector<uint8_t> &v = bad.vec();
        const auto at = std::search(v.begin(), v.end(), data.begin(), data.end()) - v.begin() - 4;
        for (int k = 0; k < 4; ++k)
            v[static_cast<size_t>(at + k)] = static_cast<uint8_t>(c.count >> (8 * k));
        bb::Bundle b = kinds_bundle({});
        b.index.assets = {{.ID = 0x10, .type1 = c.typ, .type2 = c.typ, .value = bad},
                          {.ID = 0x11,
                           .type1 = kShader,
                           .type2 = kShader,
                           .value = bb::shader_bytes("after", "Shader {}")}};
        const e2e::TempDir d;
        bb::write_file(d.path() / "b.bundle", bb::build(b));
        const e2e::Result r = e2e::run(d.path(), {"-x", "-e", "-k", "b.bundle"});
        std::vector<std::string> files = list_dir(d.path() / "b");
        std::erase_if(files, [](const std::string &n) { return n.find('.') == std::string::npos; });
        EXPECT_EQ(files,
                  (std::vector<std::string>{"00000010.entry0.asset", "00000011_Shader.shader"}))
            << r.out;
        EXPECT_EQ(read_file(d.path() / "b" / "00000011_Shader.shader"), "Shader {}");
        const size_t from = r.out.find('\n', r.out.find("Extracting 0x00000010")) + 1;
        const std::string between = r.out.substr(from, r.out.find("Extracting 0x00000011") - from);
        EXPECT_EQ(between.rfind(c.message, 0), 0u) << r.out;
        EXPECT_EQ(between.find(c.message, 1), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Warning:"), std::string::npos) << r.out;
    }
}

class ExportKindsBack : public ExportKinds {
  protected:
    Json doc(const std::string &name) const { return Json::parse(read_file(in("b", name))); }
    void put_doc(const std::string &name, const Json &j) { write_bytes(in("b", name), j.dump()); }
};

TEST_F(ExportKindsBack, UntouchedFilesGiveTheBundleBackByteForByte) {
    const std::vector<uint8_t> original = bb::build(kinds_bundle(real_kinds()));
    put("b.bundle", original);
    ASSERT_EQ(run({"-x", "-j", "-e", "b.bundle"}).status, 0);
    const e2e::Result p = run({"-p", "b"});
    ASSERT_EQ(p.out, kBanner + "Rebuilt b.0.bundle\n");
    EXPECT_TRUE(read_file(dir() / "b.0.bundle") == std::string(original.begin(), original.end()));
}

TEST_F(ExportKindsBack, EditedFilesGoBackIntoTheirMembers) {
    const Made &m = made();
    put("b.bundle", bb::build(kinds_bundle(real_kinds())));
    ASSERT_EQ(run({"-x", "-j", "-e", "b.bundle"}).status, 0);
    // Each replaced by a file of another length: the members after them move.
    const struct {
        const char *file;
        std::string bytes;
    } edits[] = {
        {"00000010_AudioClip.ogg", m.ogg[1]},
        {"00000011_AudioClip.wav", m.wav[1]},
        {"00000012_Font.ttf", m.ttf[1]},
        {"00000014_Shader.shader", "Shader \"Custom/Glow\" { }\n"},
        {"00000015_MovieTexture.ogv", m.ogg[0]},
    };
    for (const auto &e : edits)
        write_bytes(in("b", e.file), e.bytes);
    const e2e::Result p = run({"-p", "b"});
    ASSERT_EQ(p.out, kBanner + "Rebuilt b.0.bundle\n");
    ASSERT_EQ(run({"-x", "-j", "-e", "b.0.bundle"}).status, 0);
    for (const auto &e : edits)
        EXPECT_TRUE(read_file(in("b.0", e.file)) == e.bytes) << e.file;
    // The other members as they were.
    for (const char *name : {"00000010_AudioClip.json", "00000012_Font.json",
                             "00000014_Shader.json", "00000015_MovieTexture.json"}) {
        Json before = doc(name), after = Json::parse(read_file(in("b.0", name)));
        for (const char *member : {"m_AudioData", "m_FontData", "m_Script", "m_MovieData"}) {
            before.erase(member);
            after.erase(member);
        }
        EXPECT_EQ(after, before) << name;
    }
    for (const char *name : {"00000013_Font.json", "00000016_AudioClip.json",
                             "00000017_AudioClip.json", "00000017_AudioClip.bin"})
        EXPECT_EQ(read_file(in("b.0", name)), read_file(in("b", name))) << name;
    // The readers take the new files.
    EXPECT_EQ(shell(kOggdec + " -Q -o /dev/null " + q(in("b.0", "00000010_AudioClip.ogg"))).status,
              0);
    EXPECT_EQ(shell(kSoxi + " -s " + q(in("b.0", "00000011_AudioClip.wav"))).out, "4000\n");
    EXPECT_EQ(
        shell(kFontPython + " " + kFontTool + " check " + q(in("b.0", "00000012_Font.ttf"))).out,
        "Other\n");
}

TEST_F(ExportKindsBack, AFileEditedAlongWithItsMemberIsRefused) {
    put("b.bundle", bb::build(kinds_bundle(real_kinds())));
    const struct {
        const char *file, *document, *member;
        std::function<void(Json &)> edit;
    } cases[] = {
        {"00000010_AudioClip.ogg", "00000010_AudioClip.json", "m_AudioData",
         [](Json &d) { d["m_AudioData"][0] = 1; }},
        {"00000012_Font.ttf", "00000012_Font.json", "m_FontData",
         [](Json &d) { d["m_FontData"] = "x"; }},
        {"00000014_Shader.shader", "00000014_Shader.json", "m_Script",
         [](Json &d) { d["m_Script"] = "Shader \"x\" {}"; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(dir() / "b");
        ASSERT_EQ(run({"-x", "-j", "-e", "b.bundle"}).status, 0);
        write_bytes(in("b", c.file), "edited");
        Json d = doc(c.document);
        c.edit(d);
        put_doc(c.document, d);
        const e2e::Result r = run({"-p", "b"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, kBanner + "ERROR:b/" + c.file + ": both this file and " + c.member +
                             " in " + c.document + " were edited\n");
        EXPECT_EQ(list_dir(dir()), (std::vector<std::string>{"b", "b.bundle"}));
    }
}

} // namespace
