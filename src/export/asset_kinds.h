// The assets that -e writes as the file that one of their members holds, one row a kind: the type
// whose assets they are, the member, how the file's extension is chosen, and how an edited file
// goes back with -p. The exporter and the rebuild both look kinds up here, so that the next kind
// is one more row.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// What becomes of an asset whose member is empty.
enum class EmptyMember : unsigned char {
    File,   // an empty file all the same (a text)
    Silent, // no file and no message: an empty member is usual (a bitmap font)
    Warn    // no file, and a message saying so (a sound streamed from a file beside the bundle)
};

// How an edited file goes back.
enum class KindBack : unsigned char {
    MemberBytes // its bytes become the member's, however many they are
};

struct AssetKind {
    std::string_view type;   // the root's type name
    std::string_view member; // the root's member that holds the file: a text or a list of bytes
    // The extension (without the dot) for a file that begins with `head` (at most kKindHeadBytes
    // of it), of an asset named `name`; "" when the content is of no kind known here.
    std::string (*extension)(std::string_view head, std::string_view name);
    EmptyMember empty;
    KindBack back;
};

// The bytes at the head of a file that extensions are chosen by (a tracker module's signature lies
// at 1080).
inline constexpr size_t kKindHeadBytes = 1084;

// The row of the type named `type`, or null.
const AssetKind *asset_kind(std::string_view type);
