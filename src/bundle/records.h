// The records of a bundle file, as its readers fill them.
#pragma once
#include <cstdint>

// Header at the start of the file; big-endian.
struct bundle_Header {
    uint8_t signature[8];
    uint32_t signature_unknown;
    uint8_t ver_major;
    char *ver_str;
    char *ver_str_exact;
    uint32_t file_size;
    uint32_t header_size;
    uint32_t unk_c1;
    uint32_t unk_c2;
    uint32_t data_size;
    uint32_t data_size2;
    uint32_t file_size2;
    uint32_t unk_atend;
};

struct bundle_AssetBundleEntry;

// Asset bundle record at the header's header_size; big-endian. Its name, offset and size are the
// container's first file; `unk` counts the files, and the further ones (read only by the runs that
// read every file of a container) follow it.
struct bundle_AssetBundle {
    uint32_t _filepos;
    uint32_t unk;
    char *name;
    uint32_t data_ofs_bundleinfo;
    uint32_t size;
    uint32_t num_more;             // further files read
    bundle_AssetBundleEntry *more; // null exactly when num_more is 0
};

// A further file of a container: its name, where it starts (counted from the asset bundle
// record's position) and its size; big-endian.
struct bundle_AssetBundleEntry {
    char *name;
    uint32_t data_ofs_bundleinfo;
    uint32_t size;
};

struct bundle_AssetFormatTable;
struct bundle_AssetIndexTable;

// Asset bundle info record; big-endian. The format table follows it directly.
struct bundle_AssetBundleInfo {
    uint32_t _filepos;
    uint32_t size0;
    uint32_t asset_size;
    uint32_t unk_a;
    uint32_t data_ofs_bundledata;
    uint32_t unk_b;
    bundle_AssetFormatTable *formatTable;
    bundle_AssetIndexTable *indexTable;
};

// One node of a type info tree: one field of an asset's serialized data.
struct bundle_TypeInfo {
    uint32_t _filepos;
    char *type_name;
    char *identifier;
    uint32_t size;
    uint32_t idx;
    uint32_t unk[2];
    uint32_t flags;
    uint32_t num_sub_elem;
    bundle_TypeInfo *children; // null exactly when num_sub_elem is 0
    // Lengths of the two strings, kept so that dump labels need no scan.
    uint32_t type_name_len;
    uint32_t identifier_len;
    // The node's number in the order the format table was read (0, 1, 2, ... over all its trees):
    // lets the dumper keep what it works out about a node in tables of its own.
    uint32_t serial;
};

inline constexpr uint32_t kAlignFlag = 0x4000;

// One entry of the format table: a type number and its tree.
struct bundle_AssetInfo {
    uint32_t typ;
    bundle_TypeInfo child;
};

struct bundle_AssetFormatTable {
    char *version;
    uint32_t unk;
    uint32_t num_entries;
    bundle_AssetInfo *children;
    uint32_t num_nodes;    // nodes in all the trees; their serials run from first_serial on
    uint32_t first_serial; // 0 for the bundle's own table; a -t table's nodes follow those before
};

struct bundle_AssetIndexEntry {
    uint32_t _filepos;
    uint32_t ID;
    uint32_t offset;
    uint32_t len;
    uint32_t type1;
    uint32_t type2;
};

struct bundle_AssetIndexTable {
    uint32_t num_entries;
    bundle_AssetIndexEntry *children;
};
