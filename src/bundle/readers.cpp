// Record readers and their parse trace.
#include "bundle/readers.h"

#include "bundle/field_readers.h"
#include "bundle/trace.h"
#include "io/interrupt.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

uint64_t level_of(int64_t level) {
    return level > 0 ? static_cast<uint64_t>(level) : 0;
}

// The smallest number of file bytes that one record of each array kind occupies.
constexpr uint64_t kMinTypeInfoBytes = 2 + 24;                 // two empty strings and six words
constexpr uint64_t kMinAssetInfoBytes = 4 + kMinTypeInfoBytes; // type number and a leaf root
constexpr uint64_t kMinIndexEntryBytes = 20;

// A new zero-filled record of the arena.
template <class T> Result<T *> new_record(Arena &arena) {
    Result<void *> block = memory_alloc(arena, sizeof(T));
    if (!block) return block.take_failure();
    return static_cast<T *>(*block);
}

// Allocates a record array of `count` elements before any is read. An array can never hold more
// complete records than the rest of the file has room for, so a count beyond that is given only
// the slots that reading can reach before the input runs out: a huge count in a small file then
// ends with the end-of-file report instead of claiming memory in proportion to the count.
//
// A table of no records is refused like the zero-byte request its array would be; with -k it is
// simply empty (null), as bundles built without type trees have it.
Result<void *> alloc_records(InputStream *fd, Arena &arena, const Options &opt, uint64_t count,
                             size_t elem_size, uint64_t min_bytes) {
    if (count == 0) {
        if (opt.keep_going) return nullptr;
        return memory_refused_zero();
    }
    const uint64_t remaining = stream_remaining(fd);
    const uint64_t reachable = remaining / min_bytes + 1;
    const uint64_t slots = count > reachable ? reachable : count;
    // Small arrays, the many of a large table, come from the kept blocks.
    if (slots <= 1024 / elem_size + 1) {
        const size_t bytes = static_cast<size_t>(slots) * elem_size;
        Result<void *> p = memory_keep(arena, bytes, alignof(std::max_align_t));
        if (p) std::memset(*p, 0, bytes);
        return p;
    }
    return memory_alloc_array(arena, slots, elem_size);
}

// Reads the fields of one node (not its children) and traces them; the node gets the next serial.
Status read_node_fields(InputStream *fd, Console &console, Arena &arena, const Options &opt,
                        bundle_TypeInfo *obj, int64_t level, uint32_t &serial) {
    if (tracing(opt)) trace_heading(console, level_of(level), "Reading bundle_TypeInfo:\n");
    const uint64_t fields = level_of(level + 1);
    file_readinto_filepos(fd, &obj->_filepos, 1);
    Status read = file_readinto_string(fd, arena, console, &obj->type_name, 1, &obj->type_name_len);
    if (read)
        read = file_readinto_string(fd, arena, console, &obj->identifier, 1, &obj->identifier_len);
    if (read) read = file_readinto_u32(fd, &obj->size, 1);
    if (read) read = file_readinto_u32(fd, &obj->idx, 1);
    if (read) read = file_readinto_u32(fd, obj->unk, 2);
    if (read) read = file_readinto_u32(fd, &obj->flags, 1);
    if (read) read = file_readinto_u32(fd, &obj->num_sub_elem, 1);
    if (!read) return read;
    if (tracing(opt)) {
        trace_word(console, fields, "_filepos", obj->_filepos);
        trace_text(console, fields, "type_name", obj->type_name, obj->type_name_len);
        trace_text(console, fields, "identifier", obj->identifier, obj->identifier_len);
        trace_word(console, fields, "size", obj->size);
        trace_word(console, fields, "idx", obj->idx);
        trace_word(console, fields, "unk0", obj->unk[0]);
        trace_word(console, fields, "unk1", obj->unk[1]);
        trace_word(console, fields, "flags", obj->flags);
        trace_word(console, fields, "num_sub_elem", obj->num_sub_elem);
    }
    obj->serial = serial++;
    obj->children = nullptr;
    if (obj->num_sub_elem != 0) {
        Result<void *> children = alloc_records(fd, arena, opt, obj->num_sub_elem,
                                                sizeof(bundle_TypeInfo), kMinTypeInfoBytes);
        if (!children) return children.take_failure();
        obj->children = static_cast<bundle_TypeInfo *>(*children);
    }
    return {};
}

} // namespace

Result<bundle_Header *> bundle_read_header(InputStream *fd, Console &console, Arena &arena,
                                           const Options &opt) {
    if (tracing(opt)) trace_heading(console, 0, "Reading Bundle Header:\n");
    Result<bundle_Header *> record = new_record<bundle_Header>(arena);
    if (!record) return record;
    bundle_Header *obj = *record;
    Status read = file_readinto_u8_be(fd, obj->signature, 8);
    if (read) read = file_readinto_u32_be(fd, &obj->signature_unknown, 1);
    if (read) read = file_readinto_u8_be(fd, &obj->ver_major, 1);
    if (read) read = file_readinto_string(fd, arena, console, &obj->ver_str, 1);
    if (read) read = file_readinto_string(fd, arena, console, &obj->ver_str_exact, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->file_size, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->header_size, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->unk_c1, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->unk_c2, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->data_size, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->data_size2, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->file_size2, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->unk_atend, 1);
    if (!read) return read.take_failure();

    if (std::memcmp(obj->signature, kBundleSignature, sizeof kBundleSignature) != 0) {
        print_err(console, 1,
                  "Bundle signature not found, are you sure the file is a valid bundle?");
        return nullptr;
    }
    if (obj->ver_major != 3)
        print_warn(console, 1, "Major engine version %u, expected 3", obj->ver_major);
    const uint32_t checksize = obj->data_size + obj->header_size;
    if (obj->file_size != checksize) {
        print_warn(console, 1, "Mismatch, data_size + header_size = %d should be %d",
                   static_cast<int32_t>(checksize), static_cast<int32_t>(obj->file_size));
    }
    if (tracing(opt)) {
        char name[] = "signature0";
        for (int signature_i = 0; signature_i < 8; ++signature_i) {
            name[9] = static_cast<char>('0' + signature_i);
            trace_byte(console, 1, name, obj->signature[signature_i]);
        }
        trace_word(console, 1, "signature_unknown", obj->signature_unknown);
        trace_byte(console, 1, "ver_major", obj->ver_major);
        trace_text(console, 1, "ver_str", obj->ver_str, std::strlen(obj->ver_str));
        trace_text(console, 1, "ver_str_exact", obj->ver_str_exact,
                   std::strlen(obj->ver_str_exact));
        trace_word(console, 1, "file_size", obj->file_size);
        trace_word(console, 1, "header_size", obj->header_size);
        trace_word(console, 1, "unk_c1", obj->unk_c1);
        trace_word(console, 1, "unk_c2", obj->unk_c2);
        trace_word(console, 1, "data_size", obj->data_size);
        trace_word(console, 1, "data_size2", obj->data_size2);
        trace_word(console, 1, "file_size2", obj->file_size2);
        trace_word(console, 1, "unk_atend", obj->unk_atend);
    }
    return obj;
}

Result<bundle_AssetBundle *> bundle_read_AssetBundle(InputStream *fd, Console &console,
                                                     Arena &arena, const Options &opt) {
    if (tracing(opt)) trace_heading(console, 0, "Reading AssetBundle:\n");
    Result<bundle_AssetBundle *> record = new_record<bundle_AssetBundle>(arena);
    if (!record) return record;
    bundle_AssetBundle *obj = *record;
    file_readinto_filepos(fd, &obj->_filepos, 1);
    Status read = file_readinto_u32_be(fd, &obj->unk, 1);
    if (read) read = file_readinto_string(fd, arena, console, &obj->name, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->data_ofs_bundleinfo, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->size, 1);
    if (!read) return read.take_failure();
    if (tracing(opt)) {
        trace_word(console, 2, "_filepos", obj->_filepos);
        trace_word(console, 2, "unk", obj->unk);
        trace_text(console, 2, "name", obj->name, std::strlen(obj->name));
        trace_word(console, 2, "data_ofs_bundleinfo", obj->data_ofs_bundleinfo);
        trace_word(console, 2, "size", obj->size);
    }
    return obj;
}

Result<bundle_AssetBundleInfo *> bundle_read_AssetBundleInfo(InputStream *fd, Console &console,
                                                             Arena &arena, const Options &opt) {
    if (tracing(opt)) trace_heading(console, 1, "Reading bundle_AssetBundleInfo:\n");
    Result<bundle_AssetBundleInfo *> record = new_record<bundle_AssetBundleInfo>(arena);
    if (!record) return record;
    bundle_AssetBundleInfo *obj = *record;
    file_readinto_filepos(fd, &obj->_filepos, 1);
    Status read = file_readinto_u32_be(fd, &obj->size0, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->asset_size, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->unk_a, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->data_ofs_bundledata, 1);
    if (read) read = file_readinto_u32_be(fd, &obj->unk_b, 1);
    if (!read) return read.take_failure();
    if (tracing(opt)) {
        trace_word(console, 2, "_filepos", obj->_filepos);
        trace_word(console, 2, "size0", obj->size0);
        trace_word(console, 2, "asset_size", obj->asset_size);
        trace_word(console, 2, "unk_a", obj->unk_a);
        trace_word(console, 2, "data_ofs_bundledata", obj->data_ofs_bundledata);
        trace_word(console, 2, "unk_b", obj->unk_b);
    }
    return obj;
}

Result<bundle_AssetFormatTable *> bundle_read_AssetFormatTable(InputStream *fd, Console &console,
                                                               Arena &arena, const Options &opt,
                                                               uint32_t first_serial) {
    if (tracing(opt)) trace_heading(console, 3, "Reading bundle_AssetFormatTable:\n");
    Result<bundle_AssetFormatTable *> record = new_record<bundle_AssetFormatTable>(arena);
    if (!record) return record;
    bundle_AssetFormatTable *obj = *record;
    Status read = file_readinto_string(fd, arena, console, &obj->version, 1);
    if (read) read = file_readinto_u32(fd, &obj->unk, 1);
    if (read) read = file_readinto_u32(fd, &obj->num_entries, 1);
    if (!read) return read.take_failure();
    if (tracing(opt)) {
        trace_text(console, 3, "version", obj->version, std::strlen(obj->version));
        trace_word(console, 3, "unk", obj->unk);
        trace_word(console, 3, "num_entries", obj->num_entries);
    }
    Result<void *> children = alloc_records(fd, arena, opt, obj->num_entries,
                                            sizeof(bundle_AssetInfo), kMinAssetInfoBytes);
    if (!children) return children.take_failure();
    obj->children = static_cast<bundle_AssetInfo *>(*children);
    obj->first_serial = first_serial;
    uint32_t serial = first_serial;
    for (uint32_t i = 0; i < obj->num_entries; ++i) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        Status entry =
            bundle_read_AssetInfo_into(fd, console, arena, opt, &obj->children[i], serial);
        if (!entry) return entry.take_failure();
    }
    obj->num_nodes = serial - first_serial;
    return obj;
}

Status bundle_read_AssetInfo_into(InputStream *fd, Console &console, Arena &arena,
                                  const Options &opt, bundle_AssetInfo *obj, uint32_t &serial) {
    if (tracing(opt)) trace_heading(console, 4, "Reading bundle_AssetInfo:\n");
    if (Status read = file_readinto_u32(fd, &obj->typ, 1); !read) return read;
    if (tracing(opt)) trace_word(console, 4, "typ", obj->typ);
    return bundle_read_TypeInfo_into(fd, console, arena, opt, &obj->child, 6, serial);
}

Status bundle_read_TypeInfo_into(InputStream *fd, Console &console, Arena &arena,
                                 const Options &opt, bundle_TypeInfo *obj, int64_t ident_level,
                                 uint32_t &serial) {
    // Trees are read in pre-order with an explicit stack of the nodes whose children are still
    // being read, so that no nesting depth can exhaust the call stack.
    struct Open {
        bundle_TypeInfo *node;
        uint32_t next_child;
        int64_t level;
    };
    std::vector<Open> open;
    if (Status read = read_node_fields(fd, console, arena, opt, obj, ident_level, serial); !read)
        return read;
    if (obj->num_sub_elem != 0) open.push_back({obj, 0, ident_level});
    while (!open.empty()) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        Open &top = open.back();
        if (top.next_child == top.node->num_sub_elem) {
            open.pop_back();
            continue;
        }
        bundle_TypeInfo *child = &top.node->children[top.next_child++];
        const int64_t child_level = top.level + 5;
        if (Status read = read_node_fields(fd, console, arena, opt, child, child_level, serial);
            !read)
            return read;
        if (child->num_sub_elem != 0) open.push_back({child, 0, child_level});
    }
    return {};
}

Result<bundle_AssetIndexTable *> bundle_read_AssetIndexTable(InputStream *fd, Console &console,
                                                             Arena &arena, const Options &opt) {
    if (tracing(opt)) trace_heading(console, 2, "Reading bundle_AssetIndexTable:\n");
    Result<bundle_AssetIndexTable *> record = new_record<bundle_AssetIndexTable>(arena);
    if (!record) return record;
    bundle_AssetIndexTable *obj = *record;
    if (Status read = file_readinto_u32(fd, &obj->num_entries, 1); !read)
        return read.take_failure();
    if (tracing(opt)) trace_word(console, 2, "num_entries", obj->num_entries);
    Result<void *> children = alloc_records(fd, arena, opt, obj->num_entries,
                                            sizeof(bundle_AssetIndexEntry), kMinIndexEntryBytes);
    if (!children) return children.take_failure();
    obj->children = static_cast<bundle_AssetIndexEntry *>(*children);
    for (uint32_t i = 0; i < obj->num_entries; ++i) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        Status entry = bundle_read_AssetIndexEntry_into(fd, console, opt, &obj->children[i], 3);
        if (!entry) return entry.take_failure();
    }
    return obj;
}

Status bundle_read_AssetIndexEntry_into(InputStream *fd, Console &console, const Options &opt,
                                        bundle_AssetIndexEntry *obj, int64_t ident_level) {
    if (tracing(opt))
        trace_heading(console, level_of(ident_level), "Reading bundle_AssetIndexEntry:\n");
    const uint64_t fields = level_of(ident_level + 1);
    file_readinto_filepos(fd, &obj->_filepos, 1);
    Status read = file_readinto_u32(fd, &obj->ID, 1);
    if (read) read = file_readinto_u32(fd, &obj->offset, 1);
    if (read) read = file_readinto_u32(fd, &obj->len, 1);
    if (read) read = file_readinto_u32(fd, &obj->type1, 1);
    if (read) read = file_readinto_u32(fd, &obj->type2, 1);
    if (!read) return read;
    if (tracing(opt)) {
        trace_word(console, fields, "_filepos", obj->_filepos);
        trace_word(console, fields, "ID", obj->ID);
        trace_word(console, fields, "offset", obj->offset);
        trace_word(console, fields, "len", obj->len);
        trace_word(console, fields, "type1", obj->type1);
        trace_word(console, fields, "type2", obj->type2);
    }
    return {};
}
