// Record readers and their parse trace.
#include "readers.h"

#include "memfunc.h"
#include "messages.h"
#include "textfmt.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The test is strict, so a verbosity of 20 stays silent and 30 traces.
bool tracing() {
    return verbose > 20;
}

// Negative levels become 0. Cast as they are, they would wrap to huge unsigned values and ask for
// an enormous indent.
uint64_t level_of(int64_t level) {
    return level > 0 ? static_cast<uint64_t>(level) : 0;
}

// Trace lines of the records that come by the thousand (type info nodes, index entries), written
// straight into the console's buffer: "name: 0xXXXXXXXX\n", "name: text\n" and a heading, each at
// 2 x level spaces.
constexpr uint64_t kShortIndent = 64;

// At most kShortIndent spaces, stored as one fixed-size block.
char *indent(char *p, uint64_t spaces) {
    // One byte longer than the block because the literal brings its terminator; only the 64 spaces
    // are copied.
    static constexpr char kSpaces[kShortIndent + 1] =
        "                                                                ";
    // The copy is 64 bytes whatever `spaces` is, so the caller must have reserved that much from
    // `p` on. The text that follows overwrites the surplus spaces, and those beyond the committed
    // length never count as output.
    std::memcpy(p, kSpaces, kShortIndent);
    return p + spaces;
}

// Level 7 gives 14 spaces. Above level 32 the indent no longer fits the fixed block, so it goes
// out through console_spaces before the reservation and the line then begins at `start`.
void trace_word(uint64_t level, std::string_view name, uint32_t value) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(spaces);
    // Besides the indent, 64 bytes must hold the name, the 4 bytes of ": 0x", 8 digits and the
    // newline, which leaves 51 for the name. A longer field name needs a larger reservation.
    char *const start = console_reserve(kShortIndent + 64);
    char *p = spaces > kShortIndent ? start : indent(start, spaces);
    std::memcpy(p, name.data(), name.size());
    p += name.size();
    std::memcpy(p, ": 0x", 4);
    p = textfmt::hex8(p + 4, value);
    *p++ = '\n';
    // Only the bytes up to `p` are handed over; the unused rest of the reservation is dropped.
    console_commit(static_cast<size_t>(p - start));
}

// The length is passed in, so the text is copied without a search for its end. Texts below 4096
// bytes are built in one reservation; longer ones go out in pieces, so that a long string never
// demands a reservation of its own size.
void trace_text(uint64_t level, std::string_view name, const char *text, size_t length) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(spaces);
    if (length < 4096) {
        // The 3 extra bytes are the colon, the space and the newline.
        char *const start = console_reserve(kShortIndent + name.size() + length + 3);
        char *p = spaces > kShortIndent ? start : indent(start, spaces);
        std::memcpy(p, name.data(), name.size());
        p += name.size();
        *p++ = ':';
        *p++ = ' ';
        std::memcpy(p, text, length);
        p[length] = '\n';
        console_commit(static_cast<size_t>(p + length + 1 - start));
        return;
    }
    // An indent of more than 64 spaces already went out at the top, so only the short one is still
    // owed here.
    if (spaces <= kShortIndent) console_spaces(spaces);
    console_write(name);
    console_write(": ");
    console_write({text, length});
    console_write("\n");
}

// The heading brings its own newline; none is added.
void trace_heading(uint64_t level, std::string_view heading) {
    const uint64_t spaces = 2 * level;
    if (spaces > kShortIndent) console_spaces(spaces);
    char *const start = console_reserve(kShortIndent + heading.size());
    char *p = spaces > kShortIndent ? start : indent(start, spaces);
    std::memcpy(p, heading.data(), heading.size());
    console_commit(static_cast<size_t>(p + heading.size() - start));
}

// The smallest number of file bytes that one record of each array kind occupies.
constexpr uint64_t kMinTypeInfoBytes = 2 + 24;                 // two empty strings and six words
// This comes to 4 + 26 = 30 bytes. These minimums must not exceed what a record can really occupy,
// or alloc_records would hand out fewer slots than reading can reach.
constexpr uint64_t kMinAssetInfoBytes = 4 + kMinTypeInfoBytes; // type number and a leaf root
// Five words: ID, offset, len, type1 and type2. The entry's _filepos is a position and takes no
// bytes from the file.
constexpr uint64_t kMinIndexEntryBytes = 20;

// Allocates a record array of `count` elements before any is read. An array can never hold more
// complete records than the rest of the file has room for, so a count beyond that is given only
// the slots that reading can reach before the input runs out: a huge count in a small file then
// ends with the end-of-file report instead of claiming memory in proportion to the count.
//
// With -k a table of no records is simply empty, as bundles built without type trees have it.
void *alloc_records(InputStream *fd, uint64_t count, size_t elem_size, uint64_t min_bytes) {
    // Callers get null here only for a count of 0, and their loops then make no pass, so the
    // pointer is not followed.
    if (count == 0 && keepgoing) return nullptr;
    const uint64_t remaining = stream_remaining(fd);
    // The added slot is for the record in which the input runs out, since its first fields may
    // still be stored. With 100 bytes left and a minimum of 26, three records can be complete and
    // a fourth begun, so a count of a million gets 4 slots.
    const uint64_t reachable = remaining / min_bytes + 1;
    const uint64_t slots = count != 0 && count > reachable ? reachable : count;
    // Small arrays, the many of a large table, come from the kept blocks.
    if (slots != 0 && slots <= 1024 / elem_size + 1) {
        // Kept blocks are cleared by hand, so that records start out as zeros.
        void *p = memory_keep(static_cast<size_t>(slots) * elem_size, alignof(std::max_align_t));
        std::memset(p, 0, static_cast<size_t>(slots) * elem_size);
        return p;
    }
    return memory_alloc_array(slots, elem_size);
}

// Serial numbers of the nodes of the format table being read.
uint32_t nodes_read = 0;

// Reads the fields of one node (not its children) and traces them.
void read_node_fields(InputStream *fd, bundle_TypeInfo *obj, int64_t level) {
    // Leaves the stream just behind the node's own fields. The child array is allocated here but
    // not filled: bundle_read_TypeInfo_into must read the children next, as they follow directly
    // in the file.
    if (tracing()) trace_heading(level_of(level), "Reading bundle_TypeInfo:\n");
    // Fields are traced one level below their heading: a node at level 6 has its heading at 12
    // spaces and its fields at 14.
    const uint64_t fields = level_of(level + 1);
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_string(fd, &obj->type_name, 1, &obj->type_name_len);
    file_readinto_string(fd, &obj->identifier, 1, &obj->identifier_len);
    file_readinto_u32(fd, &obj->size, 1);
    file_readinto_u32(fd, &obj->idx, 1);
    file_readinto_u32(fd, obj->unk, 2);
    file_readinto_u32(fd, &obj->flags, 1);
    file_readinto_u32(fd, &obj->num_sub_elem, 1);
    if (tracing()) {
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
    // The caller reads a node before its children, so serials number the nodes in pre-order,
    // without gaps across all trees of one table.
    obj->serial = nodes_read++;
    // A leaf keeps null here, so num_sub_elem has to be checked before children is used.
    obj->children = nullptr;
    if (obj->num_sub_elem != 0) {
        obj->children = static_cast<bundle_TypeInfo *>(
            alloc_records(fd, obj->num_sub_elem, sizeof(bundle_TypeInfo), kMinTypeInfoBytes));
    }
}

} // namespace

// Takes the fields strictly in file order, because the position of each one after the two strings
// depends on their lengths. The signature is compared only after the whole header has been taken
// in.
bundle_Header *bundle_read_header(InputStream *fd) {
    if (tracing()) print(0, "Reading Bundle Header:\n");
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
    // Another major version only warns; reading goes on with the same layout.
    if (obj->ver_major != 3) print_warn(1, "Major engine version %u, expected 3", obj->ver_major);
    // For example, a data_size of 0x1000 and a header_size of 0x40 expect a file_size of 0x1040. A
    // mismatch is reported but does not stop the run.
    const uint32_t checksize = obj->data_size + obj->header_size;
    if (obj->file_size != checksize) {
        print_warn(1, "Mismatch, data_size + header_size = %d should be %d",
                   static_cast<int32_t>(checksize), static_cast<int32_t>(obj->file_size));
    }
    if (tracing()) {
        // The signature is eight bare bytes without a terminator, so it is traced byte by byte and
        // not as a string.
        for (int signature_i = 0; signature_i < 8; ++signature_i)
            print(1, "signature%i: 0x%02X\n", signature_i, obj->signature[signature_i]);
        print(1, "signature_unknown: 0x%08X\n", obj->signature_unknown);
        print(1, "ver_major: 0x%02X\n", obj->ver_major);
        print(1, "ver_str: %s\n", obj->ver_str);
        print(1, "ver_str_exact: %s\n", obj->ver_str_exact);
        print(1, "file_size: 0x%08X\n", obj->file_size);
        print(1, "header_size: 0x%08X\n", obj->header_size);
        print(1, "unk_c1: 0x%08X\n", obj->unk_c1);
        print(1, "unk_c2: 0x%08X\n", obj->unk_c2);
        print(1, "data_size: 0x%08X\n", obj->data_size);
        print(1, "data_size2: 0x%08X\n", obj->data_size2);
        print(1, "file_size2: 0x%08X\n", obj->file_size2);
        print(1, "unk_atend: 0x%08X\n", obj->unk_atend);
    }
    return obj;
}

// This record, like the header and bundle_AssetBundleInfo, is read with the big-endian word
// readers, while the format and index tables use the plain ones. Swapping the two kinds would
// reverse the bytes of every word.
bundle_AssetBundle *bundle_read_AssetBundle(InputStream *fd) {
    if (tracing()) print(0, "Reading AssetBundle:\n");
    auto *obj = static_cast<bundle_AssetBundle *>(memory_alloc(sizeof(bundle_AssetBundle)));
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_u32_be(fd, &obj->unk, 1);
    file_readinto_string(fd, &obj->name, 1);
    file_readinto_u32_be(fd, &obj->data_ofs_bundleinfo, 1);
    file_readinto_u32_be(fd, &obj->size, 1);
    if (tracing()) {
        print(2, "_filepos: 0x%08X\n", obj->_filepos);
        print(2, "unk: 0x%08X\n", obj->unk);
        print(2, "name: %s\n", obj->name);
        print(2, "data_ofs_bundleinfo: 0x%08X\n", obj->data_ofs_bundleinfo);
        print(2, "size: 0x%08X\n", obj->size);
    }
    return obj;
}

// The five words are stored in the order they lie in the file; moving a read would shift every
// value after it.
bundle_AssetBundleInfo *bundle_read_AssetBundleInfo(InputStream *fd) {
    if (tracing()) print(1, "Reading bundle_AssetBundleInfo:\n");
    auto *obj = static_cast<bundle_AssetBundleInfo *>(memory_alloc(sizeof(bundle_AssetBundleInfo)));
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_u32_be(fd, &obj->size0, 1);
    file_readinto_u32_be(fd, &obj->asset_size, 1);
    file_readinto_u32_be(fd, &obj->unk_a, 1);
    file_readinto_u32_be(fd, &obj->data_ofs_bundledata, 1);
    file_readinto_u32_be(fd, &obj->unk_b, 1);
    if (tracing()) {
        print(2, "_filepos: 0x%08X\n", obj->_filepos);
        print(2, "size0: 0x%08X\n", obj->size0);
        print(2, "asset_size: 0x%08X\n", obj->asset_size);
        print(2, "unk_a: 0x%08X\n", obj->unk_a);
        print(2, "data_ofs_bundledata: 0x%08X\n", obj->data_ofs_bundledata);
        print(2, "unk_b: 0x%08X\n", obj->unk_b);
    }
    return obj;
}

// Reads the table's own fields, then each entry with its complete type tree, since an entry begins
// only where the tree before it ends.
bundle_AssetFormatTable *bundle_read_AssetFormatTable(InputStream *fd) {
    if (tracing()) print(3, "Reading bundle_AssetFormatTable:\n");
    auto *obj =
        static_cast<bundle_AssetFormatTable *>(memory_alloc(sizeof(bundle_AssetFormatTable)));
    file_readinto_string(fd, &obj->version, 1);
    file_readinto_u32(fd, &obj->unk, 1);
    file_readinto_u32(fd, &obj->num_entries, 1);
    if (tracing()) {
        print(3, "version: %s\n", obj->version);
        print(3, "unk: 0x%08X\n", obj->unk);
        print(3, "num_entries: 0x%08X\n", obj->num_entries);
    }
    // The array may have fewer slots than num_entries when the file is too small for them. The
    // loop below still counts to num_entries and relies on the stream readers ending the run at
    // the end of input.
    obj->children = static_cast<bundle_AssetInfo *>(
        alloc_records(fd, obj->num_entries, sizeof(bundle_AssetInfo), kMinAssetInfoBytes));
    // The counter is shared by all tables, so it restarts here and one table must be finished
    // before the next is begun. Trees of 3 and 2 nodes get serials 0 to 2 and 3 to 4, and
    // num_nodes becomes 5.
    nodes_read = 0;
    for (uint32_t i = 0; i < obj->num_entries; ++i)
        bundle_read_AssetInfo_into(fd, &obj->children[i]);
    obj->num_nodes = nodes_read;
    return obj;
}

void bundle_read_AssetInfo_into(InputStream *fd, bundle_AssetInfo *obj) {
    if (tracing()) print(4, "Reading bundle_AssetInfo:\n");
    file_readinto_u32(fd, &obj->typ, 1);
    if (tracing()) print(4, "typ: 0x%08X\n", obj->typ);
    // The root node is stored inside the entry itself, not in an array of its own; only its
    // descendants are allocated.
    bundle_read_TypeInfo_into(fd, &obj->child, 6);
}

void bundle_read_TypeInfo_into(InputStream *fd, bundle_TypeInfo *obj, int64_t ident_level) {
    // Trees are read in pre-order with an explicit stack of the nodes whose children are still
    // being read, so that no nesting depth can exhaust the call stack.
    struct Open {
        // Node pointers stay valid while the stack grows, because each child array is allocated at
        // its final size before any child is read.
        bundle_TypeInfo *node;
        uint32_t next_child;
        int64_t level;
    };
    std::vector<Open> open;
    read_node_fields(fd, obj, ident_level);
    // Only nodes with children are pushed. A leaf root leaves the stack empty and the loop does
    // not run.
    if (obj->num_sub_elem != 0) open.push_back({obj, 0, ident_level});
    while (!open.empty()) {
        // This reference dies when push_back makes the vector grow, so everything needed from
        // `top` is taken before the push at the end of the pass.
        Open &top = open.back();
        if (top.next_child == top.node->num_sub_elem) {
            open.pop_back();
            continue;
        }
        // The index moves on before the child is read, so that when the child's subtree is done,
        // the parent resumes at the next sibling. A root with children A and B, where A has a
        // child C, is read as root, A, C, B.
        bundle_TypeInfo *child = &top.node->children[top.next_child++];
        // Children stand five levels below their parent: 6, 11, 16 and so on, or 12, 22 and 32
        // spaces.
        const int64_t child_level = top.level + 5;
        read_node_fields(fd, child, child_level);
        if (child->num_sub_elem != 0) open.push_back({child, 0, child_level});
    }
}

bundle_AssetIndexTable *bundle_read_AssetIndexTable(InputStream *fd) {
    if (tracing()) print(2, "Reading bundle_AssetIndexTable:\n");
    auto *obj = static_cast<bundle_AssetIndexTable *>(memory_alloc(sizeof(bundle_AssetIndexTable)));
    file_readinto_u32(fd, &obj->num_entries, 1);
    if (tracing()) print(2, "num_entries: 0x%08X\n", obj->num_entries);
    obj->children = static_cast<bundle_AssetIndexEntry *>(
        alloc_records(fd, obj->num_entries, sizeof(bundle_AssetIndexEntry), kMinIndexEntryBytes));
    // Entries have a fixed size and no nesting, so a plain loop does; level 3 puts their headings
    // one below the table's.
    for (uint32_t i = 0; i < obj->num_entries; ++i)
        bundle_read_AssetIndexEntry_into(fd, &obj->children[i], 3);
    return obj;
}

void bundle_read_AssetIndexEntry_into(InputStream *fd, bundle_AssetIndexEntry *obj,
                                      int64_t ident_level) {
    if (tracing()) trace_heading(level_of(ident_level), "Reading bundle_AssetIndexEntry:\n");
    const uint64_t fields = level_of(ident_level + 1);
    // Taken before any field is read, so it gives the entry's own start.
    file_readinto_filepos(fd, &obj->_filepos, 1);
    file_readinto_u32(fd, &obj->ID, 1);
    file_readinto_u32(fd, &obj->offset, 1);
    file_readinto_u32(fd, &obj->len, 1);
    file_readinto_u32(fd, &obj->type1, 1);
    file_readinto_u32(fd, &obj->type2, 1);
    if (tracing()) {
        trace_word(fields, "_filepos", obj->_filepos);
        trace_word(fields, "ID", obj->ID);
        trace_word(fields, "offset", obj->offset);
        trace_word(fields, "len", obj->len);
        trace_word(fields, "type1", obj->type1);
        trace_word(fields, "type2", obj->type2);
    }
}
