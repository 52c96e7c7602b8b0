// Record readers and their parse trace. A record's fields, their order, widths and byte orders come
// from its description (record_fields.h): FieldRead takes them through the field readers, and
// FieldTrace prints them for -vv.
#include "bundle/readers.h"

#include "bundle/compressed_form.h"
#include "bundle/field_readers.h"
#include "bundle/record_fields.h"
#include "bundle/trace.h"
#include "io/interrupt.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The IO that reads a record's fields from the input in file order; after a field fails, the rest
// are left as they are and `status` holds the failure.
struct FieldRead {
    InputStream *fd;
    Arena *arena; // for the texts; a record without texts reads without one
    Console &console;
    Status status{};

    template <size_t N> void bytes(std::string_view, uint8_t (&v)[N]) {
        if (status) status = file_readinto_u8_be(fd, v, static_cast<int>(N));
    }
    void u8(std::string_view, uint8_t &v) {
        if (status) status = file_readinto_u8_be(fd, &v, 1);
    }
    void u32be(std::string_view, uint32_t &v) {
        if (status) status = file_readinto_u32_be(fd, &v, 1);
    }
    void u32le(std::string_view, uint32_t &v) {
        if (status) status = file_readinto_u32(fd, &v, 1);
    }
    // One request for the whole array, so that a short read reports its size.
    template <size_t N> void u32le_array(std::string_view, uint32_t (&v)[N]) {
        if (status) status = file_readinto_u32(fd, v, static_cast<int>(N));
    }
    void text(std::string_view, char *&s) {
        if (status) status = file_readinto_string(fd, *arena, console, &s, 1);
    }
    void text(std::string_view, char *&s, uint32_t &length) {
        if (status) status = file_readinto_string(fd, *arena, console, &s, 1, &length);
    }
    void count_u32le(std::string_view name, uint32_t &v) { u32le(name, v); }
    void position(std::string_view, uint32_t &v) {
        if (status) file_readinto_filepos(fd, &v, 1);
    }
    // The word of zeros before the index table is read by the run sequence, which checks it and
    // has its own reports for it.
    void zero_u32le(std::string_view) {}
};

// The IO that traces a record's fields, each on its line at `level`: words and positions in eight
// hexadecimal digits, bytes in two, texts as they are; arrays element by element, the name
// followed by the element's number.
struct FieldTrace {
    Console &console;
    uint64_t level;

    template <size_t N> void bytes(std::string_view name, const uint8_t (&v)[N]) {
        for (size_t i = 0; i < N; ++i)
            trace_byte(console, level, element_name(name, i), v[i]);
    }
    void u8(std::string_view name, uint8_t v) { trace_byte(console, level, name, v); }
    void u32be(std::string_view name, uint32_t v) { trace_word(console, level, name, v); }
    void u32le(std::string_view name, uint32_t v) { trace_word(console, level, name, v); }
    template <size_t N> void u32le_array(std::string_view name, const uint32_t (&v)[N]) {
        for (size_t i = 0; i < N; ++i)
            trace_word(console, level, element_name(name, i), v[i]);
    }
    void text(std::string_view name, const char *s) {
        trace_text(console, level, name, s, std::strlen(s));
    }
    void text(std::string_view name, const char *s, uint32_t length) {
        trace_text(console, level, name, s, length);
    }
    void count_u32le(std::string_view name, uint32_t v) { trace_word(console, level, name, v); }
    void position(std::string_view name, uint32_t v) { trace_word(console, level, name, v); }
    void zero_u32le(std::string_view) {}

    // "name" followed by the decimal digits of `i`.
    std::string_view element_name(std::string_view name, size_t i) {
        const size_t n = std::min(name.size(), sizeof buffer - 24);
        std::memcpy(buffer, name.data(), n);
        const int digits = std::snprintf(buffer + n, 24, "%zu", i);
        return {buffer, n + static_cast<size_t>(digits)};
    }
    char buffer[96];
};

// Reads the fields of `record` as its description lists them.
template <class R> Status read_fields(InputStream *fd, Arena *arena, Console &console, R &record) {
    FieldRead read{fd, arena, console};
    describe(read, record);
    return std::move(read.status);
}

// Traces the fields of `record` at `level`.
template <class R> void trace_fields(Console &console, uint64_t level, const R &record) {
    FieldTrace trace{console, level, {}};
    describe(trace, record);
}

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
    if (Status read = read_fields(fd, &arena, console, *obj); !read) return read;
    if (tracing(opt)) trace_fields(console, fields, *obj);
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
    if (Status read = read_fields(fd, &arena, console, *obj); !read) return read.take_failure();

    // The raw form of a compressed bundle keeps its header, signature included.
    const bool decompressed = stream_decompressed(fd) && is_compressed_signature(obj->signature);
    if (std::memcmp(obj->signature, kBundleSignature, sizeof kBundleSignature) != 0 &&
        !decompressed) {
        print_err(console, 1,
                  "Bundle signature not found, are you sure the file is a valid bundle?");
        return nullptr;
    }
    if (obj->ver_major != 3)
        print_warn(console, 1, "Major engine version %u, expected 3", obj->ver_major);
    // The compressed form's sizes were checked against its stream when it was decompressed.
    const uint32_t checksize = obj->data_size + obj->header_size;
    if (obj->file_size != checksize && !decompressed) {
        print_warn(console, 1, "Mismatch, data_size + header_size = %d should be %d",
                   static_cast<int32_t>(checksize), static_cast<int32_t>(obj->file_size));
    }
    if (tracing(opt)) trace_fields(console, 1, *obj);
    return obj;
}

Result<bundle_AssetBundle *> bundle_read_AssetBundle(InputStream *fd, Console &console,
                                                     Arena &arena, const Options &opt) {
    if (tracing(opt)) trace_heading(console, 0, "Reading AssetBundle:\n");
    Result<bundle_AssetBundle *> record = new_record<bundle_AssetBundle>(arena);
    if (!record) return record;
    bundle_AssetBundle *obj = *record;
    if (Status read = read_fields(fd, &arena, console, *obj); !read) return read.take_failure();
    if (tracing(opt)) trace_fields(console, 2, *obj);
    return obj;
}

Status bundle_read_AssetBundleEntries(InputStream *fd, Console &console, Arena &arena,
                                      const Options &opt, bundle_AssetBundle *b) {
    b->num_more = 0;
    b->more = nullptr;
    if (b->unk <= 1) return {};
    const uint32_t count = b->unk - 1;
    constexpr uint64_t kMinEntryBytes = 1 + 8; // an empty name and two words
    // The further entries lie between this record and the first file's bytes. A count whose
    // entries cannot fit there counts no files: the bundle is read as the one file it names.
    const uint64_t record_end = stream_position(fd) - b->_filepos;
    if (b->data_ofs_bundleinfo < record_end ||
        count > (b->data_ofs_bundleinfo - record_end) / kMinEntryBytes)
        return {};
    Result<void *> entries =
        alloc_records(fd, arena, opt, count, sizeof(bundle_AssetBundleEntry), kMinEntryBytes);
    if (!entries) return entries.take_failure();
    b->more = static_cast<bundle_AssetBundleEntry *>(*entries);
    for (uint32_t i = 0; i < count; ++i) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        if (tracing(opt)) trace_heading(console, 1, "Reading AssetBundle entry:\n");
        if (Status read = read_fields(fd, &arena, console, b->more[i]); !read) return read;
        if (tracing(opt)) trace_fields(console, 2, b->more[i]);
        b->num_more = i + 1;
    }
    return {};
}

Result<bundle_AssetBundleInfo *> bundle_read_AssetBundleInfo(InputStream *fd, Console &console,
                                                             Arena &arena, const Options &opt) {
    if (tracing(opt)) trace_heading(console, 1, "Reading bundle_AssetBundleInfo:\n");
    Result<bundle_AssetBundleInfo *> record = new_record<bundle_AssetBundleInfo>(arena);
    if (!record) return record;
    bundle_AssetBundleInfo *obj = *record;
    if (Status read = read_fields(fd, &arena, console, *obj); !read) return read.take_failure();
    if (tracing(opt)) trace_fields(console, 2, *obj);
    return obj;
}

Result<bundle_AssetFormatTable *> bundle_read_AssetFormatTable(InputStream *fd, Console &console,
                                                               Arena &arena, const Options &opt,
                                                               uint32_t first_serial) {
    if (tracing(opt)) trace_heading(console, 3, "Reading bundle_AssetFormatTable:\n");
    Result<bundle_AssetFormatTable *> record = new_record<bundle_AssetFormatTable>(arena);
    if (!record) return record;
    bundle_AssetFormatTable *obj = *record;
    if (Status read = read_fields(fd, &arena, console, *obj); !read) return read.take_failure();
    if (tracing(opt)) trace_fields(console, 3, *obj);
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
    if (Status read = read_fields(fd, &arena, console, *obj); !read) return read;
    if (tracing(opt)) trace_fields(console, 4, *obj);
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
    if (Status read = read_fields(fd, &arena, console, *obj); !read) return read.take_failure();
    if (tracing(opt)) trace_fields(console, 2, *obj);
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
    if (Status read = read_fields(fd, nullptr, console, *obj); !read) return read;
    if (tracing(opt)) trace_fields(console, fields, *obj);
    return {};
}
