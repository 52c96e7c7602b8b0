// Edited pictures and member files of -e, put back by -p.
#include "rebuild/exported_edits.h"

#include "export/asset_kinds.h"
#include "export/pixel_hash.h"
#include "export/png_io.h"
#include "export/texture_codec.h"
#include "export/texture_layout.h"
#include "manifest/asset_encoder.h"
#include "rebuild/file_names.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file of the directory read whole, or why not. Its size is taken first; the bytes are as many
// as it had then.
struct FileBytes {
    std::string bytes;
    std::string error;      // empty when read
    bool too_large = false; // larger than the limit: not read
};

FileBytes read_whole(int dirfd, const std::string &name, uint64_t limit) {
    FileBytes f;
    if (!plain_file_name(name)) {
        f.error = "not the name of a file in the directory";
        return f;
    }
    const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        f.error = std::strerror(errno);
        return f;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        f.error = "not a regular file";
        return f;
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > limit) {
        close(fd);
        f.too_large = true;
        f.error = "larger than the " + std::to_string(limit) + " bytes it may have";
        return f;
    }
    f.bytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < f.bytes.size()) {
        const ssize_t r = read(fd, f.bytes.data() + done, f.bytes.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            f.error = r < 0 ? std::strerror(errno) : "shorter than its size";
            break;
        }
        done += static_cast<size_t>(r);
    }
    close(fd);
    return f;
}

uint64_t stream_hash(std::string_view bytes) {
    StreamHash h;
    h.feed(bytes.data(), bytes.size());
    return h.digest();
}

// A zlib stream gives at most 1032 bytes for each of its own, and a PNG's rows take at least one
// bit a pixel: a file of n bytes holds no more than 8 * 1032 * n pixels. A picture larger than that
// is refused before its pixels are allocated.
constexpr uint64_t kMaxPixelsPerPngByte = 8 * 1032;

// The blob and text files that a blob or a text stands for: at most 4 GiB - 2, as a count has it.
constexpr uint64_t kMaxValueBytes = 0xFFFFFFFEu;

Status picture_edits(const RebuildInput &in, const ExportedPicture &p, DocumentEdits &edits) {
    const std::string shown = in.in_dir(p.png);
    auto refuse = [&](const std::string &why) {
        return failure_err(-1, 0, "%s: %s\n", shown.c_str(), why.c_str());
    };
    const FileBytes png = read_whole(in.dirfd, p.png, UINT64_MAX);
    if (!png.error.empty()) return refuse(png.error);
    const std::span<const uint8_t> file(reinterpret_cast<const uint8_t *>(png.bytes.data()),
                                        png.bytes.size());
    const texture::Result<texture::PngHeader> header = texture::read_png_header(file);
    if (!header.ok()) return refuse(header.error);
    if (header.value.width != p.width || header.value.height != p.height)
        return refuse("the picture is " + std::to_string(header.value.width) + "x" +
                      std::to_string(header.value.height) + ", its texture " +
                      std::to_string(p.width) + "x" + std::to_string(p.height));
    if (uint64_t{p.width} * p.height / kMaxPixelsPerPngByte > file.size())
        return refuse("PNG file refused: " + std::to_string(file.size()) + " bytes cannot hold a " +
                      std::to_string(p.width) + "x" + std::to_string(p.height) + " picture");
    texture::Result<texture::Picture> picture = texture::read_png(file, p.width, p.height);
    if (!picture.ok()) return refuse(picture.error);
    if (texture::pixel_hash(picture.value) == p.pixels) return {}; // as exported

    // Edited: encoded into the texture's own format, the layout as the export worked it out.
    const texture::Format *format = texture::find_format(p.format);
    if (format == nullptr || format->encode == nullptr)
        return refuse("texture format " + std::to_string(p.format) + " cannot be encoded");
    // Transparency that the format cannot hold would be dropped: refused, not lost in silence.
    if (!format->has_alpha && picture.value.channels == 4) {
        uint64_t clear = 0;
        for (size_t k = 3; k < picture.value.pixels.size(); k += 4)
            clear += picture.value.pixels[k] != 255;
        if (clear > 0)
            return refuse(std::to_string(clear) +
                          " pixels carry alpha below 255, which texture "
                          "format " +
                          std::to_string(p.format) + " (" + format->name +
                          ") cannot hold; flatten the picture onto a background first");
    }
    texture::TextureFields fields;
    fields.format_code = p.format;
    fields.width = p.width;
    fields.height = p.height;
    fields.mipmap = p.mips > 1;
    fields.image_count = p.images;
    fields.complete_image_size = static_cast<int64_t>(std::min<uint64_t>(p.image_size, INT64_MAX));
    if (p.image_size != 0 && p.images > UINT64_MAX / p.image_size)
        return refuse("the manifest's " + std::to_string(p.images) + " images of " +
                      std::to_string(p.image_size) + " bytes are too many");
    fields.data_size = uint64_t{p.images} * p.image_size;
    const texture::LayoutResult plan = texture::plan_texture_layout(fields);
    if (plan.outcome != texture::LayoutOutcome::Ready || plan.layout.level_count != p.mips)
        return refuse("the manifest's layout of its texture does not add up" +
                      (plan.message.empty() ? std::string() : ": " + plan.message));

    // The blob file as it was exported, or the two edits would meet.
    const FileBytes blob = read_whole(in.dirfd, p.blob, kMaxValueBytes);
    if (!blob.error.empty() && !blob.too_large)
        return refuse("its texture's blob file " + p.blob + ": " + blob.error);
    if (blob.too_large || blob.bytes.size() != fields.data_size ||
        stream_hash(blob.bytes) != p.blob_hash)
        return refuse("both this picture and its texture's blob file " + p.blob + " were edited");

    // Only what the edit changed is encoded again: the first image's blocks (or pixels) that the
    // edit did not reach keep their bytes, in every level.
    texture::Result<std::vector<uint8_t>> image = texture::encode_texture_edit(
        plan.layout, picture.value,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(blob.bytes.data()),
                                 static_cast<size_t>(plan.layout.image_size)));
    if (!image.ok()) return refuse(image.error);
    edits.blob = p.blob;
    edits.blob_bytes = blob.bytes;
    std::memcpy(edits.blob_bytes.data(), image.value.data(), image.value.size());
    edits.picture_file = p.png;
    return {};
}

// The file of a kind's member: which member follows from the type of the entry's tree.
Status member_edits(const RebuildInput &in, size_t i, const ExportedText &t, DocumentEdits &edits) {
    FileBytes file = read_whole(in.dirfd, t.file, kMaxValueBytes);
    if (!file.error.empty())
        return failure_err(-1, 0, "%s: %s\n", in.in_dir(t.file).c_str(), file.error.c_str());
    if (stream_hash(file.bytes) == t.hash) return {}; // as exported
    const bundle_TypeInfo *root = in.tree_of(i);
    const std::string type =
        root != nullptr ? std::string(root->type_name, root->type_name_len) : std::string();
    const AssetKind *kind = asset_kind(type);
    if (kind == nullptr)
        return failure_err(-1, 0, "%s: no kind of asset exported as a file has the type %s\n",
                           in.in_dir(t.file).c_str(), type.c_str());
    edits.member = kind->member;
    edits.member_bytes = std::move(file.bytes);
    edits.member_hash = t.hash;
    edits.member_file = t.file;
    return {};
}

} // namespace

Result<DocumentEdits> exported_edits(const RebuildInput &in, size_t i) {
    const EntrySource &s = in.m.sources[i];
    DocumentEdits edits;
    if (s.picture)
        if (Status st = picture_edits(in, *s.picture, edits); !st) return st.take_failure();
    if (s.text)
        if (Status st = member_edits(in, i, *s.text, edits); !st) return st.take_failure();
    return edits;
}
