// -e: textures as PNG pictures, the kinds of export/asset_kinds.h as the files their members hold,
// meshes and game objects as glTF models.
#include "export/exporter.h"

#include "export/asset_kinds.h"
#include "export/capture_walk.h"
#include "export/gltf_export.h"
#include "export/picture_writer.h"
#include "export/texture_codec.h"
#include "export/texture_layout.h"
#include "io/outfile.h"
#include "manifest/asset_encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>

// Writes textures, member files and meshes as their assets arrive, and game objects at the end,
// because a model draws on meshes, materials and pictures that may come later in the bundle. Call
// export_start, then export_asset for each asset, then export_finish. In between, tables keyed by
// asset id collect what the models will need. The captures share x.capture, which the next one
// overwrites. Pictures go to a PictureWriter, so whether one was written is known only when
// export_stop collects the outcomes.
Exporter::Exporter() = default;
Exporter::~Exporter() = default;

namespace {

// Leaves lost_data alone: a refused asset is a warning, whereas write_failed marks the run as
// having lost data.
void not_exported(Exporter &x, const std::string &dump_name, const std::string &why) {
    x.messages.push_back("Warning:" + dump_name + " not exported: " + why + "\n");
}

void write_failed(Exporter &x, const std::string &file) {
    x.messages.push_back("ERROR:Couldn't write file " + file + "\n");
    x.lost_data = true;
}

std::string_view type_name(const bundle_TypeInfo *root) {
    return {root->type_name, root->type_name_len};
}

// Textures: the full-size level of the first image, top row first.
void export_texture(Exporter &x, DumpState &st, uint32_t entry, uint32_t id,
                    const std::string &dump_name) {
    const AssetCapture &c = x.capture;
    const CapturedValue *root = &c.values[0];
    auto number = [&](const char *name) { return captured_int(captured_member(c, root, name)); };
    const CapturedValue *blob = captured_member(c, root, "image data");
    texture::TextureMembers members;
    members.format_code = number("m_TextureFormat");
    members.width = number("m_Width");
    members.height = number("m_Height");
    members.mipmap = number("m_MipMap");
    members.image_count = number("m_ImageCount");
    members.complete_image_size = number("m_CompleteImageSize");
    // blob is used further down without a null test, which relies on texture_fields giving nothing
    // when data_size was not set.
    if (blob != nullptr && blob->kind == CapturedKind::Blob) members.data_size = blob->size;
    const std::optional<texture::TextureFields> fields = texture::texture_fields(members);
    if (!fields) {
        not_exported(x, dump_name, "it lacks m_TextureFormat, m_Width, m_Height or its image data");
        return;
    }
    const texture::LayoutResult plan = texture::plan_texture_layout(*fields);
    if (plan.outcome == texture::LayoutOutcome::NothingToExport) return;
    if (plan.outcome == texture::LayoutOutcome::Refused) {
        not_exported(x, dump_name, plan.message);
        return;
    }
    // Only the first image is read (its full-size level is what the picture shows).
    std::vector<uint8_t> bytes(static_cast<size_t>(plan.layout.image_size));
    if (stream_read_at(st.fd, bytes.data(), bytes.size(), blob->position) != bytes.size()) {
        not_exported(x, dump_name, "its image data runs past the end of the file");
        return;
    }
    // bytes holds one image, so the decoder gets a copy that says so; plan.layout keeps the real
    // count for the manifest.
    texture::TextureLayout one = plan.layout;
    one.image_count = 1;
    texture::Result<texture::Picture> picture = texture::decode_texture_image(one, bytes, 0);
    if (!picture.ok()) {
        not_exported(x, dump_name, picture.error);
        return;
    }
    const std::string file = dump_name + ".png";
    ExportedFile &exported = x.files[entry];
    exported.kind = ExportedFile::Picture;
    exported.picture.png = file;
    if (x.for_manifest) {
        // Where the pixels came from, for -p: the blob file that the dump wrote (named after the
        // position just past its bytes, as the walk names it) and the hash of all its bytes.
        char hex[9];
        // Eight hex digits and the terminator fill the array: position 0x1000 and size 0x200 give
        // 00001200.
        std::snprintf(hex, sizeof hex, "%08X", blob->position + blob->size);
        ExportedPicture &p = exported.picture;
        p.blob = dump_name + "_blob_" + hex;
        p.format = static_cast<uint32_t>(plan.layout.format->code);
        p.width = plan.layout.width;
        p.height = plan.layout.height;
        p.mips = plan.layout.level_count;
        p.images = plan.layout.image_count;
        p.image_size = plan.layout.image_size;
        StreamHash hash;
        // The first image is already in memory, so hashing starts with it and the loop reads only
        // the rest: a blob of 300000 bytes with an image of 100000 leaves 200000, read as three
        // chunks of 65536 and one of 3392.
        hash.feed(bytes.data(), bytes.size());
        unsigned char chunk[1 << 16];
        for (uint64_t done = bytes.size(); done < blob->size;) {
            const size_t want =
                static_cast<size_t>(std::min<uint64_t>(sizeof chunk, blob->size - done));
            if (stream_read_at(st.fd, chunk, want, blob->position + done) != want) {
                not_exported(x, dump_name, "its image data runs past the end of the file");
                // The entry was already marked as a picture; blanking it keeps a half-filled
                // record from being taken for an export.
                exported = {};
                return;
            }
            hash.feed(chunk, want);
            done += want;
        }
        p.blob_hash = hash.digest();
    }
    // Entered under the signed id because references hold a signed path_id: 0xFFFFFFFF becomes -1.
    // The name is known before the file is written, which is all a material needs.
    x.pictures[static_cast<int32_t>(id)] = file;
    x.pictures_out->submit(entry, file, std::move(picture.value));
}

// Where the bytes of a sound with an empty m_AudioData are, as far as the asset tells: a clip
// streamed from a file beside the bundle names it in m_Resource (or says so in m_Stream alone).
std::string empty_member_note(const AssetCapture &c) {
    const CapturedValue *resource = captured_path(c, nullptr, "m_Resource");
    const std::optional<std::string_view> source =
        captured_text(c, captured_member(c, resource, "m_Source"));
    const std::optional<int64_t> offset = captured_int(captured_member(c, resource, "m_Offset"));
    const std::optional<int64_t> size = captured_int(captured_member(c, resource, "m_Size"));
    // Lookups on a missing m_Resource pass null along, so this one test covers the whole chain.
    if (source && !source->empty() && offset && size)
        return ": its " + std::to_string(*size) + " bytes lie at " + std::to_string(*offset) +
               " in " + std::string(*source) + ", which is not read";
    if (captured_int(captured_path(c, nullptr, "m_Stream")).value_or(0) == 2)
        return " (m_Stream 2: it streams from a file beside the bundle, which is not read)";
    return "";
}

// A kind of the table (export/asset_kinds.h): its member's bytes exactly, named after the dump
// with the extension that the row chooses.
void export_member(Exporter &x, DumpState &st, uint32_t entry, const AssetKind &kind,
                   const std::string &dump_name) {
    const AssetCapture &c = x.capture;
    const std::string member(kind.member);
    const CapturedValue *value = captured_path(c, nullptr, member);
    // A text is read from the bundle; a list of bytes was kept whole by the capture.
    const CapturedValue *text = captured_text_value(c, value);
    std::optional<std::string_view> list;
    if (text == nullptr) {
        const CapturedValue *l = captured_list(c, value);
        // The size test is needed because an empty list still has the default type SInt32, which
        // is not one byte wide. A filled list of structures also has size 0, but
        // captured_list_bytes then gives nothing and it is refused below.
        if (l != nullptr && (l->size == 0 || value_width(l->type) == 1))
            list = captured_list_bytes(c, l);
    }
    if (text == nullptr && !list) {
        not_exported(x, dump_name, "it has no " + member + " text or list of bytes");
        return;
    }
    const uint64_t size = text != nullptr ? text->size : list->size();
    // An empty member of an EmptyMember::File kind goes on: the head is empty, the copying loop
    // does not run, and an empty file is created.
    if (size == 0 && kind.empty != EmptyMember::File) {
        if (kind.empty == EmptyMember::Warn)
            not_exported(x, dump_name, "its " + member + " is empty" + empty_member_note(c));
        return;
    }
    // Reads from either source by offset within the member. The list branch copies without a
    // bounds test, so callers must keep at + n within size.
    auto read = [&](unsigned char *to, size_t n, uint64_t at) {
        if (list) {
            std::memcpy(to, list->data() + at, n);
            return n;
        }
        return stream_read_at(st.fd, to, n, text->position + at);
    };
    std::string head(static_cast<size_t>(std::min<uint64_t>(size, kKindHeadBytes)), '\0');
    if (read(reinterpret_cast<unsigned char *>(head.data()), head.size(), 0) != head.size()) {
        not_exported(x, dump_name, "its " + member + " runs past the end of the file");
        return;
    }
    // A missing name, or one longer than kKeptText, counts as empty; text_extension then answers
    // txt.
    const std::optional<std::string_view> name =
        captured_text(c, captured_path(c, nullptr, "m_Name"));
    std::string ext = kind.extension(head, name.value_or(""));
    const bool known = !ext.empty();
    if (!known) ext = "bin";
    const std::string file = dump_name + "." + ext;
    // Recorded before the file is created, so a failed write still leaves its name here, with
    // written false.
    ExportedFile &exported = x.files[entry];
    exported.kind = ExportedFile::Member;
    exported.text.file = file;
    const int fd = file_create(x.outdir, file.c_str());
    bool ok = fd >= 0;
    StreamHash hash; // of the bytes written, for -p to tell an edited file
    unsigned char chunk[1 << 16];
    // Stops at the first failed read or write. A member of 70000 bytes takes two rounds, 65536 and
    // 4464.
    for (uint64_t done = 0; ok && done < size;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, size - done));
        ok = read(chunk, want, done) == want && write_all(fd, chunk, want);
        hash.feed(chunk, want);
        done += want;
    }
    // close can report a write error that came late, so its result counts too.
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) write_failed(x, file);
    exported.text.hash = hash.digest();
    exported.written = ok;
    if (ok && !known)
        x.messages.push_back("Warning:" + dump_name + ": its " + member +
                             " holds no kind of file known here: written as " + file + "\n");
}

void export_mesh(Exporter &x, DumpState &st, uint32_t entry, uint32_t id,
                 const bundle_TypeInfo *root, uint32_t start, uint32_t len,
                 const std::string &dump_name) {
    // Noted before the mesh is checked, so a game object can find it even if its own model is
    // refused here. root is kept as a pointer and used again in export_finish, so the tree must
    // live until then.
    x.meshes[static_cast<int32_t>(id)] = {entry, root, start, len, dump_name};
    MeshSource mesh;
    if (const std::string why = mesh_source(x.capture, st.fd, mesh); !why.empty()) {
        not_exported(x, dump_name, why);
        return;
    }
    const mesh_export::ExportResult r =
        mesh_export::write_mesh_gltf(x.outdir, dump_name, mesh.record);
    if (r.status == mesh_export::ExportStatus::Refused) not_exported(x, dump_name, r.message);
    if (r.status == mesh_export::ExportStatus::WriteFailed) {
        x.messages.push_back("ERROR:" + r.message + "\n");
        x.lost_data = true;
    }
}

} // namespace

void export_start(Exporter &x, int outdir, size_t entries, bool for_manifest) {
    x.outdir = outdir;
    x.for_manifest = for_manifest;
    // One blank record per asset; the exports index it by entry, which must be below entries.
    x.files.assign(entries, {});
    const unsigned processors = processors_available();
    x.pictures_out =
        std::make_unique<PictureWriter>(outdir, processors > 1 ? processors : 0, for_manifest);
}

void export_asset(Exporter &x, DumpState &st, uint32_t entry, uint32_t id,
                  const bundle_TypeInfo *root, uint32_t start, uint32_t len,
                  const std::string &dump_name) {
    const std::string_view type = type_name(root);
    // MeshRenderer and SkinnedMeshRenderer both match the ending. The length test keeps size() - 8
    // from wrapping on shorter names. As other types return below, the last else of the chain gets
    // renderers only.
    const bool model_part = type == "GameObject" || type == "MeshFilter" || type == "Material" ||
                            (type.size() >= 8 && type.substr(type.size() - 8) == "Renderer");
    const AssetKind *kind = asset_kind(type);
    if (type != "Texture2D" && kind == nullptr && type != "Mesh" && !model_part) return;
    capture_asset(st, x.capture, root, start, len);
    if (!x.capture.complete || x.capture.too_large || x.capture.values.empty()) {
        not_exported(x, dump_name,
                     x.capture.too_large ? "it holds too many values"
                                         : "its values could not be read again");
        return;
    }
    const auto key = static_cast<int32_t>(id);
    if (type == "Texture2D")
        export_texture(x, st, entry, id, dump_name);
    else if (kind != nullptr)
        export_member(x, st, entry, *kind, dump_name);
    else if (type == "Mesh")
        export_mesh(x, st, entry, id, root, start, len, dump_name);
    else if (type == "GameObject") {
        // An id seen twice is listed once, at its first place, while the tables keep the later
        // asset.
        if (x.game_objects.find(key) == x.game_objects.end()) x.game_object_order.push_back(key);
        x.game_objects[key] = game_object_links(x.capture);
        x.game_object_dumps[key] = dump_name;
    } else if (type == "MeshFilter")
        x.mesh_filters[key] = mesh_filter_links(x.capture);
    else if (type == "Material")
        x.materials[key] = material_links(x.capture);
    else
        x.renderers[key] = renderer_links(x.capture);
}

namespace {

// The model of one game object, when it has a mesh filter (or a renderer of its own mesh).
void export_game_object(Exporter &x, DumpState &st, int32_t id) {
    const GameObjectLinks &object = x.game_objects[id];
    const std::string &dump_name = x.game_object_dumps[id];
    const MeshFilterLinks *filter = nullptr;
    const RendererLinks *renderer = nullptr;
    // Held back until the model is written, so that a model refused or failed gives one message,
    // not a list.
    std::vector<std::string> unresolved;
    bool has_model_parts = false;
    for (const AssetRef &ref : object.components) {
        // The tables are keyed by path_id alone, so a reference into another file could otherwise
        // match an unrelated asset here. Of several filters or renderers the last one wins.
        if (ref.file_id != 0) continue;
        if (auto f = x.mesh_filters.find(ref.path_id); f != x.mesh_filters.end())
            filter = &f->second;
        if (auto r = x.renderers.find(ref.path_id); r != x.renderers.end()) renderer = &r->second;
    }
    std::optional<AssetRef> mesh_ref;
    if (filter != nullptr) mesh_ref = filter->mesh;
    if (!mesh_ref && renderer != nullptr) mesh_ref = renderer->mesh;
    has_model_parts = filter != nullptr || renderer != nullptr;
    if (!has_model_parts) return; // not a visible object: no model
    auto name_ref = [](const AssetRef &r) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "{m_FileID %d, m_PathID %d}", r.file_id, r.path_id);
        return std::string(buf);
    };
    if (!mesh_ref) {
        not_exported(x, dump_name, "it has no mesh filter in the bundle");
        return;
    }
    auto located = x.meshes.find(mesh_ref->path_id);
    if (mesh_ref->file_id != 0 || located == x.meshes.end()) {
        not_exported(x, dump_name, "its mesh " + name_ref(*mesh_ref) + " is not in the bundle");
        return;
    }
    const Exporter::Located &m = located->second;
    // Captured again because x.capture holds only the values of the asset walked last.
    capture_asset(st, x.capture, m.root, m.start, m.len);
    MeshSource mesh;
    if (!x.capture.complete) {
        not_exported(x, dump_name, "its mesh could not be read again");
        return;
    }
    if (const std::string why = mesh_source(x.capture, st.fd, mesh); !why.empty()) {
        not_exported(x, dump_name, "its mesh " + m.dump_name + ": " + why);
        return;
    }
    mesh_export::GameObjectInput input;
    input.name = object.name;
    // Points at the local mesh, which must outlive the call to write_game_object_gltf.
    input.mesh = &mesh.record;
    if (renderer == nullptr) unresolved.push_back("it has no renderer in the bundle");
    if (renderer != nullptr) {
        for (const AssetRef &ref : renderer->materials) {
            auto found = x.materials.find(ref.path_id);
            if (ref.file_id != 0 || found == x.materials.end()) {
                unresolved.push_back("material " + name_ref(ref) + " is not in the bundle");
                // A blank material keeps the place, so later ones keep their index: if the second
                // of three is missing, the third is still the third.
                input.materials.emplace_back();
                continue;
            }
            const MaterialLinks &mat = found->second;
            mesh_export::MaterialInput in;
            in.name = mat.name;
            in.color = mat.color;
            // A reference of 0 and 0 means that no texture is set, so it is no cause for a
            // warning.
            if (mat.main_texture &&
                (mat.main_texture->file_id != 0 || mat.main_texture->path_id != 0)) {
                // pictures holds only textures that were decoded. Without a picture the material
                // is still used, with its colour.
                auto picture = x.pictures.find(mat.main_texture->path_id);
                if (mat.main_texture->file_id != 0 || picture == x.pictures.end())
                    unresolved.push_back("texture " + name_ref(*mat.main_texture) +
                                         " of material " + mat.name + " has no picture");
                else
                    in.main_texture =
                        mesh_export::TextureInput{picture->second, mat.scale, mat.offset};
            }
            input.materials.emplace_back(std::move(in));
        }
    }
    const std::string base = dump_name;
    const mesh_export::ExportResult r = mesh_export::write_game_object_gltf(x.outdir, base, input);
    if (r.status == mesh_export::ExportStatus::Refused) {
        not_exported(x, dump_name, r.message);
        return;
    }
    if (r.status == mesh_export::ExportStatus::WriteFailed) {
        x.messages.push_back("ERROR:" + r.message + "\n");
        x.lost_data = true;
        return;
    }
    for (const std::string &what : unresolved)
        x.messages.push_back("Warning:" + dump_name + ": " + what + "\n");
    for (const std::string &what : r.left_out)
        x.messages.push_back("Warning:" + dump_name + ": " + what + "\n");
}

} // namespace

void export_stop(Exporter &x) {
    // Without export_start there is no writer and nothing to collect.
    if (!x.pictures_out) return;
    for (const PictureOutcome &o : x.pictures_out->finish()) {
        ExportedFile &f = x.files[o.entry];
        f.picture.pixels = o.pixels;
        f.written = o.error.empty();
        if (!f.written) write_failed(x, o.file);
    }
}

void export_finish(Exporter &x, DumpState &st) {
    // Collects the pictures' outcomes first, so their errors come before the models' messages.
    export_stop(x);
    // The list, not the map, gives the order, so models come out as their objects were first met.
    // The input of st must still be open, since meshes are read again.
    for (const int32_t id : x.game_object_order)
        export_game_object(x, st, id);
}
