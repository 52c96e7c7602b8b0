// Where each level of each image lies in a texture's `image data`, worked out from the asset's
// members alone, before anything is allocated: a texture whose sizes do not add up is refused
// here, so that nothing later trusts a declared dimension.
#pragma once

#include "export/texture_formats.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace texture {

// The members of a texture asset that say how its bytes lie, as read (signed, unchecked).
struct TextureFields {
    int64_t format_code = 0;         // m_TextureFormat
    int64_t width = 0;               // m_Width
    int64_t height = 0;              // m_Height
    bool mipmap = false;             // m_MipMap
    int64_t image_count = 0;         // m_ImageCount
    int64_t complete_image_size = 0; // m_CompleteImageSize: bytes of one image, all its levels
    uint64_t data_size = 0;          // bytes of the `image data` blob
};

// The layout members as an asset or a document has them; those it lacks are empty.
struct TextureMembers {
    std::optional<int64_t> format_code, width, height, mipmap, image_count, complete_image_size;
    std::optional<uint64_t> data_size; // bytes of the `image data` blob
};

// The fields of a texture with those members, or nothing when it lacks m_TextureFormat, m_Width,
// m_Height or its image data. Where missing, m_MipMap is false, m_ImageCount 1 and
// m_CompleteImageSize the data's size.
std::optional<TextureFields> texture_fields(const TextureMembers &m);
// "m_TextureFormat 4, m_Width 16, ..., image data 1024 bytes": the members that it has.
std::string texture_members_text(const TextureMembers &m);

// One mip level of one image; `offset` counts from the image's first byte.
struct Level {
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// A 2^31-1 side halves to 1 in 31 steps: 31 levels at most.
inline constexpr uint32_t kMaxLevels = 32;

struct TextureLayout {
    const Format *format = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t image_count = 0;
    uint64_t image_size = 0; // bytes of one image, all levels; image k begins at k * image_size
    uint32_t level_count = 0;
    std::array<Level, kMaxLevels>
        levels{}; // the first level_count are used; levels[0] is full size
};

enum class LayoutOutcome {
    Ready,           // `layout` holds the texture's layout
    NothingToExport, // a texture without pixels (0x0 and no data): not an error
    Refused,         // `message` says why
};

struct LayoutResult {
    LayoutOutcome outcome = LayoutOutcome::Refused;
    TextureLayout layout;
    std::string message; // why it was refused, or why there is nothing to export
};

// Level sizes: ceil(width / block) * ceil(height / block) * bytes a block (for packed formats a
// block is one pixel). With mips, each level halves the one before (at least 1 pixel, hence at
// least one block) down to 1x1. All arithmetic is 64-bit and checked against the data's size
// before multiplying, so a small asset declaring a huge picture costs nothing.
LayoutResult plan_texture_layout(const TextureFields &fields);

} // namespace texture
