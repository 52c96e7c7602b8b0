// The layout of a texture's levels and images, checked by arithmetic.
#include "export/texture_layout.h"

#include <algorithm>

#include <limits>

namespace texture {

namespace {

// Turns a texture's declared members into byte offsets that the codecs can index with, or into a
// message saying why not. texture_fields fills in defaults for optional members, and
// plan_texture_layout then range-checks the result, walks the mip chain adding up level sizes, and
// compares the sum with the declared image size and the blob's size. The blob's size bounds every
// product, so the order of the checks matters: each one makes the divisions and casts after it
// valid. No state is kept between calls.
LayoutResult refuse(std::string message) {
    LayoutResult r;
    r.outcome = LayoutOutcome::Refused;
    r.message = std::move(message);
    return r;
}

std::string dimensions(int64_t width, int64_t height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

} // namespace

std::optional<TextureFields> texture_fields(const TextureMembers &m) {
    // Tests presence only; negative or oversized values pass through here and are refused in
    // plan_texture_layout.
    if (!m.format_code || !m.width || !m.height || !m.data_size) return std::nullopt;
    TextureFields fields;
    fields.format_code = *m.format_code;
    fields.width = *m.width;
    fields.height = *m.height;
    fields.mipmap = m.mipmap.value_or(0) != 0;
    fields.image_count = m.image_count.value_or(1);
    // The cap at INT64_MAX keeps the cast from turning a huge unsigned size negative.
    fields.complete_image_size = m.complete_image_size.value_or(
        static_cast<int64_t>(std::min<uint64_t>(*m.data_size, INT64_MAX)));
    fields.data_size = *m.data_size;
    return fields;
}

std::string texture_members_text(const TextureMembers &m) {
    std::string text;
    auto add = [&](const char *name, const std::optional<int64_t> &v) {
        if (!v) return;
        if (!text.empty()) text += ", ";
        text += std::string(name) + " " + std::to_string(*v);
    };
    add("m_TextureFormat", m.format_code);
    add("m_Width", m.width);
    add("m_Height", m.height);
    add("m_MipMap", m.mipmap);
    add("m_ImageCount", m.image_count);
    add("m_CompleteImageSize", m.complete_image_size);
    if (m.data_size) {
        if (!text.empty()) text += ", ";
        text += "image data " + std::to_string(*m.data_size) + " bytes";
    }
    return text;
}

LayoutResult plan_texture_layout(const TextureFields &fields) {
    const int64_t int_max = std::numeric_limits<int32_t>::max();
    if (fields.width < 0 || fields.height < 0 || fields.width > int_max || fields.height > int_max)
        return refuse("texture dimensions " + dimensions(fields.width, fields.height) +
                      " are out of range");
    // Must come before the level loop, which divides by blocks_y. It also precedes the format
    // lookup, so an empty texture with an unknown format code still counts as nothing to export.
    if (fields.width == 0 || fields.height == 0) {
        if (fields.data_size != 0)
            return refuse("a " + dimensions(fields.width, fields.height) + " texture holds " +
                          std::to_string(fields.data_size) + " bytes of image data");
        LayoutResult r;
        r.outcome = LayoutOutcome::NothingToExport;
        r.message = "a " + dimensions(fields.width, fields.height) +
                    " texture without image data: nothing to export";
        return r;
    }
    const Format *format = find_format(fields.format_code);
    if (format == nullptr)
        return refuse("texture format " + std::to_string(fields.format_code) + " is unknown");
    if (fields.image_count < 1 || fields.image_count > int_max)
        return refuse("image count " + std::to_string(fields.image_count) + " is out of range");
    if (fields.complete_image_size < 0)
        return refuse("complete image size " + std::to_string(fields.complete_image_size) +
                      " is negative");

    LayoutResult r;
    TextureLayout &layout = r.layout;
    layout.format = format;
    layout.width = static_cast<uint32_t>(fields.width);
    layout.height = static_cast<uint32_t>(fields.height);
    layout.image_count = static_cast<uint32_t>(fields.image_count);

    // Every level must fit in the data: sizes are compared with it, never multiplied past it.
    const uint64_t limit = fields.data_size;
    const uint64_t block = format->block_size;
    uint64_t w = layout.width, h = layout.height, total = 0;
    for (;;) {
        // Rounds up to whole blocks: a side of 5 with 4-pixel blocks gives (5 + 3) / 4 = 2.
        // Neither count can be 0, because w and h stay at least 1.
        const uint64_t blocks_x = (w + block - 1) / block, blocks_y = (h + block - 1) / block;
        // size = blocks_x * blocks_y * unit_bytes, each step checked against the limit.
        if (blocks_x > limit / blocks_y || blocks_x * blocks_y > limit / format->unit_bytes)
            return refuse("a " + dimensions(w, h) + " " + format->name + " level needs more than " +
                          "the " + std::to_string(limit) + " bytes of image data");
        const uint64_t size = blocks_x * blocks_y * format->unit_bytes;
        // total never exceeds limit, so the subtraction cannot wrap, whereas total + size might.
        if (size > limit - total)
            return refuse("the levels of a " + dimensions(fields.width, fields.height) + " " +
                          format->name + " texture need more than the " + std::to_string(limit) +
                          " bytes of image data");
        layout.levels[layout.level_count++] = {static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                               total, size};
        total += size;
        // A side that reaches 1 stays there until the other does too: 8x2 goes 4x1, 2x1, 1x1.
        if (!fields.mipmap || (w == 1 && h == 1)) break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    layout.image_size = total;

    // The cast is sound because negative sizes were refused above. A 4x4 BC1 texture with mips has
    // three levels of one 8-byte block, so 24 must be declared.
    if (static_cast<uint64_t>(fields.complete_image_size) != total)
        return refuse("complete image size " + std::to_string(fields.complete_image_size) +
                      " does not match the " + std::to_string(total) + " bytes of " +
                      std::to_string(layout.level_count) + " level(s) of a " +
                      dimensions(fields.width, fields.height) + " " + format->name + " texture");
    const uint64_t count = layout.image_count;
    // The division comes first so that count * total cannot overflow; total is at least 1 here.
    // The equality then catches leftover bytes: two 24-byte images in 50 bytes pass the first
    // test, but 48 is not 50.
    if (count > limit / total || count * total != limit)
        return refuse(std::to_string(count) + " image(s) of " + std::to_string(total) +
                      " bytes do not match the " + std::to_string(limit) + " bytes of image data");
    r.outcome = LayoutOutcome::Ready;
    return r;
}

} // namespace texture
