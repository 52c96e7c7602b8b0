// The glTF JSON of a mesh or a game object.
#include "export/gltf_document.h"

#include "export/gltf_json.h"
#include "export/mesh_vertices.h"

#include <cmath>
#include <optional>

namespace mesh_export {

namespace {

// The numbers glTF 2.0 takes over from WebGL: the first two are buffer view targets, the others
// accessor component types.
constexpr uint32_t kArrayBuffer = 34962;
constexpr uint32_t kElementArrayBuffer = 34963;
constexpr uint32_t kUnsignedByte = 5121;
constexpr uint32_t kUnsignedShort = 5123;
constexpr uint32_t kUnsignedInt = 5125;
constexpr uint32_t kFloat = 5126;

// The names are glTF's fixed attribute semantics. The tangent channel is handled by the default,
// so a further channel would need its own case or it would be labelled TANGENT.
const char *attribute_name(uint32_t channel) {
    switch (channel) {
    case kPosition:
        return "POSITION";
    case kNormal:
        return "NORMAL";
    case kColor:
        return "COLOR_0";
    case kTexCoord0:
        return "TEXCOORD_0";
    case kTexCoord1:
        return "TEXCOORD_1";
    default:
        return "TANGENT";
    }
}

const char *accessor_type(uint32_t components) {
    return components == 2 ? "VEC2" : components == 3 ? "VEC3" : "VEC4";
}

// Guards values bound for the JSON text, which has no notation for NaN or infinity.
bool all_finite(const float *values, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(values[i])) return false;
    return true;
}

// A material as it goes into the document: its texture (by index into the images) and the
// texture transform worked out for glTF's texture coordinates.
struct MaterialPlan {
    // A view, not a copy: the characters belong to the caller's input and must outlive the plan.
    std::string_view name;
    std::optional<std::array<float, 4>> color;
    std::optional<size_t> image;
    std::optional<std::array<float, 4>> transform; // offset x, y, scale x, y
};

struct ObjectPlan {
    // Indices into materials; empty for a submesh that has no material.
    std::vector<std::optional<size_t>> submesh_material; // by submesh
    std::vector<MaterialPlan> materials;
    std::vector<std::string> images; // URIs
    bool uses_transform = false;
};

// The source samples its picture at (u × sx + ox, v × sy + oy), v = 0 at the bottom row; in glTF
// the same texel lies at 1 - that from the top, and the vertex carries v' = 1 - v. So glTF must
// sample at 1 - ((1 - v') × sy + oy) = v' × sy + (1 - sy - oy): the scale stays, the offset
// becomes (ox, 1 - sy - oy).
std::array<float, 4> gltf_transform(const TextureInput &t) {
    // For example, scale 2 and offset 0.25 at v = 0.1 sample 0.45 from the bottom, which is 0.55
    // from the top. Here v' = 0.9 and the new offset is -1.25, and 0.9 × 2 - 1.25 is 0.55 as well.
    return {t.offset[0], 1.0f - t.scale[1] - t.offset[1], t.scale[0], t.scale[1]};
}

// Pairs material slot s with submesh s; slots beyond the last submesh are ignored. What cannot be
// expressed in glTF is dropped with a message in left_out, and the rest of the material is kept.
ObjectPlan plan_object(const MeshRecord &mesh, const GameObjectInput &object,
                       std::vector<std::string> &left_out) {
    ObjectPlan plan;
    // Sized for all submeshes, even when there are fewer materials, because write_mesh looks
    // entries up by submesh number.
    plan.submesh_material.resize(mesh.submeshes.size());
    const bool has_uv = has_channel(mesh, kTexCoord0);
    for (size_t s = 0; s < mesh.submeshes.size() && s < object.materials.size(); ++s) {
        // Empty slots add no material, so material numbers can fall behind submesh numbers: with
        // slot 0 empty, submesh 1 uses material 0.
        if (!object.materials[s]) continue;
        const MaterialInput &in = *object.materials[s];
        const std::string label = "material " + std::to_string(s);
        MaterialPlan m;
        m.name = in.name;
        if (in.color) {
            if (all_finite(in.color->data(), 4))
                m.color = in.color;
            else
                left_out.push_back(label + ": its colour is not a finite number");
        }
        if (in.main_texture && !has_uv) {
            left_out.push_back(label + ": its texture, as the mesh has no texture coordinates");
        } else if (in.main_texture) {
            const TextureInput &t = *in.main_texture;
            const std::string uri = relative_uri(t.file_name);
            // Materials that use the same picture share one image entry. The linear search also
            // keeps the images in order of first use.
            size_t image = 0;
            while (image < plan.images.size() && plan.images[image] != uri)
                ++image;
            if (image == plan.images.size()) plan.images.push_back(uri);
            m.image = image;
            // The identity case maps to offset (0, 0) and scale (1, 1), which is what glTF assumes
            // without the extension, so nothing needs writing. A NaN compares unequal and
            // therefore goes on to the finiteness test.
            const bool identity = t.scale[0] == 1.0f && t.scale[1] == 1.0f && t.offset[0] == 0.0f &&
                                  t.offset[1] == 0.0f;
            const std::array<float, 4> transform = gltf_transform(t);
            // The converted values are tested, not the source's, since 1 - sy - oy can overflow
            // although both inputs are finite. On failure the texture itself stays, because the
            // image was set above.
            if (!identity && all_finite(transform.data(), 4)) {
                m.transform = transform;
                plan.uses_transform = true;
            } else if (!identity) {
                left_out.push_back(label + ": its texture's scale and offset are not finite");
            }
        }
        // The index is taken before the push, so it names the element about to be added.
        plan.submesh_material[s] = plan.materials.size();
        plan.materials.push_back(m);
    }
    return plan;
}

// Accessor i reads buffer view i from its first byte, so no byteOffset is written. This holds as
// long as write_buffer_views goes through the same blocks in the same order.
void write_accessors(JsonText &j, const MeshRecord &mesh, const BufferLayout &layout,
                     const PositionBounds &bounds) {
    j.key("accessors").begin_array();
    size_t view = 0;
    for (const AttributeBlock &a : layout.attributes) {
        j.begin_object().key("bufferView").number(uint64_t{view++});
        j.key("componentType").number(uint64_t{a.byte_color ? kUnsignedByte : kFloat});
        // Makes readers map 0..255 to 0..1; unnormalised bytes are not allowed for glTF colours.
        if (a.byte_color) j.key("normalized").boolean(true);
        j.key("count").number(uint64_t{mesh.vertex_count});
        j.key("type").string(accessor_type(a.components));
        // glTF requires min and max on the position accessor.
        if (a.channel == kPosition) {
            j.key("min").begin_array();
            for (float v : bounds.min)
                j.exact(v);
            j.end_array().key("max").begin_array();
            for (float v : bounds.max)
                j.exact(v);
            j.end_array();
        }
        j.end_object();
    }
    for (const IndexBlock &b : layout.indices) {
        j.begin_object().key("bufferView").number(uint64_t{view++});
        j.key("componentType")
            .number(uint64_t{layout.index_size == 2 ? kUnsignedShort : kUnsignedInt});
        j.key("count").number(uint64_t{b.count}).key("type").string("SCALAR").end_object();
    }
    j.end_array();
}

// Views carry the unpadded block lengths; the padding between index blocks shows only in the
// offsets. No byteStride is given, as the arrays are tightly packed.
void write_buffer_views(JsonText &j, const BufferLayout &layout) {
    j.key("bufferViews").begin_array();
    for (const AttributeBlock &a : layout.attributes)
        j.begin_object()
            .key("buffer")
            .number(uint64_t{0})
            .key("byteOffset")
            .number(a.offset)
            .key("byteLength")
            .number(a.length)
            .key("target")
            .number(uint64_t{kArrayBuffer})
            .end_object();
    for (const IndexBlock &b : layout.indices)
        j.begin_object()
            .key("buffer")
            .number(uint64_t{0})
            .key("byteOffset")
            .number(b.offset)
            .key("byteLength")
            .number(b.length)
            .key("target")
            .number(uint64_t{kElementArrayBuffer})
            .end_object();
    j.end_array();
}

// Writes one mesh with a primitive for each index block. The primitives share the same vertex
// accessors and differ in their indices and material. A null plan means a bare mesh without
// materials.
void write_mesh(JsonText &j, const MeshRecord &mesh, const BufferLayout &layout,
                const ObjectPlan *plan) {
    j.key("meshes").begin_array().begin_object();
    if (!mesh.name.empty()) j.key("name").string(mesh.name);
    j.key("primitives").begin_array();
    // Index accessors are numbered after the attribute accessors: with three attributes and two
    // index blocks, the primitives use accessors 3 and 4.
    size_t index_accessor = layout.attributes.size();
    for (const IndexBlock &b : layout.indices) {
        j.begin_object().key("attributes").begin_object();
        for (size_t a = 0; a < layout.attributes.size(); ++a)
            j.key(attribute_name(layout.attributes[a].channel)).number(uint64_t{a});
        j.end_object().key("indices").number(uint64_t{index_accessor++});
        // Looked up by the block's submesh number, not its position, because the layout skips
        // submeshes without indices.
        if (plan != nullptr && plan->submesh_material[b.submesh])
            j.key("material").number(uint64_t{*plan->submesh_material[b.submesh]});
        j.key("mode").number(uint64_t{4}).end_object(); // triangles
    }
    j.end_array().end_object().end_array();
}

void write_materials(JsonText &j, const ObjectPlan &plan) {
    // glTF does not allow empty arrays, so the key is left out altogether; the images are treated
    // the same way below.
    if (plan.materials.empty()) return;
    j.key("materials").begin_array();
    for (const MaterialPlan &m : plan.materials) {
        j.begin_object();
        if (!m.name.empty()) j.key("name").string(m.name);
        // The source's shaders are diffuse; glTF's default is fully metallic, which renders dark.
        j.key("pbrMetallicRoughness").begin_object();
        if (m.color) {
            j.key("baseColorFactor").begin_array();
            for (float c : *m.color)
                j.number(c);
            j.end_array();
        }
        if (m.image) {
            // glTF expects a texture number here, not an image number. The two agree because the
            // textures array below holds one entry per image, in the same order.
            j.key("baseColorTexture").begin_object().key("index").number(uint64_t{*m.image});
            if (m.transform) {
                const std::array<float, 4> &t = *m.transform;
                // A document that uses this extension must also declare it; gltf_document does so
                // when plan_object has set uses_transform.
                j.key("extensions").begin_object().key("KHR_texture_transform").begin_object();
                j.key("offset").begin_array().number(t[0]).number(t[1]).end_array();
                j.key("scale").begin_array().number(t[2]).number(t[3]).end_array();
                j.end_object().end_object();
            }
            j.end_object();
        }
        j.key("metallicFactor").number(0.0f).end_object().end_object();
    }
    j.end_array();
    if (plan.images.empty()) return;
    j.key("textures").begin_array();
    for (size_t i = 0; i < plan.images.size(); ++i)
        j.begin_object().key("source").number(uint64_t{i}).end_object();
    j.end_array().key("images").begin_array();
    for (const std::string &uri : plan.images)
        j.begin_object().key("uri").string(uri).end_object();
    j.end_array();
}

} // namespace

// Percent-encodes byte by byte, so a UTF-8 character becomes several escapes: "a é.png" gives
// "a%20%C3%A9.png". Slashes stay as path separators, and a percent sign in the name is itself
// escaped, as %25.
std::string relative_uri(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const char ch : name) {
        // Where char is signed, bytes from 0x80 up would be negative, and the shift below would
        // give a negative index into kHex.
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            uri += ch;
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// The bounds come from write_buffer, so the buffer has to be written before this is called, with
// the same layout. Without an object the node takes the mesh's name and no materials are written;
// left_out is only appended to.
std::string gltf_document(const MeshRecord &mesh, const BufferLayout &layout,
                          const PositionBounds &bounds, std::string_view buffer_file,
                          const GameObjectInput *object, std::vector<std::string> &left_out) {
    std::optional<ObjectPlan> plan;
    // Planned before any text is produced, because extensionsUsed comes early in the document and
    // depends on all the materials.
    if (object != nullptr) plan = plan_object(mesh, *object, left_out);

    JsonText j;
    j.begin_object();
    j.key("asset").begin_object().key("version").string("2.0");
    j.key("generator").string("vorkelin").end_object();
    if (plan && plan->uses_transform)
        j.key("extensionsUsed").begin_array().string("KHR_texture_transform").end_array();
    // The scene, its node and the mesh are each the sole entry of their array, hence the zeros.
    j.key("scene").number(uint64_t{0});
    j.key("scenes").begin_array().begin_object().key("nodes").begin_array();
    j.number(uint64_t{0}).end_array().end_object().end_array();
    j.key("nodes").begin_array().begin_object();
    const std::string_view node_name = object != nullptr ? object->name : mesh.name;
    if (!node_name.empty()) j.key("name").string(node_name);
    j.key("mesh").number(uint64_t{0}).end_object().end_array();
    write_mesh(j, mesh, layout, plan ? &*plan : nullptr);
    if (plan) write_materials(j, *plan);
    write_accessors(j, mesh, layout, bounds);
    write_buffer_views(j, layout);
    j.key("buffers").begin_array().begin_object();
    // The total includes the padding after the last index block, so it matches the number of bytes
    // write_buffer puts out.
    j.key("uri").string(relative_uri(buffer_file)).key("byteLength").number(layout.length);
    j.end_object().end_array();
    j.end_object();
    std::string text = j.text();
    text += '\n';
    return text;
}

} // namespace mesh_export
