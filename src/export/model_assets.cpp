// The assets a model is made of, read from their captured values.
#include "export/model_assets.h"

#include <cstring>
#include <limits>

namespace {

using mesh_export::Aabb;

// An unsigned 32-bit member, or nothing when it is missing or out of range.
std::optional<uint32_t> u32(const AssetCapture &c, const CapturedValue *v, const char *name) {
    const std::optional<int64_t> n = captured_int(captured_member(c, v, name));
    // The test is made on the 64-bit value, before narrowing: 4294967295 passes, while -1 and
    // 4294967296 yield nothing instead of wrapping into a plausible number.
    if (!n || *n < 0 || *n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*n);
}

std::optional<float> f32(const AssetCapture &c, const CapturedValue *v, const char *name) {
    const std::optional<double> f = captured_float(captured_member(c, v, name));
    if (!f) return std::nullopt;
    return static_cast<float>(*f);
}

// Stops at the first missing component and returns false, with the earlier ones already stored:
// without y, out has the new x and its old y and z.
bool vector3(const AssetCapture &c, const CapturedValue *v, std::array<float, 3> &out) {
    const char *names[] = {"x", "y", "z"};
    for (int i = 0; i < 3; ++i) {
        const std::optional<float> f = f32(c, v, names[i]);
        if (!f) return false;
        out[i] = *f;
    }
    return true;
}

bool aabb(const AssetCapture &c, const CapturedValue *v, Aabb &out) {
    return vector3(c, captured_member(c, v, "m_Center"), out.center) &&
           vector3(c, captured_member(c, v, "m_Extent"), out.extent);
}

// The first reference at or below `v`, depth first: a component pair's PPtr, a bare PPtr.
std::optional<AssetRef> first_reference(const AssetCapture &c, const CapturedValue *v) {
    // A null value counts as holding nothing, so callers can pass the result of a lookup straight
    // in.
    if (v == nullptr) return std::nullopt;
    if (v->kind == CapturedKind::Reference) return AssetRef{v->file_id, v->path_id};
    // Children form a linked list of indices into c.values that ends at kNoValue; each child's
    // subtree is searched before its next sibling.
    for (uint32_t i = v->first_child; i != kNoValue; i = c.values[i].next_sibling)
        if (std::optional<AssetRef> r = first_reference(c, &c.values[i])) return r;
    return std::nullopt;
}

// The first kept text at or below `v`: a name given as a string or as a structure holding one.
std::optional<std::string_view> first_text(const AssetCapture &c, const CapturedValue *v) {
    if (v == nullptr) return std::nullopt;
    // The value itself is tried before its children, so a plain string needs no descent.
    if (std::optional<std::string_view> t = captured_text(c, v)) return t;
    for (uint32_t i = v->first_child; i != kNoValue; i = c.values[i].next_sibling)
        if (std::optional<std::string_view> t = first_text(c, &c.values[i])) return t;
    return std::nullopt;
}

// Keeps list order and duplicates. An element with no reference at or below it adds nothing, so
// the result can be shorter than the list.
std::vector<AssetRef> references_in_list(const AssetCapture &c, const CapturedValue *v) {
    std::vector<AssetRef> refs;
    for (const CapturedValue *e : captured_elements(c, captured_list(c, v)))
        if (std::optional<AssetRef> r = first_reference(c, e)) refs.push_back(*r);
    return refs;
}

// A missing name becomes an empty string, so callers cannot tell it from an empty m_Name.
std::string name_of(const AssetCapture &c) {
    const std::optional<std::string_view> name =
        captured_text(c, captured_path(c, nullptr, "m_Name"));
    return name ? std::string(*name) : std::string();
}

// The elements of a map of named entries (m_TexEnvs, m_Colors): each pair's name and value.
template <class F> void each_named(const AssetCapture &c, const CapturedValue *map, F f) {
    for (const CapturedValue *pair : captured_elements(c, captured_list(c, map))) {
        const std::optional<std::string_view> name =
            first_text(c, captured_member(c, pair, "first"));
        const CapturedValue *second = captured_member(c, pair, "second");
        // A pair without a readable name or a value is skipped and the rest still go to f. Names
        // are not made unique: f runs for each pair in list order, so a repeated name reaches it
        // again.
        if (name && second != nullptr) f(*name, second);
    }
}

} // namespace

// Fills `out` from the captured values and returns an empty string, or a phrase saying what is
// missing, in which case `out` is left partly filled. The record's spans and name point into
// `out`, so its strings and byte buffers must stay in place while the record is used. Channels and
// submeshes are appended, so `out` must start out empty. Only the shape of the data is checked
// here; whether offsets, counts and indices fit is for mesh_problem().
std::string mesh_source(const AssetCapture &c, const InputStream *bundle, MeshSource &out) {
    using namespace mesh_export;
    const CapturedValue *root = c.values.empty() ? nullptr : &c.values[0];
    out.name = name_of(c);
    MeshRecord &m = out.record;
    const std::optional<int64_t> compression =
        captured_int(captured_member(c, root, "m_MeshCompression"));
    // An absent m_MeshCompression counts as 0, uncompressed.
    m.compression = compression ? static_cast<uint32_t>(*compression) : 0;

    const CapturedValue *vd = captured_member(c, root, "m_VertexData");
    const std::optional<uint32_t> vertex_count = u32(c, vd, "m_VertexCount");
    // Only a missing count fails here; a count of 0 goes through and is refused by mesh_problem().
    if (!vertex_count) return "its m_VertexData has no m_VertexCount";
    m.vertex_count = *vertex_count;
    for (const CapturedValue *ch :
         captured_elements(c, captured_list(c, captured_member(c, vd, "m_Channels")))) {
        ChannelInfo info;
        const std::optional<uint32_t> s = u32(c, ch, "stream"), o = u32(c, ch, "offset"),
                                      f = u32(c, ch, "format"), d = u32(c, ch, "dimension");
        // A malformed entry fails the whole mesh instead of being skipped, because a channel is
        // known only by its place in the list: dropping entry 0 would turn the normals into
        // positions.
        if (!s || !o || !f || !d)
            return "a channel of its m_VertexData is not {stream, offset, format, dimension}";
        info = {*s, *o, *f, *d};
        m.channels.push_back(info);
    }
    // Four streams, as a list or as members of their own.
    std::vector<const CapturedValue *> streams =
        captured_elements(c, captured_list(c, captured_member(c, vd, "m_Streams")));
    // The separate members are tried only when the list gave no elements.
    if (streams.empty())
        for (const char *name : {"m_Streams[0]", "m_Streams[1]", "m_Streams[2]", "m_Streams[3]"})
            if (const CapturedValue *s = captured_member(c, vd, name)) streams.push_back(s);
    // Must precede the loop, since m.streams has room for exactly four. With fewer, the remaining
    // entries keep stride 0, and channel_problem() refuses any present channel that names one of
    // them.
    if (streams.size() > kStreamCount) return "its m_VertexData has more than four streams";
    for (size_t i = 0; i < streams.size(); ++i) {
        const std::optional<uint32_t> mask = u32(c, streams[i], "channelMask"),
                                      offset = u32(c, streams[i], "offset"),
                                      stride = u32(c, streams[i], "stride");
        if (!mask || !offset || !stride)
            return "a stream of its m_VertexData is not {channelMask, offset, stride, ...}";
        m.streams[i] = {*mask, *offset, *stride};
    }
    // The vertex bytes: the blob of m_VertexData (named m_DataSize in these trees).
    const CapturedValue *blob = nullptr;
    // Looks at direct children only and does not stop at a match, so the last blob wins. The null
    // test covers a missing m_VertexData.
    for (uint32_t i = vd == nullptr ? kNoValue : vd->first_child; i != kNoValue;
         i = c.values[i].next_sibling)
        if (c.values[i].kind == CapturedKind::Blob) blob = &c.values[i];
    if (blob == nullptr) return "its m_VertexData has no vertex bytes";
    out.vertex_bytes.resize(blob->size);
    // The capture holds just the blob's position and size, so the bytes are fetched from the
    // bundle now. A short read is an error, as the tail of the buffer would otherwise stay zero
    // and pass for vertex data.
    if (stream_read_at(bundle, out.vertex_bytes.data(), blob->size, blob->position) != blob->size)
        return "its vertex bytes run past the end of the file";
    // Taken after the resize, which may move the storage and would leave an earlier span dangling.
    m.vertex_bytes = out.vertex_bytes;

    const std::optional<std::string_view> indices =
        captured_list_bytes(c, captured_list(c, captured_member(c, root, "m_IndexBuffer")));
    if (!indices) return "its m_IndexBuffer is not a list of bytes";
    // Copied first, so that the span below points at storage held by `out`.
    out.index_bytes.assign(*indices);
    // Viewed as unsigned bytes, so that a byte such as 0xFF reads as 255 when index_at() widens
    // it, not as a negative char.
    m.index_bytes = {reinterpret_cast<const uint8_t *>(out.index_bytes.data()),
                     out.index_bytes.size()};

    for (const CapturedValue *s :
         captured_elements(c, captured_list(c, captured_member(c, root, "m_SubMeshes")))) {
        SubMesh sub;
        const std::optional<uint32_t> first = u32(c, s, "firstByte"),
                                      count = u32(c, s, "indexCount"),
                                      first_vertex = u32(c, s, "firstVertex"),
                                      vertex_count_of = u32(c, s, "vertexCount");
        const std::optional<int64_t> topology = captured_int(captured_member(c, s, "topology"));
        // Only the fields that select and interpret the indices are required. The vertex range
        // falls back to 0 below, and none of the checks in mesh_problem() use it.
        if (!first || !count || !topology)
            return "a submesh is not {firstByte, indexCount, topology, ...}";
        sub.first_byte = *first;
        sub.index_count = *count;
        sub.topology = static_cast<int32_t>(*topology);
        sub.first_vertex = first_vertex.value_or(0);
        sub.vertex_count = vertex_count_of.value_or(0);
        // The result is ignored on purpose: bounds are optional, and components that were not
        // found keep the zeros from Aabb's initialisers.
        aabb(c, captured_member(c, s, "localAABB"), sub.local_aabb);
        m.submeshes.push_back(sub);
    }
    aabb(c, captured_member(c, root, "m_LocalAABB"), m.local_aabb);
    m.name = out.name;
    return {};
}

GameObjectLinks game_object_links(const AssetCapture &c) {
    GameObjectLinks links;
    links.name = name_of(c);
    // first_reference() searches inside each element, so it makes no difference whether the list
    // holds bare references or pairs with the reference nested in them.
    links.components = references_in_list(c, captured_path(c, nullptr, "m_Component"));
    return links;
}

MeshFilterLinks mesh_filter_links(const AssetCapture &c) {
    MeshFilterLinks links;
    if (std::optional<AssetRef> r = first_reference(c, captured_path(c, nullptr, "m_Mesh")))
        links.mesh = *r;
    else
        links.mesh = {0, 0};
    // With no reference under m_Mesh, the link is file 0, path 0, so callers must test for that
    // pair and not for an empty optional.
    return links;
}

RendererLinks renderer_links(const AssetCapture &c) {
    RendererLinks links;
    links.materials = references_in_list(c, captured_path(c, nullptr, "m_Materials"));
    // Unlike the mesh filter's link, this one is optional and is set only when m_Mesh exists and
    // holds a reference.
    if (const CapturedValue *mesh = captured_path(c, nullptr, "m_Mesh"))
        links.mesh = first_reference(c, mesh);
    return links;
}

// Picks two entries out of the saved properties, _MainTex and _Color, and ignores the others. If a
// name occurs twice, the later entry's texture replaces the earlier one, even with nothing, while
// scale, offset and colour are replaced only by complete values.
MaterialLinks material_links(const AssetCapture &c) {
    MaterialLinks links;
    links.name = name_of(c);
    const CapturedValue *saved = captured_path(c, nullptr, "m_SavedProperties");
    each_named(c, captured_member(c, saved, "m_TexEnvs"),
               [&](std::string_view name, const CapturedValue *env) {
                   if (name != "_MainTex") return;
                   links.main_texture = first_reference(c, captured_member(c, env, "m_Texture"));
                   const CapturedValue *scale = captured_member(c, env, "m_Scale");
                   const CapturedValue *offset = captured_member(c, env, "m_Offset");
                   // Both components must be readable, otherwise the pair keeps its previous
                   // value; a scale with x but no y changes nothing.
                   if (auto x = f32(c, scale, "x"), y = f32(c, scale, "y"); x && y)
                       links.scale = {*x, *y};
                   if (auto x = f32(c, offset, "x"), y = f32(c, offset, "y"); x && y)
                       links.offset = {*x, *y};
               });
    each_named(c, captured_member(c, saved, "m_Colors"),
               [&](std::string_view name, const CapturedValue *color) {
                   if (name != "_Color") return;
                   // Collected in a local array, so that a colour missing one component never
                   // reaches links half filled; the return below leaves only the lambda, and the
                   // walk over the map continues.
                   std::array<float, 4> rgba{};
                   const char *names[] = {"r", "g", "b", "a"};
                   for (int i = 0; i < 4; ++i) {
                       const std::optional<float> f = f32(c, color, names[i]);
                       if (!f) return;
                       rgba[i] = *f;
                   }
                   links.color = rgba;
               });
    return links;
}
