// The channel table and the readers of vertex values.
#include "export/mesh_vertices.h"

#include <bit>
#include <cstring>

namespace mesh_export {

namespace {

// One row per channel, in m_Channels order. These are the forms measured in real meshes (all
// float32, colour as four bytes) plus their float16 counterparts.
constexpr ChannelRule kChannelRules[kChannelCount] = {
    {"position", 3, false},
    {"normal", 3, false},
    {"colour", 4, true},
    {"texture coordinates 0", 2, false},
    {"texture coordinates 1", 2, false},
    {"tangent", 4, false},
};

uint32_t read_le16(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8;
}

uint32_t read_le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

const ChannelRule &channel_rule(uint32_t channel) {
    return kChannelRules[channel];
}

const char *format_name(uint32_t format) {
    switch (format) {
    case kFloat32:
        return "float32";
    case kFloat16:
        return "float16";
    case kByte:
        return "byte";
    default:
        return nullptr;
    }
}

bool channel_form_known(uint32_t channel, const ChannelInfo &info) {
    const ChannelRule &rule = kChannelRules[channel];
    if (info.format == kFloat32 || info.format == kFloat16)
        return info.dimension == rule.float_dimension;
    return info.format == kByte && rule.byte_color && info.dimension == 1;
}

uint32_t channel_size(const ChannelInfo &info) {
    if (info.format == kByte) return 4;
    return info.dimension * (info.format == kFloat16 ? 2 : 4);
}

float half_to_float(uint16_t half) {
    const uint32_t sign = uint32_t{half & 0x8000u} << 16;
    const uint32_t exponent = (half >> 10) & 0x1F;
    uint32_t mantissa = half & 0x3FFu;
    if (exponent == 0x1F) // infinity or NaN, the payload kept
        return std::bit_cast<float>(sign | 0x7F800000u | mantissa << 13);
    if (exponent != 0) return std::bit_cast<float>(sign | (exponent + 112) << 23 | mantissa << 13);
    if (mantissa == 0) return std::bit_cast<float>(sign);
    // Subnormal: shift the mantissa up until its leading 1 becomes the implicit bit.
    uint32_t e = 113;
    while ((mantissa & 0x400u) == 0) {
        mantissa <<= 1;
        --e;
    }
    return std::bit_cast<float>(sign | e << 23 | (mantissa & 0x3FFu) << 13);
}

void read_floats(const uint8_t *p, uint32_t format, uint32_t dimension, float *out) {
    for (uint32_t i = 0; i < dimension; ++i)
        out[i] = format == kFloat16 ? half_to_float(static_cast<uint16_t>(read_le16(p + 2 * i)))
                                    : std::bit_cast<float>(read_le32(p + 4 * i));
}

} // namespace mesh_export
