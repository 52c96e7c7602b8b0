// Record readers and their parse trace.
#include "bundle/readers.h"

#include "bundle/field_readers.h"

#include "bundle/trace.h"
#include "io/console.h"
#include "io/exit_path.h"
#include "io/memory.h"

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

// Allocates a record array of `count` elements before any is read. An array can never hold more
// complete records than the rest of the file has room for, so a count beyond that is given only
// the slots that reading can reach before the input runs out: a huge count in a small file then
// ends with the end-of-file report instead of claiming memory in proportion to the count.
//
// A table of no records is refused like the zero-byte request its array would be; with -k it is
// simply empty, as bundles built without type trees have it.
void *alloc_records(InputStream *fd, const Options &opt, uint64_t count, size_t elem_size,
                    uint64_t min_bytes) {
    if (count == 0) {
        if (opt.keep_going) return nullptr;
        memory_refuse_zero();
    }
    const uint64_t remaining = stream_remaining(fd);
    const uint64_t reachable = remaining / min_bytes + 1;
    const uint64_t slots = count > reachable ? reachable : count;
    // Small arrays, the many of a large table, come from the kept blocks.
    if (slots <= 1024 / elem_size + 1) {
        void *p = memory_keep(static_cast<size_t>(slots) * elem_size, alignof(std::max_align_t));
        std::memset(p, 0, static_cast<size_t>(slots) * elem_size);
        return p;
    }
    return memory_alloc_array(slots, elem_size);
}

// Reads the fields of one node (not its children) and traces them; the node gets the next serial.
void read_node_fields(InputStream *fd, const Options &opt, bundle_TypeInfo *obj, int64_t level,
                      uint32_t &serial) {
    if (tracing(opt)) trace_heading(level_of(level), "Reading bundle_TypeInfo:\n");
    const uint64_t fields = level_of(level + 1);
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_string(fd, &obj->type_name, 1, &obj->type_name_len);
    file_readinto_string(fd, &obj->identifier, 1, &obj->identifier_len);
    file_readinto_u32(fd, &obj->size, 1);
    file_readinto_u32(fd, &obj->idx, 1);
    file_readinto_u32(fd, obj->unk, 2);
    file_readinto_u32(fd, &obj->flags, 1);
    file_readinto_u32(fd, &obj->num_sub_elem, 1);
    if (tracing(opt)) {
        trace_word(fields, "_filepos", obj->_filepos);
        trace_text(fields, "type_name", obj->type_name, obj->type_name_len);
        trace_text(fields, "identifier", obj->identifier, obj->identifier_len);
        trace_word(fields, "size", obj->size);
        trace_word(fields, "idx", obj->idx);
        trace_word(fields, "unk0", obj->unk[0]);
        trace_word(fields, "unk1", obj->unk[1]);
        trace_word(fields, "flags", obj->flags);
        trace_word(fields, "num_sub_elem", obj->num_sub_elem);
    }
    obj->serial = serial++;
    obj->children = nullptr;
    if (obj->num_sub_elem != 0) {
        obj->children = static_cast<bundle_TypeInfo *>(
            alloc_records(fd, opt, obj->num_sub_elem, sizeof(bundle_TypeInfo), kMinTypeInfoBytes));
    }
}

} // namespace

bundle_Header *bundle_read_header(InputStream *fd, const Options &opt) {
    if (tracing(opt)) trace_heading(0, "Reading Bundle Header:\n");
    auto *obj = static_cast<bundle_Header *>(memory_alloc(sizeof(bundle_Header)));
    file_readinto_u8_be(fd, obj->signature, 8);
    file_readinto_u32_be(fd, &obj->signature_unknown, 1);
    file_readinto_u8_be(fd, &obj->ver_major, 1);
    file_readinto_string(fd, &obj->ver_str, 1);
    file_readinto_string(fd, &obj->ver_str_exact, 1);
    file_readinto_u32_be(fd, &obj->file_size, 1);
    file_readinto_u32_be(fd, &obj->header_size, 1);
    file_readinto_u32_be(fd, &obj->unk_c1, 1);
    file_readinto_u32_be(fd, &obj->unk_c2, 1);
    file_readinto_u32_be(fd, &obj->data_size, 1);
    file_readinto_u32_be(fd, &obj->data_size2, 1);
    file_readinto_u32_be(fd, &obj->file_size2, 1);
    file_readinto_u32_be(fd, &obj->unk_atend, 1);

    if (std::memcmp(obj->signature, kBundleSignature, sizeof kBundleSignature) != 0) {
        print_err(1, "Bundle signature not found, are you sure the file is a valid bundle?");
        return nullptr;
    }
    if (obj->ver_major != 3) print_warn(1, "Major engine version %u, expected 3", obj->ver_major);
    const uint32_t checksize = obj->data_size + obj->header_size;
    if (obj->file_size != checksize) {
        print_warn(1, "Mismatch, data_size + header_size = %d should be %d",
                   static_cast<int32_t>(checksize), static_cast<int32_t>(obj->file_size));
    }
    if (tracing(opt)) {
        char name[] = "signature0";
        for (int signature_i = 0; signature_i < 8; ++signature_i) {
            name[9] = static_cast<char>('0' + signature_i);
            trace_byte(1, name, obj->signature[signature_i]);
        }
        trace_word(1, "signature_unknown", obj->signature_unknown);
        trace_byte(1, "ver_major", obj->ver_major);
        trace_text(1, "ver_str", obj->ver_str, std::strlen(obj->ver_str));
        trace_text(1, "ver_str_exact", obj->ver_str_exact, std::strlen(obj->ver_str_exact));
        trace_word(1, "file_size", obj->file_size);
        trace_word(1, "header_size", obj->header_size);
        trace_word(1, "unk_c1", obj->unk_c1);
        trace_word(1, "unk_c2", obj->unk_c2);
        trace_word(1, "data_size", obj->data_size);
        trace_word(1, "data_size2", obj->data_size2);
        trace_word(1, "file_size2", obj->file_size2);
        trace_word(1, "unk_atend", obj->unk_atend);
    }
    return obj;
}

bundle_AssetBundle *bundle_read_AssetBundle(InputStream *fd, const Options &opt) {
    if (tracing(opt)) trace_heading(0, "Reading AssetBundle:\n");
    auto *obj = static_cast<bundle_AssetBundle *>(memory_alloc(sizeof(bundle_AssetBundle)));
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_u32_be(fd, &obj->unk, 1);
    file_readinto_string(fd, &obj->name, 1);
    file_readinto_u32_be(fd, &obj->data_ofs_bundleinfo, 1);
    file_readinto_u32_be(fd, &obj->size, 1);
    if (tracing(opt)) {
        trace_word(2, "_filepos", obj->_filepos);
        trace_word(2, "unk", obj->unk);
        trace_text(2, "name", obj->name, std::strlen(obj->name));
        trace_word(2, "data_ofs_bundleinfo", obj->data_ofs_bundleinfo);
        trace_word(2, "size", obj->size);
    }
    return obj;
}

bundle_AssetBundleInfo *bundle_read_AssetBundleInfo(InputStream *fd, const Options &opt) {
    if (tracing(opt)) trace_heading(1, "Reading bundle_AssetBundleInfo:\n");
    auto *obj = static_cast<bundle_AssetBundleInfo *>(memory_alloc(sizeof(bundle_AssetBundleInfo)));
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_u32_be(fd, &obj->size0, 1);
    file_readinto_u32_be(fd, &obj->asset_size, 1);
    file_readinto_u32_be(fd, &obj->unk_a, 1);
    file_readinto_u32_be(fd, &obj->data_ofs_bundledata, 1);
    file_readinto_u32_be(fd, &obj->unk_b, 1);
    if (tracing(opt)) {
        trace_word(2, "_filepos", obj->_filepos);
        trace_word(2, "size0", obj->size0);
        trace_word(2, "asset_size", obj->asset_size);
        trace_word(2, "unk_a", obj->unk_a);
        trace_word(2, "data_ofs_bundledata", obj->data_ofs_bundledata);
        trace_word(2, "unk_b", obj->unk_b);
    }
    return obj;
}

bundle_AssetFormatTable *bundle_read_AssetFormatTable(InputStream *fd, const Options &opt,
                                                      uint32_t first_serial) {
    if (tracing(opt)) trace_heading(3, "Reading bundle_AssetFormatTable:\n");
    auto *obj =
        static_cast<bundle_AssetFormatTable *>(memory_alloc(sizeof(bundle_AssetFormatTable)));
    file_readinto_string(fd, &obj->version, 1);
    file_readinto_u32(fd, &obj->unk, 1);
    file_readinto_u32(fd, &obj->num_entries, 1);
    if (tracing(opt)) {
        trace_text(3, "version", obj->version, std::strlen(obj->version));
        trace_word(3, "unk", obj->unk);
        trace_word(3, "num_entries", obj->num_entries);
    }
    obj->children = static_cast<bundle_AssetInfo *>(
        alloc_records(fd, opt, obj->num_entries, sizeof(bundle_AssetInfo), kMinAssetInfoBytes));
    obj->first_serial = first_serial;
    uint32_t serial = first_serial;
    for (uint32_t i = 0; i < obj->num_entries; ++i) {
        exit_if_interrupted();
        bundle_read_AssetInfo_into(fd, opt, &obj->children[i], serial);
    }
    obj->num_nodes = serial - first_serial;
    return obj;
}

void bundle_read_AssetInfo_into(InputStream *fd, const Options &opt, bundle_AssetInfo *obj,
                                uint32_t &serial) {
    if (tracing(opt)) trace_heading(4, "Reading bundle_AssetInfo:\n");
    file_readinto_u32(fd, &obj->typ, 1);
    if (tracing(opt)) trace_word(4, "typ", obj->typ);
    bundle_read_TypeInfo_into(fd, opt, &obj->child, 6, serial);
}

void bundle_read_TypeInfo_into(InputStream *fd, const Options &opt, bundle_TypeInfo *obj,
                               int64_t ident_level, uint32_t &serial) {
    // Trees are read in pre-order with an explicit stack of the nodes whose children are still
    // being read, so that no nesting depth can exhaust the call stack.
    struct Open {
        bundle_TypeInfo *node;
        uint32_t next_child;
        int64_t level;
    };
    std::vector<Open> open;
    read_node_fields(fd, opt, obj, ident_level, serial);
    if (obj->num_sub_elem != 0) open.push_back({obj, 0, ident_level});
    while (!open.empty()) {
        exit_if_interrupted();
        Open &top = open.back();
        if (top.next_child == top.node->num_sub_elem) {
            open.pop_back();
            continue;
        }
        bundle_TypeInfo *child = &top.node->children[top.next_child++];
        const int64_t child_level = top.level + 5;
        read_node_fields(fd, opt, child, child_level, serial);
        if (child->num_sub_elem != 0) open.push_back({child, 0, child_level});
    }
}

bundle_AssetIndexTable *bundle_read_AssetIndexTable(InputStream *fd, const Options &opt) {
    if (tracing(opt)) trace_heading(2, "Reading bundle_AssetIndexTable:\n");
    auto *obj = static_cast<bundle_AssetIndexTable *>(memory_alloc(sizeof(bundle_AssetIndexTable)));
    file_readinto_u32(fd, &obj->num_entries, 1);
    if (tracing(opt)) trace_word(2, "num_entries", obj->num_entries);
    obj->children = static_cast<bundle_AssetIndexEntry *>(alloc_records(
        fd, opt, obj->num_entries, sizeof(bundle_AssetIndexEntry), kMinIndexEntryBytes));
    for (uint32_t i = 0; i < obj->num_entries; ++i) {
        exit_if_interrupted();
        bundle_read_AssetIndexEntry_into(fd, opt, &obj->children[i], 3);
    }
    return obj;
}

void bundle_read_AssetIndexEntry_into(InputStream *fd, const Options &opt,
                                      bundle_AssetIndexEntry *obj, int64_t ident_level) {
    if (tracing(opt)) trace_heading(level_of(ident_level), "Reading bundle_AssetIndexEntry:\n");
    const uint64_t fields = level_of(ident_level + 1);
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_u32(fd, &obj->ID, 1);
    file_readinto_u32(fd, &obj->offset, 1);
    file_readinto_u32(fd, &obj->len, 1);
    file_readinto_u32(fd, &obj->type1, 1);
    file_readinto_u32(fd, &obj->type2, 1);
    if (tracing(opt)) {
        trace_word(fields, "_filepos", obj->_filepos);
        trace_word(fields, "ID", obj->ID);
        trace_word(fields, "offset", obj->offset);
        trace_word(fields, "len", obj->len);
        trace_word(fields, "type1", obj->type1);
        trace_word(fields, "type2", obj->type2);
    }
}
