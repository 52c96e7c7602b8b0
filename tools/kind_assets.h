// Sound, font, shader and movie assets for tests: their type trees (members in the order of the
// trees that real bundles carry) and their bytes around a file that a test made.
//
// Where those trees list no element for a list (the font's m_FontData and m_CharacterRects, the
// shader's m_Dependencies), the element is the one such lists hold: char for the font's bytes,
// character rectangles, references to shaders. The font's m_DefaultStyle is written as "UInt32",
// of the same bytes as its "unsigned int" (which the program reads only with -k).
#pragma once

#include "asset_values.h"
#include "bundle_builder.h"

#include <cstdint>
#include <string>

namespace bb {

// AudioClip: m_Name, m_Format, m_Type, m_3D, m_UseHardware, m_Stream, m_AudioData (UInt8).
Node audio_clip_type();
struct AudioClipAsset {
    std::string name = "clip";
    int32_t format = 0, type = 14, stream = 0; // m_Type 14: Ogg Vorbis, 20: WAV
    bool is_3d = true, use_hardware = false;
    std::string data;
};
Bytes audio_clip_bytes(const AudioClipAsset &clip);

// Font: a dynamic font (m_FontData holds the file) or, with no data, a bitmap one.
Node font_type();
Bytes font_bytes(const std::string &name, const std::string &font_data);

// Shader: m_Name, m_Script, m_PathName, m_Dependencies, m_ShaderIsBaked.
Node shader_type();
Bytes shader_bytes(const std::string &name, const std::string &script);

// MovieTexture: m_Name, m_Loop, m_AudioClip, m_MovieData (UInt8), m_ColorSpace.
Node movie_texture_type();
Bytes movie_texture_bytes(const std::string &name, const std::string &movie_data);

} // namespace bb
