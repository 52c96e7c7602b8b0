// Texture2D and TextAsset fixtures.
#include "texture_assets.h"

#include <android/ETC1/etc1.h>
#include <squish.h>

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace bb {

namespace {

// A value scaled to n bits, rounded to the nearest.
uint32_t to_bits(uint8_t v, uint32_t bits) {
    // The largest n-bit value, 31 for 5 bits; 0 maps to 0 and 255 maps to this maximum.
    const uint32_t max = (1u << bits) - 1;
    // 127 is half of 255 rounded down, which turns the truncating division into rounding: 128 in 5
    // bits gives (3968 + 127) / 255 = 16, where plain division would give 15.
    return (v * max + 127) / 255;
}

// One pixel (R, G, B, A) in a packed format, its bytes as the files hold them.
void pack_pixel(int32_t format, const uint8_t *p, std::vector<uint8_t> &out) {
    const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
    // The 16-bit formats are built as one word and written low byte first, whatever the host's
    // byte order.
    auto le16 = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    };
    switch (format) {
    case kAlpha8:
        out.push_back(a);
        break;
    case kARGB4444:
        // The first channel in the name takes the highest bits of the word, so opaque red is
        // 0xFF00 and is stored as 00 FF. The formats with whole bytes per channel below are
        // instead written in the order of their names.
        le16(to_bits(a, 4) << 12 | to_bits(r, 4) << 8 | to_bits(g, 4) << 4 | to_bits(b, 4));
        break;
    case kRGB24:
        out.insert(out.end(), {r, g, b});
        break;
    case kRGBA32:
        out.insert(out.end(), {r, g, b, a});
        break;
    case kARGB32:
        out.insert(out.end(), {a, r, g, b});
        break;
    case kRGB565:
        // Green has 6 bits, so red starts at bit 11: pure red is 31 << 11 = 0xF800, stored as 00
        // F8.
        le16(to_bits(r, 5) << 11 | to_bits(g, 6) << 5 | to_bits(b, 5));
        break;
    case kRGBA4444:
        le16(to_bits(r, 4) << 12 | to_bits(g, 4) << 8 | to_bits(b, 4) << 4 | to_bits(a, 4));
        break;
    case kBGRA32:
        out.insert(out.end(), {b, g, r, a});
        break;
    default:
        throw std::invalid_argument("no packed format " + std::to_string(format));
    }
}

// The picture with its rows in stored order: bottom row first.
std::vector<uint8_t> bottom_up(const RgbaPicture &p) {
    std::vector<uint8_t> rows(p.rgba.size());
    const size_t row = size_t{p.width} * 4;
    for (uint32_t y = 0; y < p.height; ++y)
        std::copy_n(&p.rgba[y * row], row, &rows[(p.height - 1 - y) * row]);
    return rows;
}

// Encodes a single mip level. The rows are turned over before encoding because the block formats
// pack 4x4 pixels together, and finished blocks could not be turned over by moving whole rows of
// bytes.
std::vector<uint8_t> level_bytes(int32_t format, const RgbaPicture &p) {
    const std::vector<uint8_t> rows = bottom_up(p);
    std::vector<uint8_t> out;
    if (format == kBC1 || format == kBC3) {
        const int flags = format == kBC1 ? squish::kDxt1 : squish::kDxt5;
        // The size counts whole 4x4 blocks, 8 bytes each for DXT1 and 16 for DXT5, so a 1x1 or 2x2
        // mip level still takes a full block.
        out.resize(squish::GetStorageRequirements(p.width, p.height, flags));
        squish::CompressImage(rows.data(), p.width, p.height, out.data(), flags);
    } else if (format == kETC1) {
        // ETC1 has no alpha, so the encoder gets tightly packed RGB: 3 bytes a pixel and a stride
        // of width * 3.
        std::vector<uint8_t> rgb(size_t{p.width} * p.height * 3);
        for (size_t i = 0; i < size_t{p.width} * p.height; ++i)
            std::copy_n(&rows[i * 4], 3, &rgb[i * 3]);
        out.resize(etc1_get_encoded_data_size(p.width, p.height));
        if (etc1_encode_image(rgb.data(), p.width, p.height, 3, p.width * 3, out.data()) != 0)
            throw std::invalid_argument("libetc1 refused the picture");
    } else {
        for (size_t i = 0; i < size_t{p.width} * p.height; ++i)
            pack_pixel(format, &rows[i * 4], out);
    }
    return out;
}

// The next mip level: each pixel the mean of the 2x2 pixels at twice its place (clamped at the
// picture's edge).
RgbaPicture half(const RgbaPicture &p) {
    // Neither side falls below 1, so a 4x1 picture becomes 2x1 and then 1x1.
    RgbaPicture h{std::max(1u, p.width / 2), std::max(1u, p.height / 2), {}};
    h.rgba.resize(size_t{h.width} * h.height * 4);
    for (uint32_t y = 0; y < h.height; ++y)
        for (uint32_t x = 0; x < h.width; ++x)
            for (uint32_t c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (uint32_t dy = 0; dy < 2; ++dy)
                    for (uint32_t dx = 0; dx < 2; ++dx) {
                        // The clamp acts when a side is already 1: for a 4x1 picture both values
                        // of dy read row 0, so each pixel counts twice and the divisor of 4 still
                        // holds.
                        const uint32_t sx = std::min(2 * x + dx, p.width - 1);
                        const uint32_t sy = std::min(2 * y + dy, p.height - 1);
                        sum += p.rgba[(size_t{sy} * p.width + sx) * 4 + c];
                    }
                // Adding 2 rounds to the nearest, and the result fits a byte: four times 255 gives
                // 1022 / 4 = 255.
                h.rgba[(size_t{y} * h.width + x) * 4 + c] = static_cast<uint8_t>((sum + 2) / 4);
            }
    return h;
}

Value basic(uint64_t bits) {
    Value v;
    v.bits = bits;
    return v;
}
Value bytes(std::string b) {
    Value v;
    v.bytes = std::move(b);
    return v;
}
Value structure(std::vector<Value> items) {
    Value v;
    v.items = std::move(items);
    return v;
}
// A string node's value: a structure around its text.
Value text(const std::string &s) {
    return structure({bytes(s)});
}

} // namespace

// Sizes as files have them: a basic type's width, -1 for anything of variable size; indices in
// pre-order.
uint32_t fill_sizes(Node &n, uint32_t &index) {
    // Taken before the children are visited, which makes the order pre-order; the counter is
    // shared by reference through the whole recursion.
    n.idx = index++;
    uint32_t size = 0;
    bool variable = n.type == "string" || n.type == "Array" || n.type == "TypelessData";
    if (n.children.empty()) {
        size = basic_width(n.type);
    } else {
        for (Node &child : n.children) {
            // Called on its own line, not inside the condition below, so that every child gets its
            // size and index even when the node is already known to be variable.
            const uint32_t s = fill_sizes(child, index);
            // An aligned child makes its parent variable, since the padding after it depends on
            // where it ends. A node's own align flag affects only its parent.
            variable = variable || s == 0xFFFFFFFFu || (child.flags & kAlign) != 0;
            // The sum may wrap once a child's size is 0xFFFFFFFF, but variable is then set and the
            // sum is dropped.
            size += s;
        }
    }
    n.size = variable ? 0xFFFFFFFFu : size;
    return n.size;
}

std::vector<uint8_t> texture_image_bytes(int32_t format, const RgbaPicture &picture, bool mipmap) {
    std::vector<uint8_t> out = level_bytes(format, picture);
    RgbaPicture level = picture;
    // Stops only when both sides are 1: 8x2 is followed by 4x1, 2x1 and 1x1. Each level is made
    // from the uncompressed one before it, so encoding losses do not add up.
    while (mipmap && (level.width > 1 || level.height > 1)) {
        level = half(level);
        const std::vector<uint8_t> bytes = level_bytes(format, level);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

Node texture2d_type() {
    Node root = node("Texture2D", "Base",
                     {string_node("m_Name"), leaf("int", "m_Width"), leaf("int", "m_Height"),
                      leaf("int", "m_CompleteImageSize"), leaf("int", "m_TextureFormat"),
                      leaf("bool", "m_MipMap"), leaf("bool", "m_IsReadable"),
                      leaf("bool", "m_ReadAllowed", kAlign), leaf("int", "m_ImageCount"),
                      leaf("int", "m_TextureDimension"),
                      node("GLTextureSettings", "m_TextureSettings",
                           {leaf("int", "m_FilterMode"), leaf("int", "m_Aniso"),
                            leaf("float", "m_MipBias"), leaf("int", "m_WrapMode")}),
                      leaf("int", "m_LightmapFormat"), leaf("int", "m_ColorSpace"),
                      typeless_node("image data")});
    uint32_t index = 0;
    fill_sizes(root, index);
    return root;
}

// The items follow the order of the children in texture2d_type, so a field added or moved there
// needs the same change here.
Value texture2d_value(const TextureAsset &t) {
    std::string data;
    uint32_t one_image = 0;
    for (const RgbaPicture &picture : t.images) {
        const std::vector<uint8_t> bytes = texture_image_bytes(t.format, picture, t.mipmap);
        // The size of one image with its mip levels, not the total: two 4x4 RGBA32 images without
        // mipmaps give 64 here and 128 bytes of data. It stays 0 without images.
        one_image = static_cast<uint32_t>(bytes.size());
        data.append(bytes.begin(), bytes.end());
    }
    const uint32_t width = t.images.empty() ? 0 : t.images[0].width;
    const uint32_t height = t.images.empty() ? 0 : t.images[0].height;
    // Passing through uint32_t keeps a negative value within 32 bits: -1 becomes 0xFFFFFFFF and is
    // not sign-extended to 64.
    auto u32 = [](int32_t v) { return static_cast<uint64_t>(static_cast<uint32_t>(v)); };
    Value v;
    v.items = {text(t.name),
               basic(u32(t.width.value_or(static_cast<int32_t>(width)))),
               basic(u32(t.height.value_or(static_cast<int32_t>(height)))),
               basic(u32(t.complete_image_size.value_or(static_cast<int32_t>(one_image)))),
               basic(u32(t.format)),
               basic(t.mipmap ? 1 : 0),
               basic(t.is_readable ? 1 : 0),
               basic(t.read_allowed ? 1 : 0),
               basic(u32(t.image_count.value_or(static_cast<int32_t>(t.images.size())))),
               basic(u32(t.texture_dimension)),
               structure({basic(u32(t.filter_mode)), basic(u32(t.aniso)),
                          basic(std::bit_cast<uint32_t>(t.mip_bias)), basic(u32(t.wrap_mode))}),
               basic(u32(t.lightmap_format)),
               basic(u32(t.color_space)),
               bytes(t.image_data.value_or(data))};
    return v;
}

Bytes texture2d_bytes(const TextureAsset &texture) {
    return encode(texture2d_type(), texture2d_value(texture));
}

Node text_asset_type() {
    Node root = node("TextAsset", "Base",
                     {string_node("m_Name"), string_node("m_Script"), string_node("m_PathName")});
    uint32_t index = 0;
    fill_sizes(root, index);
    return root;
}

Value text_asset_value(const std::string &name, const std::string &script,
                       const std::string &path_name) {
    return structure({text(name), text(script), text(path_name)});
}

Bytes text_asset_bytes(const std::string &name, const std::string &script,
                       const std::string &path_name) {
    return encode(text_asset_type(), text_asset_value(name, script, path_name));
}

RgbaPicture blocks(uint32_t width, uint32_t height, bool alpha) {
    RgbaPicture p{width, height, {}};
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // Numbers the blocks from 1, three to a block row, so the second block row starts at
            // 4. The low three bits of the number choose red, green and blue.
            const uint32_t k = (y / 4) * 3 + (x / 4) + 1;
            // Block 3 sets bits 0 and 1 and is yellow. With alpha, blocks whose number divides by
            // 3 are fully transparent but keep their colour.
            p.rgba.insert(p.rgba.end(),
                          {uint8_t(k & 1 ? 255 : 0), uint8_t(k & 2 ? 255 : 0),
                           uint8_t(k & 4 ? 255 : 0), uint8_t(!alpha || k % 3 ? 255 : 0)});
        }
    return p;
}

} // namespace bb
