// Sound, font, shader and movie fixtures.
#include "kind_assets.h"

#include "texture_assets.h"

#include <bit>

namespace bb {

namespace {

// The flags go on the outer "vector" node, not on the "Array" inside it, so kAlign pads after the
// whole list. A matching value needs two nested structures, one for the vector and one for its
// Array.
Node vector_of(std::string id, Node element, uint32_t flags = 0) {
    return node("vector", std::move(id), {array_node(std::move(element))}, flags);
}

Node rectf(std::string id) {
    return node(
        "Rectf", std::move(id),
        {leaf("float", "x"), leaf("float", "y"), leaf("float", "width"), leaf("float", "height")});
}

// Takes the finished root by value and returns the filled copy. The counter starts at 0 for each
// tree, so this is called once on a whole tree and not on its subtrees.
Node sized(Node root) {
    uint32_t index = 0;
    fill_sizes(root, index);
    return root;
}

Value basic(uint64_t bits) {
    Value v;
    v.bits = bits;
    return v;
}
// The cast to 32 bits comes before the widening to 64. Without it -1 would be sign-extended and
// set the upper half too, instead of giving 0xFFFFFFFF.
Value u32(int32_t v) {
    return basic(static_cast<uint32_t>(v));
}
// Keeps the bit pattern, not the number: 1.0f becomes 0x3F800000, while a plain conversion would
// turn 0.1f into 0.
Value f32(float f) {
    return basic(std::bit_cast<uint32_t>(f));
}
Value structure(std::vector<Value> items) {
    Value v;
    v.items = std::move(items);
    return v;
}
// A string's (or a vector of char's) value: a structure around its text.
Value text(const std::string &s) {
    Value t;
    t.bytes = s;
    return structure({t});
}
// A vector of UInt8: a structure around the list of its bytes.
Value byte_list(const std::string &bytes) {
    Value list;
    // Each byte becomes a Value of its own. Going through uint8_t keeps a char such as 0xFF at 255
    // where char is signed.
    for (const char c : bytes)
        list.items.push_back(basic(static_cast<uint8_t>(c)));
    return structure({list});
}
Value empty_list() {
    return structure({structure({})});
}

} // namespace

// The two bools take two bytes, so the flag on m_UseHardware pads them to four before m_Stream.
Node audio_clip_type() {
    return sized(
        node("AudioClip", "Base",
             {string_node("m_Name"), leaf("SInt32", "m_Format"), leaf("SInt32", "m_Type"),
              leaf("bool", "m_3D"), leaf("bool", "m_UseHardware", kAlign), leaf("int", "m_Stream"),
              vector_of("m_AudioData", leaf("UInt8", "data"), kAlign)}));
}

// Values are matched to the members of audio_clip_type() by position, so a member added or moved
// there needs the same change here.
Bytes audio_clip_bytes(const AudioClipAsset &c) {
    return encode(audio_clip_type(),
                  structure({text(c.name), u32(c.format), u32(c.type), basic(c.is_3d),
                             basic(c.use_hardware), u32(c.stream), byte_list(c.data)}));
}

Node font_type() {
    Node character = node("CharacterInfo", "data",
                          {leaf("unsigned int", "index"), rectf("uv"), rectf("vert"),
                           leaf("float", "width"), leaf("bool", "flipped", kAlign)});
    // The tree must hold "UInt32" before it is encoded, as bb::encode knows no "unsigned int". The
    // change has to precede the vector_of call below, which copies this node.
    character.children[0].type = "UInt32";
    // The key is itself a pair of two UInt16 values. The map holds its Array directly, as a vector
    // does, so empty_list() fits it as well.
    Node kerning = node("pair", "data",
                        {node("pair", "first", {leaf("UInt16", "first"), leaf("UInt16", "second")}),
                         leaf("float", "second")});
    return sized(node(
        "Font", "Base",
        {string_node("m_Name"), leaf("int", "m_AsciiStartOffset"), leaf("float", "m_Kerning"),
         leaf("float", "m_LineSpacing"), leaf("int", "m_CharacterSpacing"),
         leaf("int", "m_CharacterPadding"), leaf("int", "m_ConvertCase"),
         pptr_node("m_DefaultMaterial", "Material"), vector_of("m_CharacterRects", character),
         pptr_node("m_Texture", "Texture"), node("map", "m_KerningValues", {array_node(kerning)}),
         leaf("float", "m_PixelScale"), vector_of("m_FontData", leaf("char", "data"), kAlign),
         leaf("float", "m_FontSize"), leaf("float", "m_Ascent"), leaf("UInt32", "m_DefaultStyle"),
         vector_of("m_FontNames", string_node("data")),
         vector_of("m_FallbackFonts", pptr_node("data", "Font")),
         leaf("int", "m_FontRenderingMode")}));
}

// Nineteen values for the nineteen members of font_type(). The font file goes through text()
// because its elements are char, and m_FontNames gets one entry, the font's own name.
Bytes font_bytes(const std::string &name, const std::string &font_data) {
    Value reference;
    return encode(
        font_type(),
        structure({text(name), u32(32), f32(0), f32(1), u32(0), u32(1), u32(0), reference,
                   empty_list(), reference, empty_list(), f32(0.1f), text(font_data), f32(16),
                   f32(12), u32(0), structure({structure({text(name)})}), empty_list(), u32(0)}));
}

Node shader_type() {
    return sized(node("Shader", "Base",
                      {string_node("m_Name"), string_node("m_Script"), string_node("m_PathName"),
                       vector_of("m_Dependencies", pptr_node("data", "Shader")),
                       leaf("bool", "m_ShaderIsBaked", kAlign)}));
}

Bytes shader_bytes(const std::string &name, const std::string &script) {
    return encode(shader_type(),
                  structure({text(name), text(script), text(""), empty_list(), basic(1)}));
}

// m_Loop is a single byte, and its flag pads it so that the m_AudioClip reference starts at a
// multiple of 4.
Node movie_texture_type() {
    return sized(node("MovieTexture", "Base",
                      {string_node("m_Name"), leaf("bool", "m_Loop", kAlign),
                       pptr_node("m_AudioClip", "AudioClip"),
                       vector_of("m_MovieData", leaf("UInt8", "data"), kAlign),
                       leaf("int", "m_ColorSpace")}));
}

Bytes movie_texture_bytes(const std::string &name, const std::string &movie_data) {
    Value reference;
    return encode(movie_texture_type(),
                  structure({text(name), basic(1), reference, byte_list(movie_data), u32(1)}));
}

} // namespace bb
