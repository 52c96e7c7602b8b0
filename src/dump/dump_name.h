// The name of an asset's dump file, and what joins a reference in a JSON dump to that file.
#pragma once
#include "base/textfmt_int.h"

#include <cstdint>
#include <string>
#include <string_view>

// The dump file's name without extension: the asset's ID in eight upper-case hex digits, '_' and
// the root type name ("0000002A_Texture2D"). A JSON dump adds ".json", blob files add their own
// tail to it.
inline std::string dump_name(uint32_t id, std::string_view root_type_name) {
    char hex[8];
    textfmt::hex8(hex, id);
    std::string name(hex, sizeof hex);
    name += '_';
    name += root_type_name;
    return name;
}

// What a reference and its target share. A reference holds the ID as a signed 32-bit m_PathID
// (-1130737275 for 0xBC9A5185), so the join needs that value beside the file it names.
struct DumpJoin {
    int32_t path_id;  // the ID as references hold it
    std::string file; // the dump file's name without extension
};

inline int32_t path_id_of(uint32_t id) {
    return static_cast<int32_t>(id);
}

inline DumpJoin dump_join(uint32_t id, std::string_view root_type_name) {
    return {path_id_of(id), dump_name(id, root_type_name)};
}
