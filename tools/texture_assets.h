// Texture and text assets for tests: their type trees and values, made from pictures.
//
// The packed formats are packed here by a few lines of their own (not through the export
// library's format table), so that tests compare the library with an independent writer; BC1,
// BC3 and ETC1 are encoded by libsquish and libetc1 directly. Stored rows begin at the bottom of
// the picture, as in the files.
#pragma once

#include "asset_values.h"
#include "bundle_builder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bb {

// An 8-bit RGBA picture, top row first, 4 bytes a pixel.
struct RgbaPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};

// The format codes the fixtures can write.
inline constexpr int32_t kAlpha8 = 1, kARGB4444 = 2, kRGB24 = 3, kRGBA32 = 4, kARGB32 = 5,
                         kRGB565 = 7, kBC1 = 10, kBC3 = 12, kRGBA4444 = 13, kBGRA32 = 14,
                         kETC1 = 34;

// The bytes of one image of `picture` in `format`: the full-size level, bottom row first, and with
// `mipmap` every smaller level down to 1x1 (each a 2x2 mean of the one before). Throws
// std::invalid_argument for a code it cannot write.
std::vector<uint8_t> texture_image_bytes(int32_t format, const RgbaPicture &picture, bool mipmap);

// The Texture2D type tree: m_Name, m_Width, m_Height, m_CompleteImageSize, m_TextureFormat,
// m_MipMap, m_IsReadable, m_ReadAllowed (aligned after), m_ImageCount, m_TextureDimension,
// m_TextureSettings {m_FilterMode, m_Aniso, m_MipBias, m_WrapMode}, m_LightmapFormat,
// m_ColorSpace, `image data`. Node sizes and indices are filled in as files have them.
Node texture2d_type();

struct TextureAsset {
    std::string name = "texture";
    int32_t format = kRGBA32;
    bool mipmap = false;
    std::vector<RgbaPicture> images; // all of one size; their bytes follow one another
    // Written instead of the values that follow from the images, to make a texture lie.
    std::optional<int32_t> width{}, height{}, complete_image_size{}, image_count{};
    std::optional<std::string> image_data{}; // the blob's bytes
    int32_t filter_mode = 1, aniso = 1, wrap_mode = 0;
    float mip_bias = 0.0f;
    int32_t texture_dimension = 2, lightmap_format = 0, color_space = 1;
    bool is_readable = false, read_allowed = true;
};

// The value of a Texture2D asset under `texture2d_type()`, and its bytes.
Value texture2d_value(const TextureAsset &texture);
Bytes texture2d_bytes(const TextureAsset &texture);

// Fills in a tree's node sizes as files have them (a basic type's width, -1 for anything of
// variable size) and its indices in pre-order, from `index` on; gives the node's size.
uint32_t fill_sizes(Node &n, uint32_t &index);

// The TextAsset type tree (m_Name, m_Script, m_PathName, all strings), a value and its bytes.
Node text_asset_type();
Value text_asset_value(const std::string &name, const std::string &script,
                       const std::string &path_name);
Bytes text_asset_bytes(const std::string &name, const std::string &script,
                       const std::string &path_name);

// A picture of 4x4 blocks whose colours every format stores exactly (each channel 0 or 255),
// different in every block row and column, so that a picture turned over or mirrored differs.
RgbaPicture blocks(uint32_t width, uint32_t height, bool alpha);

} // namespace bb
