// The assets of a textured model as type trees and values.
#include "mesh_assets.h"

#include <bit>

namespace bb {

namespace {

// Every value other than UnsignedInt gives "UInt32". The result points to a string literal, so
// callers may keep it.
const char *unsigned_name(UnsignedNames names) {
    return names == UnsignedNames::UnsignedInt ? "unsigned int" : "UInt32";
}

Node vector_of(std::string id, Node element, uint32_t flags = 0) {
    return node("vector", std::move(id), {array_node(std::move(element))}, flags);
}

// The caller's node becomes the pair's second member as it is, so it should already carry the id
// "second". Each entry's value is then a structure of string_value(key) and the mapped value.
Node map_of(std::string id, Node second) {
    return node("map", std::move(id),
                {array_node(node("pair", "data", {string_node("first"), std::move(second)}))});
}

Node vector3f(std::string id) {
    return node("Vector3f", std::move(id),
                {leaf("float", "x"), leaf("float", "y"), leaf("float", "z")});
}

Node vector2f(std::string id) {
    return node("Vector2f", std::move(id), {leaf("float", "x"), leaf("float", "y")});
}

Node aabb(std::string id) {
    return node("AABB", std::move(id), {vector3f("m_Center"), vector3f("m_Extent")});
}

Value basic(uint64_t bits) {
    Value v;
    v.bits = bits;
    return v;
}

Value f32(float f) {
    return basic(std::bit_cast<uint32_t>(f));
}

// Bare bytes with no structure around them, which is the form used for a TypelessData node. A
// "string" node needs the extra level that string_value() adds.
Value text(const std::string &bytes) {
    Value v;
    v.bytes = bytes;
    return v;
}

// Sets the path id alone and leaves the rest of the Value at its defaults. Callers pass 0 where an
// object refers to nothing.
Value reference(int32_t path_id) {
    Value v;
    v.path_id = path_id;
    return v;
}

Value structure(std::vector<Value> items) {
    Value v;
    v.items = std::move(items);
    return v;
}

// A vector, map or string's single child: the element list itself.
Value list(std::vector<Value> items) {
    // The outer structure stands for the vector or map node and the inner one for its Array. An
    // empty items vector still gives both levels, so the list is present with no elements.
    return structure({structure(std::move(items))});
}

Value string_value(const std::string &s) {
    return structure({text(s)});
}

// Serves for vectors, colours and other nodes made of float leaves. The number of floats has to
// equal the number of leaves: three for Vector3f, two for Vector2f, four for ColorRGBA.
Value floats(std::initializer_list<float> values) {
    std::vector<Value> items;
    for (float f : values)
        items.push_back(f32(f));
    return structure(std::move(items));
}

Value aabb_value(const MeshAabb &box) {
    return structure({floats({box.center[0], box.center[1], box.center[2]}),
                      floats({box.extent[0], box.extent[1], box.extent[2]})});
}

// One Value per byte, to match a list of UInt8 elements. The cast keeps bytes from 0x80 up from
// being sign-extended where char is signed.
Value bytes_list(const std::string &bytes) {
    std::vector<Value> items;
    for (char c : bytes)
        items.push_back(basic(static_cast<uint8_t>(c)));
    return list(std::move(items));
}

} // namespace

// The chosen name changes only the type strings of the unsigned members. Their order and width
// stay the same, so one set of encoded bytes serves both variants.
Node mesh_type(UnsignedNames names) {
    const char *u32 = unsigned_name(names);
    Node submesh = node("SubMesh", "data",
                        {leaf(u32, "firstByte"), leaf(u32, "indexCount"), leaf("int", "topology"),
                         leaf(u32, "firstVertex"), leaf(u32, "vertexCount"), aabb("localAABB")});
    Node channel = node("ChannelInfo", "data",
                        {leaf("UInt8", "stream"), leaf("UInt8", "offset"), leaf("UInt8", "format"),
                         leaf("UInt8", "dimension")});
    // The members add up to 4 + 4 + 1 + 1 + 1 + 2 = 13 bytes, so the list can end off a multiple
    // of 4, and m_Streams carries kAlign for that. A ChannelInfo is four bytes, which is why
    // m_Channels needs no flag.
    Node stream =
        node("StreamInfo", "data",
             {leaf(u32, "channelMask"), leaf(u32, "offset"), leaf("UInt8", "stride"),
              leaf("UInt8", "align"), leaf("UInt8", "dividerOp"), leaf("UInt16", "frequency")});
    Node vertex_data = node("VertexData", "m_VertexData",
                            {leaf(u32, "m_CurrentChannels"), leaf(u32, "m_VertexCount"),
                             vector_of("m_Channels", std::move(channel)),
                             vector_of("m_Streams", std::move(stream), kAlign),
                             typeless_node("m_DataSize", kAlign)});
    return node("Mesh", "Base",
                {string_node("m_Name"), vector_of("m_SubMeshes", std::move(submesh)),
                 leaf("UInt8", "m_MeshCompression", kAlign),
                 vector_of("m_IndexBuffer", leaf("UInt8", "data"), kAlign), std::move(vertex_data),
                 aabb("m_LocalAABB")});
}

// Follows mesh_type() member by member, nested structures included. A change of order in either
// one has to be made in both.
Value mesh_value(const MeshAsset &mesh) {
    std::vector<Value> submeshes;
    for (const MeshSubMesh &s : mesh.submeshes)
        submeshes.push_back(structure(
            {basic(s.first_byte), basic(s.index_count), basic(static_cast<uint32_t>(s.topology)),
             basic(s.first_vertex), basic(s.vertex_count), aabb_value(s.local_aabb)}));
    std::vector<Value> channels;
    for (const MeshChannel &c : mesh.channels)
        channels.push_back(
            structure({basic(c.stream), basic(c.offset), basic(c.format), basic(c.dimension)}));
    std::vector<Value> streams;
    for (const MeshStream &s : mesh.streams)
        streams.push_back(structure({basic(s.channel_mask), basic(s.offset), basic(s.stride),
                                     basic(s.align), basic(s.divider_op), basic(s.frequency)}));
    // The vertex bytes are passed as one block through text(), because m_DataSize is a
    // TypelessData node. The index bytes below belong to a vector of UInt8 and need one Value
    // each.
    const Value vertex_data =
        structure({basic(mesh.current_channels), basic(mesh.vertex_count),
                   list(std::move(channels)), list(std::move(streams)), text(mesh.vertex_bytes)});
    return structure({string_value(mesh.name), list(std::move(submeshes)), basic(mesh.compression),
                      bytes_list(mesh.index_bytes), vertex_data, aabb_value(mesh.local_aabb)});
}

// Builds seven vertices of 60 bytes in one interleaved stream and nine 16-bit indices. The channel
// table, the submesh ranges and the bounds further down are written by hand from this data, so
// changing a vertex or an attribute means updating them too.
MeshAsset sample_mesh(const std::string &name) {
    struct V {
        float x, y, u, v;
    };
    // The quad from (-1, 0) to (1, 2) with the whole picture on it, then the triangle pointing
    // to +x; every vertex white, its normal -z, its tangent +x (along u) with w = -1, so that
    // cross(normal, tangent) × w = +y, along v.
    const V vertices[] = {{-1, 0, 0, 0},
                          {-1, 2, 0, 1},
                          {1, 2, 1, 1},
                          {1, 0, 1, 0},
                          {1.2f, 0.5f, 0.9f, 0.25f},
                          {1.2f, 1.5f, 0.9f, 0.75f},
                          {1.8f, 1.0f, 1.0f, 0.5f}};
    Bytes data;
    // Each pass appends 12 + 12 + 4 + 8 + 8 + 16 = 60 bytes. The order of these writes fixes the
    // channel offsets below, and seven passes give 420 bytes.
    for (const V &v : vertices) {
        data.f32(v.x).f32(v.y).f32(0);     // position
        data.f32(0).f32(0).f32(-1);        // normal
        data.raw({255, 255, 255, 255});    // colour
        data.f32(v.u).f32(v.v);            // texture coordinates 0
        data.f32(v.u).f32(v.v);            // texture coordinates 1
        data.f32(1).f32(0).f32(0).f32(-1); // tangent
    }
    Bytes indices;
    // The first six indices split the quad into two triangles and the last three form the single
    // one. They count from the start of the vertex data, not from a submesh's first vertex, so the
    // second part uses 4, 5, 6.
    for (uint16_t i : {0, 1, 2, 0, 2, 3, 4, 5, 6})
        indices.le16(i);

    MeshAsset m;
    m.name = name;
    // The second submesh starts at byte 12, after six indices of two bytes, and covers the three
    // vertices from 4 on. Its box comes from x 1.2 to 1.8 and y 0.5 to 1.5: centre (1.5, 1), half
    // sizes (0.3, 0.5).
    m.submeshes = {{0, 6, 0, 0, 4, {{0, 1, 0}, {1, 1, 0}}},
                   {12, 3, 0, 4, 3, {{1.5f, 1, 0}, {0.3f, 0.5f, 0}}}};
    m.index_bytes.assign(indices.vec().begin(), indices.vec().end());
    // One bit for each of the six channels listed below, bits 0 to 5. The stream's channel mask
    // repeats the value because all six lie in stream 0.
    m.current_channels = 0x3F;
    m.vertex_count = 7;
    // The second number is the running sum of the sizes written above: 0, 12, 24, 28, 36, 44. The
    // colour is the odd one, with format 2 and dimension 1 for its four bytes, while the float
    // channels give their number of floats.
    m.channels = {{0, 0, 0, 3},  {0, 12, 0, 3}, {0, 24, 2, 1},
                  {0, 28, 0, 2}, {0, 36, 0, 2}, {0, 44, 0, 4}};
    // The stride of 60 must equal the bytes written per vertex. Only the first stream is set, and
    // the others keep their defaults.
    m.streams[0] = {0x3F, 0, 60, 0, 0, 0};
    m.vertex_bytes.assign(data.vec().begin(), data.vec().end());
    // Encloses both submeshes: x runs from -1 to 1.8, so the centre is 0.4 and the half size 1.4,
    // and y runs from 0 to 2.
    m.local_aabb = {{0.4f, 1, 0}, {1.4f, 1, 0}};
    return m;
}

// Each component is a pair of a class number and a reference to the object. Only m_Layer depends
// on the names argument.
Node game_object_type(UnsignedNames names) {
    Node component = node("pair", "data", {leaf("int", "first"), pptr_node("second", "Component")});
    return node("GameObject", "Base",
                {vector_of("m_Component", std::move(component)),
                 leaf(unsigned_name(names), "m_Layer"), string_node("m_Name"),
                 leaf("UInt16", "m_Tag"), leaf("bool", "m_IsActive", kAlign)});
}

Value game_object_value(const GameObjectAsset &object) {
    std::vector<Value> components;
    for (const auto &[class_number, id] : object.components)
        components.push_back(
            structure({basic(static_cast<uint32_t>(class_number)), reference(id)}));
    return structure({list(std::move(components)), basic(object.layer), string_value(object.name),
                      basic(object.tag), basic(object.active ? 1 : 0)});
}

Node mesh_filter_type() {
    return node("MeshFilter", "Base",
                {pptr_node("m_GameObject", "GameObject"), pptr_node("m_Mesh", "Mesh")});
}

Value mesh_filter_value(const MeshFilterAsset &filter) {
    return structure({reference(filter.game_object), reference(filter.mesh)});
}

// The three bools and m_LightmapIndex fill exactly four bytes. m_UseLightProbes stands alone and
// relies on its flag for the three bytes of padding before the last reference.
Node mesh_renderer_type() {
    Node tiling =
        node("Vector4f", "m_LightmapTilingOffset",
             {leaf("float", "x"), leaf("float", "y"), leaf("float", "z"), leaf("float", "w")});
    return node("MeshRenderer", "Base",
                {pptr_node("m_GameObject", "GameObject"), leaf("bool", "m_Enabled"),
                 leaf("bool", "m_CastShadows"), leaf("bool", "m_ReceiveShadows"),
                 leaf("UInt8", "m_LightmapIndex", kAlign), std::move(tiling),
                 vector_of("m_Materials", pptr_node("data", "Material")),
                 pptr_node("m_StaticBatchRoot", "Transform"),
                 leaf("bool", "m_UseLightProbes", kAlign),
                 pptr_node("m_LightProbeAnchor", "Transform")});
}

// Members that the asset struct does not offer get fixed values: a tiling of (1, 1, 0, 0), no
// batch root, light probes off and no probe anchor.
Value mesh_renderer_value(const MeshRendererAsset &renderer) {
    std::vector<Value> materials;
    for (int32_t id : renderer.materials)
        materials.push_back(reference(id));
    return structure({reference(renderer.game_object), basic(renderer.enabled),
                      basic(renderer.cast_shadows), basic(renderer.receive_shadows),
                      basic(renderer.lightmap_index), floats({1, 1, 0, 0}),
                      list(std::move(materials)), reference(0), basic(0), reference(0)});
}

// The element nodes are named "second" here because map_of() places them in its pairs unchanged.
Node material_type() {
    Node tex_env =
        node("TexEnv", "second",
             {pptr_node("m_Texture", "Texture"), vector2f("m_Scale"), vector2f("m_Offset")});
    Node color =
        node("ColorRGBA", "second",
             {leaf("float", "r"), leaf("float", "g"), leaf("float", "b"), leaf("float", "a")});
    Node properties =
        node("PropertySheet", "m_SavedProperties",
             {map_of("m_TexEnvs", std::move(tex_env)), map_of("m_Floats", leaf("float", "second")),
              map_of("m_Colors", std::move(color))});
    return node("Material", "Base",
                {string_node("m_Name"), pptr_node("m_Shader", "Shader"), std::move(properties)});
}

// Each map entry is a structure of key and value, gathered in three separate lists. A material
// without entries still writes all three, as empty lists, since the tree always has these members.
Value material_value(const MaterialAsset &material) {
    std::vector<Value> tex_envs, float_items, colors;
    for (const MaterialTexEnv &t : material.tex_envs)
        tex_envs.push_back(
            structure({string_value(t.name),
                       structure({reference(t.texture), floats({t.scale[0], t.scale[1]}),
                                  floats({t.offset[0], t.offset[1]})})}));
    for (const auto &[name, value] : material.floats)
        float_items.push_back(structure({string_value(name), f32(value)}));
    for (const auto &[name, c] : material.colors)
        colors.push_back(structure({string_value(name), floats({c[0], c[1], c[2], c[3]})}));
    return structure({string_value(material.name), reference(material.shader),
                      structure({list(std::move(tex_envs)), list(std::move(float_items)),
                                 list(std::move(colors))})});
}

Bundle model_bundle(UnsignedNames names) {
    Bundle b;
    b.bundle.name = "model";
    // These trees go into the file's format table and carry the requested names. The values are
    // encoded with the second set below, so a type added here also has to be added there, in the
    // same shape.
    b.formats.entries = {{1, game_object_type(names)},
                         {21, material_type()},
                         {23, mesh_renderer_type()},
                         {33, mesh_filter_type()},
                         {43, mesh_type(names)}};
    // Values are laid out under the UInt32 trees (bb::encode knows no "unsigned int"): the bytes
    // are the same under either name.
    const FormatEntry encoding[] = {{1, game_object_type()},
                                    {21, material_type()},
                                    {23, mesh_renderer_type()},
                                    {33, mesh_filter_type()},
                                    {43, mesh_type()}};
    // Finds the tree by class number and encodes the value with it. The type must be listed in
    // `encoding`, because tree stays null otherwise and is dereferenced below.
    auto add = [&](uint32_t id, uint32_t type, const Value &value) {
        const Node *tree = nullptr;
        for (const FormatEntry &e : encoding)
            if (e.typ == type) tree = &e.root;
        b.index.assets.push_back(
            {.ID = id, .type1 = type, .type2 = type, .value = encode(*tree, value)});
    };
    // The ids tie the model together: object 0x10 lists filter 0x11 and renderer 0x12, and both
    // point back to it. Component 0x13 of class 4 is named here but not added to the bundle.
    add(0x10, 1, game_object_value({"Flag", {{4, 0x13}, {33, 0x11}, {23, 0x12}}}));
    add(0x11, 33, mesh_filter_value({0x10, 0x20}));
    // Two materials for the two submeshes of sample_mesh(), in the same order: 0x30 for the quad
    // and 0x31 for the triangle.
    add(0x12, 23, mesh_renderer_value({.game_object = 0x10, .materials = {0x30, 0x31}}));
    add(0x20, 43, mesh_value(sample_mesh()));
    // Covers all three property maps. _MainTex has a scale and offset that differ on each axis, so
    // swapped components would show, while _BumpMap refers to texture 0, meaning none. Texture
    // 0x2A and shader 0x40 are not among the assets added here.
    add(0x30, 21,
        material_value({"cloth",
                        0x40,
                        {{"_MainTex", 0x2A, {2, 3}, {0.25f, 0.5f}}, {"_BumpMap", 0, {1, 1}, {}}},
                        {{"_Shininess", 0.5f}},
                        {{"_Color", {1, 0.5f, 0.25f, 1}}}}));
    // The two empty braces are the texture and float maps, so this material has a colour and
    // nothing else.
    add(0x31, 21, material_value({"pointer", 0x40, {}, {}, {{"_Color", {0, 0.8f, 0.2f, 1}}}}));
    return b;
}

} // namespace bb
