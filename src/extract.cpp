// Extraction: the value dumper, its handlers and the extraction loop.
#include "extract.h"

#include "memfunc.h"
#include "messages.h"
#include "textfmt.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DispatchRow {
    std::string_view typename_;
    bundle_extract_handler handler;
};

// Scanned in order with exact comparison; the empty row ends the table.
constexpr DispatchRow bundle_extract_data_map[] = {
    {"SInt32", bundle_extract_data_SInt32},
    {"SInt16", bundle_extract_data_SInt16},
    {"SInt8", bundle_extract_data_SInt8},
    {"UInt32", bundle_extract_data_UInt32},
    {"UInt16", bundle_extract_data_UInt16},
    {"UInt8", bundle_extract_data_UInt8},
    {"char", bundle_extract_data_char},
    {"int", bundle_extract_data_int},
    {"float", bundle_extract_data_float},
    {"bool", bundle_extract_data_bool},
    {"Array", bundle_extract_data_array},
    {"TypelessData", bundle_extract_data_TypelessData},
    {{}, nullptr},
};

constexpr std::string_view kReferencePrefix = "PPtr<";

std::string_view type_of(const bundle_TypeInfo *node) {
    return {node->type_name, node->type_name_len};
}
std::string_view identifier_of(const bundle_TypeInfo *node) {
    return {node->identifier, node->identifier_len};
}

void write_spaces(OutputFile *out, uint64_t count) {
    while (count > 0) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(count, kOutputBufferSize / 2));
        std::memset(outfile_reserve(out, n), ' ', n);
        outfile_commit(out, n);
        count -= n;
    }
}

void write_text(OutputFile *out, std::string_view text) {
    outfile_write(out, text.data(), text.size());
}

// Labels up to this length are built once per node and copied for every further value.
constexpr uint64_t kCachedLabelMax = 160;

// Writes "identifier (type)" indented by the level.
void write_label_text(OutputFile *out, const bundle_TypeInfo *node, uint64_t indent) {
    const std::string_view id = identifier_of(node), type = type_of(node);
    const uint64_t total = indent + id.size() + type.size() + 3;
    if (total > kOutputBufferSize / 2) {
        write_spaces(out, indent);
        write_text(out, id);
        write_text(out, " (");
        write_text(out, type);
        write_text(out, ")");
        return;
    }
    char *p = outfile_reserve(out, static_cast<size_t>(total));
    std::memset(p, ' ', static_cast<size_t>(indent));
    p += indent;
    std::memcpy(p, id.data(), id.size());
    p += id.size();
    *p++ = ' ';
    *p++ = '(';
    std::memcpy(p, type.data(), type.size());
    p += type.size();
    *p = ')';
    outfile_commit(out, static_cast<size_t>(total));
}

// "identifier (type):" indented by the level, with "@0xPPPPPPPP" before the colon when positions
// are dumped.
void write_label(InputStream *fd, OutputFile *out, const bundle_TypeInfo *node, int64_t level) {
    const uint64_t indent = level > 0 ? 2 * static_cast<uint64_t>(level) : 0;
    if (node->dump_label == nullptr || node->dump_label_level != level) {
        const uint64_t total = indent + node->identifier_len + node->type_name_len + 3;
        if (total <= kCachedLabelMax) {
            if (node->dump_label == nullptr)
                node->dump_label = static_cast<char *>(memory_alloc(kCachedLabelMax));
            char *p = node->dump_label;
            std::memset(p, ' ', static_cast<size_t>(indent));
            p += indent;
            std::memcpy(p, node->identifier, node->identifier_len);
            p += node->identifier_len;
            *p++ = ' ';
            *p++ = '(';
            std::memcpy(p, node->type_name, node->type_name_len);
            p += node->type_name_len;
            *p++ = ')';
            node->dump_label_len = static_cast<uint32_t>(p - node->dump_label);
            node->dump_label_level = level;
        }
    }
    if (node->dump_label != nullptr && node->dump_label_level == level) {
        char *p = outfile_reserve(out, kCachedLabelMax + 16);
        char *const start = p;
        // Short labels, the common case, go as one fixed-size copy.
        if (node->dump_label_len <= 32)
            std::memcpy(p, node->dump_label, 32);
        else
            std::memcpy(p, node->dump_label, node->dump_label_len);
        p += node->dump_label_len;
        if (dumpoffsets) {
            std::memcpy(p, "@0x", 3);
            p = textfmt::hex8(p + 3, stream_tell(fd));
        }
        *p++ = ':';
        outfile_commit(out, static_cast<size_t>(p - start));
        return;
    }
    write_label_text(out, node, indent);
    if (dumpoffsets) {
        char hex[12] = "@0x";
        textfmt::hex8(hex + 3, stream_tell(fd));
        outfile_write(out, hex, 11);
    }
    write_text(out, ":");
}

// Reads an n-byte little-endian value; bytes past the end of the input read as zeros.
inline uint32_t read_le(InputStream *fd, size_t n) {
    static_assert(std::endian::native == std::endian::little);
    uint32_t value = 0; // bytes that are not there stay zero
    stream_read_small(fd, &value, n);
    return value;
}

// The basic types in the order of their dispatch table rows.
enum BasicRow : uint8_t {
    kSInt32,
    kSInt16,
    kSInt8,
    kUInt32,
    kUInt16,
    kUInt8,
    kChar,
    kInt,
    kFloat,
    kBool
};

// Reads one basic value and writes its value part (" -7;\n", "true;\n", ...) at p; returns the
// end. Needs 64 bytes of room.
inline char *format_basic(uint8_t row, InputStream *fd, char *p) {
    if (row == kBool) {
        const bool value = read_le(fd, 1) != 0;
        static constexpr char kTrue[8] = "true;\n", kFalse[8] = "false;\n";
        std::memcpy(p, value ? kTrue : kFalse, 8);
        return p + (value ? 6 : 7);
    }
    *p++ = ' ';
    switch (row) {
    case kSInt32:
    case kInt:
        p = textfmt::i32_dec(p, static_cast<int32_t>(read_le(fd, 4)));
        break;
    case kSInt16:
        p = textfmt::i32_dec(p, static_cast<int16_t>(read_le(fd, 2)));
        break;
    case kSInt8:
        p = textfmt::i32_dec(p, static_cast<int8_t>(read_le(fd, 1)));
        break;
    case kUInt32:
        p = textfmt::u32_dec(p, read_le(fd, 4));
        break;
    case kUInt16:
        p = textfmt::u32_dec(p, read_le(fd, 2));
        break;
    case kUInt8:
        p = textfmt::u32_dec(p, read_le(fd, 1));
        break;
    case kChar:
        *p++ = static_cast<char>(read_le(fd, 1));
        break;
    default:
        p = textfmt::float_fixed6(p, std::bit_cast<float>(read_le(fd, 4)));
        break;
    }
    *p++ = ';';
    *p++ = '\n';
    return p;
}

void write_basic(bundle_DumpStream *fdout, InputStream *fd, uint8_t row) {
    char *const start = outfile_reserve(&fdout->file, 64);
    outfile_commit(&fdout->file, static_cast<size_t>(format_basic(row, fd, start) - start));
}

void apply_alignment(InputStream *fd, const bundle_TypeInfo *node) {
    if ((node->flags & kAlignFlag) == 0) return;
    const uint32_t displacement = stream_tell(fd) % 4;
    if (displacement != 0) stream_seek_rel(fd, 4 - displacement);
}

void write_closing_brace(OutputFile *out, int64_t level) {
    const uint64_t indent = level > 0 ? 2 * static_cast<uint64_t>(level) : 0;
    if (indent <= 64) {
        // One fixed-size fill covers the usual indentation; only indent + 2 bytes are kept.
        char *p = outfile_reserve(out, 66);
        std::memset(p, ' ', 64);
        p[indent] = '}';
        p[indent + 1] = '\n';
        outfile_commit(out, static_cast<size_t>(indent + 2));
        return;
    }
    write_spaces(out, indent);
    write_text(out, "}\n");
}

void write_open_brace(OutputFile *out) {
    std::memcpy(outfile_reserve(out, 2), "{\n", 2);
    outfile_commit(out, 2);
}

enum class DumpKind : uint8_t { Unresolved = 0, Table, Reference, Structure };

// The handler that a node's type name selects: the first table row of that exact name, else the
// reference handler for names beginning "PPtr<", else none (a structure). Worked out once per
// node.
DumpKind dispatch_of(const bundle_TypeInfo *typeinfo) {
    auto kind = static_cast<DumpKind>(typeinfo->dump_kind);
    if (kind != DumpKind::Unresolved) return kind;
    const std::string_view type = type_of(typeinfo);
    kind = DumpKind::Structure;
    for (const DispatchRow *row = bundle_extract_data_map; row->handler != nullptr; ++row) {
        if (row->typename_ == type) {
            typeinfo->dump_row = static_cast<uint8_t>(row - bundle_extract_data_map);
            kind = DumpKind::Table;
            break;
        }
    }
    // No table row's name begins with the reference prefix, so at most one handler applies.
    if (kind == DumpKind::Structure && type.starts_with(kReferencePrefix))
        kind = DumpKind::Reference;
    typeinfo->dump_kind = static_cast<uint8_t>(kind);
    return kind;
}

// Writes the label and dispatches one node. A node whose text stays open (a structure, an element
// list) is pushed onto the dump stream's stack and aligned when it closes; any other is aligned
// here.
void dump_node(InputStream *fd, bundle_DumpStream *fdout, const char *outfilename,
               const bundle_TypeInfo *typeinfo, int64_t indent_level) {
    write_label(fd, &fdout->file, typeinfo, indent_level);
    const size_t open_before = fdout->open.size();
    const DumpKind kind = dispatch_of(typeinfo);
    const bool found = kind != DumpKind::Structure;
    if (kind == DumpKind::Table)
        bundle_extract_data_map[typeinfo->dump_row].handler(fd, fdout, outfilename, typeinfo,
                                                            indent_level);
    else if (kind == DumpKind::Reference)
        bundle_extract_data_PPtr(fd, fdout, outfilename, typeinfo, indent_level);
    if (!found) {
        if (typeinfo->num_sub_elem == 0) {
            console_printf("Unknown basic type %s\n", typeinfo->type_name);
            vorkelin_exit(-1);
        }
        write_open_brace(&fdout->file);
        fdout->open.push_back({typeinfo, indent_level, false, 0, 0});
    }
    if (fdout->open.size() == open_before) apply_alignment(fd, typeinfo);
}

bool is_named(const bundle_TypeInfo &node, std::string_view name) {
    return identifier_of(&node) == name;
}

[[noreturn]] void fail_shape(const char *message) {
    print_err(0, "%s", message);
    vorkelin_exit(-1);
}

// Rows 1 to 10 of the dispatch table: the basic types, each one fixed-size value.
constexpr uint8_t kBasicRows = 10;

bool is_basic(const bundle_TypeInfo *node) {
    return dispatch_of(node) == DumpKind::Table && node->dump_row < kBasicRows;
}

// A structure whose children are all basic values (a vector, a colour, a rectangle).
bool is_flat_structure(const bundle_TypeInfo *node) {
    if (node->dump_flat == 0) {
        bool flat = dispatch_of(node) == DumpKind::Structure && node->num_sub_elem != 0;
        for (uint32_t i = 0; flat && i < node->num_sub_elem; ++i)
            flat = is_basic(&node->children[i]);
        node->dump_flat = flat ? 1 : 2;
    }
    return node->dump_flat == 1;
}

// Whether the node's label is cached for this level and short enough for the fixed-size copy of
// put_short_label; positions are not dumped (they differ for every value).
bool has_short_label(const bundle_TypeInfo *node, int64_t level) {
    return !dumpoffsets && node->dump_label != nullptr && node->dump_label_level == level &&
           node->dump_label_len <= 32;
}

// Writes the cached short label and its colon at p (storing up to 32 bytes); returns the end.
inline char *put_short_label(char *p, const bundle_TypeInfo *node) {
    std::memcpy(p, node->dump_label, 32);
    p += node->dump_label_len;
    *p++ = ':';
    return p;
}

// A basic value with its label and alignment, exactly as the general walk dumps it. A short
// cached label and the value go into one reservation of the dump buffer.
inline void dump_basic(InputStream *fd, bundle_DumpStream *fdout, const bundle_TypeInfo *node,
                       int64_t level) {
    OutputFile *out = &fdout->file;
    if (has_short_label(node, level)) {
        char *const start = outfile_reserve(out, 32 + 64);
        outfile_commit(out,
                       static_cast<size_t>(
                           format_basic(node->dump_row, fd, put_short_label(start, node)) - start));
    } else {
        write_label(fd, out, node, level);
        write_basic(fdout, fd, node->dump_row);
    }
    apply_alignment(fd, node);
}

// Whether a flat structure's element text can be assembled from cached labels: its own label and
// its children's are short and cached for these levels, and it is small enough for one
// reservation with its closing brace.
bool has_short_labels(const bundle_TypeInfo *element, int64_t level) {
    if (level < 0 || 2 * level > 64 || element->num_sub_elem > 64 ||
        !has_short_label(element, level))
        return false;
    for (uint32_t i = 0; i < element->num_sub_elem; ++i)
        if (!has_short_label(&element->children[i], level + 1)) return false;
    return true;
}

// The elements of a list whose element is a basic value or a flat structure: such elements open
// nothing, so they are dumped in a tight loop without the walk's stack. Like the general walk, it
// stops once the input is exhausted.
void dump_simple_elements(InputStream *fd, bundle_DumpStream *fdout, const bundle_TypeInfo *element,
                          int64_t level, int64_t *elements_left) {
    static_assert(bundle_extract_data_map[kBool].typename_ == "bool" &&
                  bundle_extract_data_map[kFloat].typename_ == "float" && kBasicRows == kBool + 1);
    int64_t left = *elements_left;
    if (is_basic(element)) {
        if (left > 0 && !fd->exhausted) {
            --left;
            dump_basic(fd, fdout, element, level); // also caches the label
        }
        if (has_short_label(element, level)) {
            // Everything but the value is the same for every element.
            OutputFile *out = &fdout->file;
            const uint8_t row = element->dump_row;
            while (left > 0 && !fd->exhausted) {
                --left;
                char *const start = outfile_reserve(out, 32 + 64);
                outfile_commit(out,
                               static_cast<size_t>(
                                   format_basic(row, fd, put_short_label(start, element)) - start));
                apply_alignment(fd, element);
            }
        }
        while (left > 0 && !fd->exhausted) {
            --left;
            dump_basic(fd, fdout, element, level);
        }
    } else {
        const bundle_TypeInfo *children = element->children;
        const uint32_t count = element->num_sub_elem;
        auto dump_one = [&] {
            write_label(fd, &fdout->file, element, level);
            write_open_brace(&fdout->file);
            for (uint32_t i = 0; i < count; ++i)
                dump_basic(fd, fdout, &children[i], level + 1);
            write_closing_brace(&fdout->file, level);
            apply_alignment(fd, element);
        };
        if (left > 0 && !fd->exhausted) {
            --left;
            dump_one(); // also caches the labels
        }
        if (has_short_labels(element, level)) {
            // Each element's text goes into one reservation: the cached labels, the values and
            // the closing brace, with no per-value checks.
            OutputFile *out = &fdout->file;
            const uint64_t indent = 2 * static_cast<uint64_t>(level);
            const size_t room = 32 + 3 + count * (32 + 1 + 64) + 66;
            while (left > 0 && !fd->exhausted) {
                --left;
                char *const start = outfile_reserve(out, room);
                char *p = put_short_label(start, element);
                *p++ = '{';
                *p++ = '\n';
                for (uint32_t i = 0; i < count; ++i) {
                    const bundle_TypeInfo *child = &children[i];
                    p = format_basic(child->dump_row, fd, put_short_label(p, child));
                    apply_alignment(fd, child);
                }
                std::memset(p, ' ', 64);
                p[indent] = '}';
                p[indent + 1] = '\n';
                p += indent + 2;
                outfile_commit(out, static_cast<size_t>(p - start));
                apply_alignment(fd, element);
            }
        }
        while (left > 0 && !fd->exhausted) {
            --left;
            dump_one();
        }
    }
    *elements_left = left;
}

} // namespace

void bundle_extract_data(InputStream *fd, bundle_DumpStream *fdout, const char *outfilename,
                         const bundle_TypeInfo *typeinfo, int64_t indent_level) {
    const size_t base = fdout->open.size();
    dump_node(fd, fdout, outfilename, typeinfo, indent_level);
    while (fdout->open.size() > base) {
        bundle_OpenValue &top = fdout->open.back();
        const bundle_TypeInfo *next = nullptr;
        if (!top.is_list) {
            if (top.next_child < top.node->num_sub_elem)
                next = &top.node->children[top.next_child++];
        } else if (top.elements_left > 0 && !fd->exhausted) {
            // An element list stops early once the input is exhausted: every element reads at
            // least one byte, so the rest could only repeat zeros.
            const bundle_TypeInfo *element = &top.node->children[1];
            if (is_basic(element) || is_flat_structure(element)) {
                dump_simple_elements(fd, fdout, element, top.level + 1, &top.elements_left);
                continue;
            }
            --top.elements_left;
            next = element;
        }
        if (next != nullptr) {
            dump_node(fd, fdout, outfilename, next, top.level + 1);
            continue;
        }
        const bundle_OpenValue done = top;
        fdout->open.pop_back();
        if (!done.is_list) write_closing_brace(&fdout->file, done.level);
        apply_alignment(fd, done.node);
    }
}

void bundle_extract_data_SInt32(InputStream *fd, bundle_DumpStream *fdout, const char *,
                                const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kSInt32);
}

void bundle_extract_data_SInt16(InputStream *fd, bundle_DumpStream *fdout, const char *,
                                const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kSInt16);
}

void bundle_extract_data_SInt8(InputStream *fd, bundle_DumpStream *fdout, const char *,
                               const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kSInt8);
}

void bundle_extract_data_UInt32(InputStream *fd, bundle_DumpStream *fdout, const char *,
                                const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kUInt32);
}

void bundle_extract_data_UInt16(InputStream *fd, bundle_DumpStream *fdout, const char *,
                                const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kUInt16);
}

void bundle_extract_data_UInt8(InputStream *fd, bundle_DumpStream *fdout, const char *,
                               const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kUInt8);
}

void bundle_extract_data_char(InputStream *fd, bundle_DumpStream *fdout, const char *,
                              const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kChar);
}

void bundle_extract_data_int(InputStream *fd, bundle_DumpStream *fdout, const char *,
                             const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kInt);
}

void bundle_extract_data_float(InputStream *fd, bundle_DumpStream *fdout, const char *,
                               const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kFloat);
}

void bundle_extract_data_bool(InputStream *fd, bundle_DumpStream *fdout, const char *,
                              const bundle_TypeInfo *, int64_t) {
    write_basic(fdout, fd, kBool);
}

void bundle_extract_data_array(InputStream *fd, bundle_DumpStream *fdout, const char *,
                               const bundle_TypeInfo *typeinfo, int64_t indent_level) {
    if (typeinfo->num_sub_elem != 2) fail_shape("Unknown array format");
    if (!is_named(typeinfo->children[0], "size"))
        fail_shape("Unknown array format, first element has to be size");
    const auto arraysize = static_cast<int32_t>(read_le(fd, 4));
    if (type_of(&typeinfo->children[1]) == "char") {
        // A text: its buffer would be the count plus one bytes, which is no request at all for
        // -1 and more than can ever be granted below that.
        if (arraysize == -1) memory_alloc(0);
        if (arraysize < -1) {
            console_write("Can't alloc more memory");
            vorkelin_exit(1);
        }
        // The text is streamed rather than held: written up to its first zero byte, with every
        // one of its bytes consumed.
        OutputFile *out = &fdout->file;
        write_text(out, "\"");
        bool ended = false;
        stream_consume(fd, static_cast<uint64_t>(arraysize), [&](const unsigned char *d, size_t n) {
            if (ended) return;
            const void *zero = std::memchr(d, 0, n);
            const size_t keep =
                zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char *>(zero) - d)
                                : n;
            outfile_write(out, d, keep);
            ended = zero != nullptr;
        });
        write_text(out, "\";\n");
        return;
    }
    write_text(&fdout->file, "\n");
    // The elements are dumped by the caller's walk, one level deeper.
    fdout->open.push_back({typeinfo, indent_level, true, 0, arraysize});
}

void bundle_extract_data_TypelessData(InputStream *fd, bundle_DumpStream *fdout,
                                      const char *outfilename, const bundle_TypeInfo *typeinfo,
                                      int64_t) {
    if (typeinfo->num_sub_elem != 2) fail_shape("Unknown Typeless Data format");
    if (!is_named(typeinfo->children[0], "size"))
        fail_shape("Unknown Typeless Data format, first element has to be size");
    const uint32_t arraysize = read_le(fd, 4);
    // The data buffer would be the count plus one bytes: no request at all for the largest count.
    if (arraysize == 0xFFFFFFFFu) memory_alloc(0);

    // The blob file is named after the position just past the data. For a file of known size that
    // position is known before reading, so the data is copied straight to the blob file in bounded
    // chunks; otherwise it is held while it is read.
    unsigned char *held = nullptr;
    uint64_t held_len = 0;
    uint32_t after;
    if (fd->sized) {
        after =
            static_cast<uint32_t>(fd->pos + std::min<uint64_t>(arraysize, stream_remaining(fd)));
    } else {
        held = static_cast<unsigned char *>(memory_alloc_array(uint64_t{arraysize} + 1, 1));
        held_len = stream_read(fd, held, arraysize);
        after = stream_tell(fd);
    }
    std::string blobfilename = outfilename;
    blobfilename += "_blob_";
    char hex[8];
    textfmt::hex8(hex, after);
    blobfilename.append(hex, 8);

    OutputFile *out = &fdout->file;
    write_text(out, "externalblob:(\"");
    write_text(out, blobfilename);
    write_text(out, "\");\n");

    const int fdblob = file_create(blobfilename.c_str());
    if (fdblob < 0) {
        const int err = errno;
        print_err(1, "Writing file %s, %s", blobfilename.c_str(), std::strerror(err));
        vorkelin_exit(-1);
    }
    bool write_failed = false;
    uint64_t written;
    if (held != nullptr) {
        written = 0;
        while (written < held_len) {
            const ssize_t r = write(fdblob, held + written, held_len - written);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                write_failed = true;
                break;
            }
            written += static_cast<uint64_t>(r);
        }
        memory_free(held);
    } else {
        written = stream_copy_to_fd(fd, fdblob, arraysize, &write_failed);
    }
    // Bytes the input did not have are zeros: the file is extended without writing them, which
    // leaves a hole that costs no disk.
    if (!write_failed && written < arraysize &&
        ftruncate(fdblob, static_cast<off_t>(arraysize)) != 0)
        write_failed = true;
    if (write_failed) print_err(1, "Couldn't write file %s\n", blobfilename.c_str());
    close(fdblob);
}

void bundle_extract_data_PPtr(InputStream *fd, bundle_DumpStream *fdout, const char *,
                              const bundle_TypeInfo *typeinfo, int64_t) {
    if (typeinfo->num_sub_elem != 2) fail_shape("Unknown PPtr Data format");
    if (!is_named(typeinfo->children[0], "m_FileID") ||
        !is_named(typeinfo->children[1], "m_PathID"))
        fail_shape("Unknown PPtr Data format, first element has to be m_FileID, then m_PathID");
    const uint32_t file_id = read_le(fd, 4);
    const uint32_t path_id = read_le(fd, 4);
    char *const start = outfile_reserve(&fdout->file, 64);
    char *p = start;
    std::memcpy(p, "{ m_FileID: 0x", 14);
    p = textfmt::hex8(p + 14, file_id);
    std::memcpy(p, ";  m_PathID: 0x", 15);
    p = textfmt::hex8(p + 15, path_id);
    std::memcpy(p, "; }\n", 4);
    outfile_commit(&fdout->file, static_cast<size_t>(p + 4 - start));
}

bundle_AssetInfo *findassetinfo(bundle_AssetFormatTable *b_AssetFormatTable, uint32_t typ) {
    for (uint32_t i = 0; i < b_AssetFormatTable->num_entries; ++i)
        if (b_AssetFormatTable->children[i].typ == typ) return &b_AssetFormatTable->children[i];
    return nullptr;
}

namespace {

// Claims `name` as the output directory. A name that exists, or that another process creates
// between the presence check and the creation, is taken; any other failure to create it is left
// to show when the program changes into it.
bool claim_directory(const char *name) {
    if (fileordir_present(name)) return false;
    return mkdir(name, 0777) == 0 || errno != EEXIST;
}

} // namespace

char *createoutputdirectory(const char *filename) {
    char *directory = filename_noext(filename);
    if (claim_directory(directory)) return directory;
    const size_t room = std::strlen(directory) + 100;
    auto *altdirectory = static_cast<char *>(memory_alloc_array(room, 1));
    for (unsigned i = 0; i < 100; ++i) {
        std::snprintf(altdirectory, room, "%s.%u", directory, i);
        if (claim_directory(altdirectory)) return altdirectory;
    }
    print_err(0, "Output directory (%s) already exists , max tries reached", altdirectory);
    vorkelin_exit(-1);
}

void bundle_extract_assets(const char *filename, InputStream *fd,
                           bundle_AssetBundleInfo *b_AssetBundleInfo) {
    bundle_AssetFormatTable *b_AssetFormatTable = b_AssetBundleInfo->formatTable;
    bundle_AssetIndexTable *b_AssetIndexTable = b_AssetBundleInfo->indexTable;
    const uint32_t data_ofs_bundledata =
        b_AssetBundleInfo->_filepos + b_AssetBundleInfo->data_ofs_bundledata;

    char *outputdir = createoutputdirectory(filename);
    if (chdir(outputdir) != 0) {
        const int err = errno;
        print_err(0, "chdir('%s') failed: %s\n", outputdir, std::strerror(err));
        vorkelin_exit(-1);
    }
    bundle_DumpStream fdout;
    std::string outfilename;
    for (uint32_t i = 0; i < b_AssetIndexTable->num_entries; ++i) {
        const bundle_AssetIndexEntry *entry = &b_AssetIndexTable->children[i];
        const uint32_t streamstart = data_ofs_bundledata + entry->offset;
        const uint32_t streamstop = streamstart + entry->len;
        print(0, "Extracting 0x%08X ofs: 0x%08X len: 0x%08X basetype: 0x%08X\n", entry->ID,
              streamstart, entry->len, entry->type1);
        bundle_AssetInfo *b_AssetInfo = findassetinfo(b_AssetFormatTable, entry->type1);
        if (b_AssetInfo == nullptr) {
            print_err(1, "Couldn't find type info for 0x%08X!\n", entry->type1);
            continue;
        }
        char id[8];
        textfmt::hex8(id, entry->ID);
        outfilename.assign(id, 8);
        outfilename += '_';
        outfilename += type_of(&b_AssetInfo->child);
        if (!outfile_open(&fdout.file, outfilename.c_str())) {
            const int err = errno;
            print_err(0, "Writing file %s, %s", outfilename.c_str(), std::strerror(err));
            vorkelin_exit(-1);
        }
        stream_seek_abs(fd, streamstart);
        bundle_extract_data(fd, &fdout, outfilename.c_str(), &b_AssetInfo->child, 0);
        const uint32_t position = stream_tell(fd);
        if (position != streamstop) {
            print_err(1, "Data not successfull read, expected filepos 0x%08X but have 0x%08X\n",
                      streamstop, position);
            vorkelin_exit(-1);
        }
        outfile_close(&fdout.file);
    }
    memory_free(fdout.file.buf);
    fdout.file.buf = nullptr;
}
