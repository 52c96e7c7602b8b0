// The table of the kinds of assets exported as their members' files, and their extensions.
#include "export/asset_kinds.h"

#include <algorithm>
#include <cctype>

namespace {

bool starts(std::string_view head, std::string_view magic, size_t at = 0) {
    return head.size() >= at + magic.size() && head.substr(at, magic.size()) == magic;
}

// Text assets: m_Name's extension when it is a short plain one, else "txt". A JSON extension
// would give the JSON dump's own name: such a file is "<dump>.text.json".
std::string text_extension(std::string_view, std::string_view name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "txt";
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 8) return "txt";
    for (const char ch : ext)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')))
            return "txt";
    std::string lower(ext);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char ch) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    });
    if (lower == "json") return "text." + std::string(ext);
    return std::string(ext);
}

// A four-byte tracker module signature at 1080: "M.K." and its kin, "nCHN", "nnCH".
bool mod_signature(std::string_view head) {
    if (head.size() < 1084) return false;
    const std::string_view s = head.substr(1080, 4);
    for (const std::string_view known : {"M.K.", "M!K!", "M&K!", "FLT4", "FLT8", "CD81", "OKTA"})
        if (s == known) return true;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return (digit(s[0]) && s.substr(1) == "CHN") ||
           (digit(s[0]) && digit(s[1]) && s.substr(2) == "CH");
}

std::string sound_extension(std::string_view head, std::string_view) {
    if (starts(head, "OggS")) return "ogg";
    if (starts(head, "RIFF") && starts(head, "WAVE", 8)) return "wav";
    if (starts(head, "FORM") && (starts(head, "AIFF", 8) || starts(head, "AIFC", 8))) return "aif";
    if (starts(head, "Extended Module: ")) return "xm";
    if (starts(head, "IMPM")) return "it";
    if (starts(head, "SCRM", 44)) return "s3m";
    if (mod_signature(head)) return "mod";
    // An ID3 tag, or an MPEG audio frame's sync with a layer (ADTS's layer 0 is AAC, not MP3).
    if (starts(head, "ID3")) return "mp3";
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF &&
        (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0 &&
        (static_cast<unsigned char>(head[1]) & 0x06) != 0)
        return "mp3";
    return "";
}

std::string font_extension(std::string_view head, std::string_view) {
    if (starts(head, std::string_view("\0\1\0\0", 4)) || starts(head, "true")) return "ttf";
    if (starts(head, "OTTO")) return "otf";
    if (starts(head, "ttcf")) return "ttc";
    return "";
}

std::string shader_extension(std::string_view, std::string_view) {
    return "shader";
}

std::string movie_extension(std::string_view head, std::string_view) {
    return starts(head, "OggS") ? "ogv" : "";
}

constexpr AssetKind kKinds[] = {
    {"TextAsset", "m_Script", text_extension, EmptyMember::File, KindBack::MemberBytes},
    {"Shader", "m_Script", shader_extension, EmptyMember::File, KindBack::MemberBytes},
    {"AudioClip", "m_AudioData", sound_extension, EmptyMember::Warn, KindBack::MemberBytes},
    {"Font", "m_FontData", font_extension, EmptyMember::Silent, KindBack::MemberBytes},
    {"MovieTexture", "m_MovieData", movie_extension, EmptyMember::Warn, KindBack::MemberBytes},
};

} // namespace

const AssetKind *asset_kind(std::string_view type) {
    for (const AssetKind &k : kKinds)
        if (k.type == type) return &k;
    return nullptr;
}
