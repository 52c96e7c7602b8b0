// The walk of one asset's bytes under its type info tree. The walk decides what is read, in which
// order, where alignment skips fall and when element lists stop; it hands every value it reads to
// a writer, which formats it. The writer is a template parameter, so that its calls inline into
// the walk's loops; the walk never knows which format it feeds.
//
// A writer W takes these events, in walk order:
//   label(node, level, position)  every node, before anything of its value is read
//   value(type, bits)             a basic value: its bytes as read, zero-extended
//   open_struct()  close_struct(level)   a structure; its children's events come between
//   open_list()    close_list(level)     an element list; its elements' events come between
//   begin_text(utf8)  text_bytes(data, n)  end_text()   a text, all its bytes, in chunks;
//                                 `utf8` says whether they are valid UTF-8 (only worked out when
//                                 W::kChecksTextEncoding is true)
//   blob(name, size)              a blob file, written beside the dump
//   reference(file_id, path_id)
//   end_document()                after the root's value
// and, for the elements of a list whose element node is a basic value or a flat structure, runs
// of elements that stand for exactly the events above:
//   runs()                        whether the writer takes runs now
//   begin_values(element, level, type)  values(bits, n)   n elements that are basic values
//   begin_flat(element, level, types)   flats(bits, n)    n flat structure elements: the values
//                                                         of their children, element by element
//   end_run()                     after the last elements of a run
// A writer's label of a run element always carries the level it is given, and no position.
#pragma once
#include "blobs.h"
#include "bundle.h"
#include "dispatch.h"
#include "filefunc.h"
#include "messages.h"
#include "textfmt.h"
#include "utf8.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// What went wrong inside one asset's dump. The walk stops at the first failure and hands it to the
// extraction loop, which reports it and decides what it means for the run.
struct DumpFailure {
    enum Kind : uint8_t {
        None,
        UnknownType, // a childless node that no handler serves: `text` is its type name
        Shape,       // a node of the wrong shape: `text` is the message
        ZeroAlloc,   // a count whose buffer would be 0 bytes
        NoMemory,    // a count whose buffer could never be had
        BlobOpen,    // the blob file (DumpState::blob_name) cannot be created: `detail` is errno
        WrongEnd     // the dump ends elsewhere than its asset, or (-k) would need bytes beyond it:
                     // `detail` is that position
    };
    // Sixteen bytes, so that it comes back from the walk's functions in registers.
    const char *text = nullptr;
    uint32_t detail = 0;
    Kind kind = None;

    explicit operator bool() const { return kind != None; }
};

// A node whose value is still open: a structure with children left to dump, or an element list
// with elements left. The walk keeps these on an explicit stack rather than the call stack, so
// that a tree of any depth is walked without exhausting the stack.
struct OpenValue {
    const bundle_TypeInfo *node;
    int64_t level;
    bool is_list;
    uint32_t next_child;   // structures
    int64_t elements_left; // element lists
};

// The state of the walk over one asset.
struct DumpState {
    InputStream *fd = nullptr;
    const char *outfilename = nullptr; // the text dump's name; blob file names begin with it
    int outdir = -1;                   // the output directory, where blob files are created
    DumpPlans *plans = nullptr;
    std::vector<OpenValue> open;
    // -k: reads are confined to the asset (the input's end is its end), and the asset may hold at
    // most this many more list elements, so that elements which read nothing cannot loop beyond
    // the asset's size.
    bool keep_going = false;
    uint64_t elements_budget = 0;
    bool blob_written_short = false; // a blob file of this asset could not take all its bytes
    std::string blob_name;           // the last blob file's name
};

namespace dump_walk {

// The alignment flag's skip to the next multiple of 4 of the absolute position, after a node's
// whole value.
inline void apply_alignment(InputStream *fd, const bundle_TypeInfo *node) {
    if ((node->flags & kAlignFlag) == 0) return;
    const uint32_t displacement = stream_tell(fd) % 4;
    if (displacement != 0) stream_seek_rel(fd, 4 - displacement);
}

// An n-byte little-endian value (n = 1, 2, 4 or 8); bytes that the input does not have read as
// zeros.
inline uint64_t read_bits(InputStream *fd, unsigned n) {
    static_assert(std::endian::native == std::endian::little);
    uint64_t bits = 0;
    const uint64_t off = fd->pos - fd->buf_start;
    if (fd->pos >= fd->buf_start && fd->buf_len >= 8 && off <= fd->buf_len - 8) {
        // Eight bytes at once from the buffer, the ones past the value masked off.
        std::memcpy(&bits, fd->buf + off, 8);
        fd->pos += n;
        return n == 8 ? bits : bits & ((uint64_t{1} << (8 * n)) - 1);
    }
    stream_read_small(fd, &bits, n);
    return bits;
}

inline DumpFailure wrong_end(uint64_t position) {
    return {nullptr, static_cast<uint32_t>(position), DumpFailure::WrongEnd};
}

inline DumpFailure shape(const char *message) {
    return {message, 0, DumpFailure::Shape};
}

inline bool is_named(const bundle_TypeInfo &node, std::string_view name) {
    return std::string_view(node.identifier, node.identifier_len) == name;
}

// The most bytes that one element of a run reads and skips: its values and alignment skips.
inline uint64_t run_element_bytes(DumpPlans &plans, const bundle_TypeInfo *element) {
    const auto align = [](const bundle_TypeInfo *n) { return (n->flags & kAlignFlag) ? 3 : 0; };
    uint64_t bytes = align(element);
    const NodePlan plan = plan_of(plans, element);
    if (plan.kind == NodeKind::Value) return bytes + value_width(plan.value);
    for (uint32_t i = 0; i < element->num_sub_elem; ++i)
        bytes +=
            value_width(plan_of(plans, &element->children[i]).value) + align(&element->children[i]);
    return bytes;
}

inline constexpr size_t kRunBatch = 64;

// Reads the values of n run elements of `Width` bytes each, with their alignment skips, and hands
// them to the writer in batches.
template <unsigned Width, class W>
void read_values(InputStream *fd, const bundle_TypeInfo *element, uint64_t *bits, uint64_t n,
                 W &w) {
    for (uint64_t done = 0; done < n;) {
        const size_t batch = static_cast<size_t>(std::min<uint64_t>(n - done, kRunBatch));
        for (size_t i = 0; i < batch; ++i) {
            bits[i] = read_bits(fd, Width);
            apply_alignment(fd, element);
        }
        w.values(bits, batch);
        done += batch;
    }
}

// Dumps as a run as many of a list's next `left` elements as the input surely holds whole;
// returns how many. The rest, if any, go through the general walk, which meets the end of the
// input exactly as the elements' own reads meet it. 0 when the element node is not run material.
template <class W>
uint64_t dump_run(DumpState &st, W &w, const bundle_TypeInfo *element, int64_t level,
                  int64_t left) {
    DumpPlans &plans = *st.plans;
    const NodePlan plan = plan_of(plans, element);
    const bool basic = plan.kind == NodeKind::Value;
    if (left <= 0 || (!basic && (plan.flat == 2 || !is_flat_structure(plans, element)))) return 0;
    InputStream *fd = st.fd;
    const uint64_t n =
        std::min(static_cast<uint64_t>(left),
                 stream_remaining(fd) / std::max<uint64_t>(run_element_bytes(plans, element), 1));
    if (n == 0) return 0;
    uint64_t bits[kRunBatch];
    if (basic) {
        w.begin_values(element, level, plan.value);
        switch (value_width(plan.value)) {
        case 1:
            read_values<1>(fd, element, bits, n, w);
            break;
        case 2:
            read_values<2>(fd, element, bits, n, w);
            break;
        case 4:
            read_values<4>(fd, element, bits, n, w);
            break;
        default:
            read_values<8>(fd, element, bits, n, w);
            break;
        }
        w.end_run();
        return n;
    }
    const uint32_t count = element->num_sub_elem;
    const bundle_TypeInfo *children = element->children;
    ValueType types[kMaxFlatChildren];
    unsigned widths[kMaxFlatChildren];
    for (uint32_t i = 0; i < count; ++i) {
        types[i] = plan_of(plans, &children[i]).value;
        widths[i] = value_width(types[i]);
    }
    w.begin_flat(element, level, types);
    // Whole elements at a time, their children's values one after the other.
    uint64_t values[kRunBatch * 4];
    const uint64_t per_batch = std::size(values) / count;
    for (uint64_t done = 0; done < n;) {
        const uint64_t batch = std::min(n - done, per_batch);
        uint64_t *v = values;
        for (uint64_t e = 0; e < batch; ++e) {
            for (uint32_t i = 0; i < count; ++i) {
                *v++ = read_bits(fd, widths[i]);
                apply_alignment(fd, &children[i]);
            }
            apply_alignment(fd, element);
        }
        w.flats(values, static_cast<size_t>(batch));
        done += batch;
    }
    w.end_run();
    return n;
}

} // namespace dump_walk

// A basic value.
template <class W> DumpFailure bundle_extract_data_basic(DumpState &st, W &w, ValueType type) {
    InputStream *fd = st.fd;
    const unsigned width = value_width(type);
    const uint64_t at = fd->pos;
    const uint64_t bits = dump_walk::read_bits(fd, width);
    if (st.keep_going && fd->exhausted) return dump_walk::wrong_end(at + width);
    w.value(type, bits);
    return {};
}

// "Array": a count, then a text (elements of type "char") or that many elements. An element list
// is left open on the walk's stack; its elements are dumped by the walk, one level deeper.
template <class W>
DumpFailure bundle_extract_data_array(DumpState &st, W &w, const bundle_TypeInfo *typeinfo,
                                      int64_t indent_level) {
    using namespace dump_walk;
    if (typeinfo->num_sub_elem != 2) return shape("Unknown array format");
    if (!is_named(typeinfo->children[0], "size"))
        return shape("Unknown array format, first element has to be size");
    InputStream *fd = st.fd;
    const uint64_t at = fd->pos;
    const auto arraysize = static_cast<int32_t>(read_bits(fd, 4));
    if (st.keep_going && fd->exhausted) return wrong_end(at + 4);
    const bundle_TypeInfo *element = &typeinfo->children[1];
    if (std::string_view(element->type_name, element->type_name_len) == "char") {
        // The text's buffer would be the count plus one bytes: no request at all for -1, and
        // more than can ever be granted below that.
        if (arraysize == -1) return {nullptr, 0, DumpFailure::ZeroAlloc};
        if (arraysize < -1) return {nullptr, 0, DumpFailure::NoMemory};
        const auto count = static_cast<uint64_t>(arraysize);
        if (st.keep_going && count > stream_remaining(fd)) return wrong_end(fd->pos + count);
        // Streamed rather than held: every byte is handed on as it is read.
        bool utf8 = true;
        if constexpr (W::kChecksTextEncoding) {
            Utf8Check check;
            stream_look(fd, count, [&](const unsigned char *d, size_t n) { check.feed(d, n); });
            utf8 = check.valid();
        }
        w.begin_text(utf8);
        stream_consume(fd, count, [&](const unsigned char *d, size_t n) { w.text_bytes(d, n); });
        w.end_text();
        return {};
    }
    if (st.keep_going && arraysize > 0) {
        if (static_cast<uint64_t>(arraysize) > st.elements_budget)
            return wrong_end(fd->pos + static_cast<uint64_t>(arraysize));
        st.elements_budget -= static_cast<uint64_t>(arraysize);
    }
    w.open_list();
    st.open.push_back({typeinfo, indent_level, true, 0, arraysize});
    return {};
}

// "TypelessData": a count, then that many bytes, which go to a blob file named after the position
// just past them.
template <class W>
DumpFailure bundle_extract_data_TypelessData(DumpState &st, W &w, const bundle_TypeInfo *typeinfo) {
    using namespace dump_walk;
    if (typeinfo->num_sub_elem != 2) return shape("Unknown Typeless Data format");
    if (!is_named(typeinfo->children[0], "size"))
        return shape("Unknown Typeless Data format, first element has to be size");
    InputStream *fd = st.fd;
    const uint64_t at = fd->pos;
    const auto arraysize = static_cast<uint32_t>(read_bits(fd, 4));
    if (st.keep_going && fd->exhausted) return wrong_end(at + 4);
    // The data buffer would be the count plus one bytes: no request at all for the largest count.
    if (arraysize == 0xFFFFFFFFu) return {nullptr, 0, DumpFailure::ZeroAlloc};
    const uint64_t remaining = stream_remaining(fd);
    if (st.keep_going && arraysize > remaining) return wrong_end(fd->pos + arraysize);
    char hex[8];
    textfmt::hex8(hex, static_cast<uint32_t>(fd->pos + std::min<uint64_t>(arraysize, remaining)));
    st.blob_name = st.outfilename;
    st.blob_name += "_blob_";
    st.blob_name.append(hex, 8);
    w.blob(st.blob_name, arraysize);
    switch (blob_write(fd, st.outdir, st.blob_name.c_str(), arraysize)) {
    case BlobWrite::Written:
        break;
    case BlobWrite::OpenFailed:
        return {nullptr, static_cast<uint32_t>(errno), DumpFailure::BlobOpen};
    case BlobWrite::WrittenShort:
        // Reported at once, and the dump goes on: the file keeps what it took.
        print_err(1, "Couldn't write file %s\n", st.blob_name.c_str());
        st.blob_written_short = true;
        break;
    }
    return {};
}

// A reference: two 32-bit numbers, whatever the children's types.
template <class W>
DumpFailure bundle_extract_data_PPtr(DumpState &st, W &w, const bundle_TypeInfo *typeinfo) {
    using namespace dump_walk;
    if (typeinfo->num_sub_elem != 2) return shape("Unknown PPtr Data format");
    if (!is_named(typeinfo->children[0], "m_FileID") ||
        !is_named(typeinfo->children[1], "m_PathID"))
        return shape("Unknown PPtr Data format, first element has to be m_FileID, then m_PathID");
    InputStream *fd = st.fd;
    const uint64_t at = fd->pos;
    const uint64_t bits = read_bits(fd, 8);
    if (st.keep_going && fd->exhausted) return wrong_end(at + 8);
    w.reference(static_cast<int32_t>(bits), static_cast<int32_t>(bits >> 32));
    return {};
}

namespace dump_walk {

// Writes a node's label and dispatches it. A node whose value stays open (a structure, an element
// list) is pushed onto the stack and aligned when it closes; any other is aligned here.
template <class W>
DumpFailure dump_node(DumpState &st, W &w, const bundle_TypeInfo *typeinfo, int64_t indent_level) {
    w.label(typeinfo, indent_level, stream_tell(st.fd));
    const NodePlan plan = plan_of(*st.plans, typeinfo);
    DumpFailure failure;
    switch (plan.kind) {
    case NodeKind::Value:
        failure = bundle_extract_data_basic(st, w, plan.value);
        break;
    case NodeKind::Array: {
        const size_t open_before = st.open.size();
        failure = bundle_extract_data_array(st, w, typeinfo, indent_level);
        if (failure || st.open.size() != open_before) return failure;
        break;
    }
    case NodeKind::Blob:
        failure = bundle_extract_data_TypelessData(st, w, typeinfo);
        break;
    case NodeKind::Reference:
        failure = bundle_extract_data_PPtr(st, w, typeinfo);
        break;
    case NodeKind::Structure:
        w.open_struct();
        st.open.push_back({typeinfo, indent_level, false, 0, 0});
        return {};
    case NodeKind::EmptyStructure:
        w.open_struct();
        w.close_struct(indent_level);
        break;
    case NodeKind::Unresolved:
    case NodeKind::Unknown:
        return {typeinfo->type_name, 0, DumpFailure::UnknownType};
    }
    if (!failure) apply_alignment(st.fd, typeinfo);
    return failure;
}

} // namespace dump_walk

// Dumps the value that `typeinfo` describes, from the input position, with its label.
template <class W>
DumpFailure bundle_extract_data(DumpState &st, W &w, const bundle_TypeInfo *typeinfo,
                                int64_t indent_level) {
    using namespace dump_walk;
    const size_t base = st.open.size();
    if (DumpFailure failure = dump_node(st, w, typeinfo, indent_level)) return failure;
    while (st.open.size() > base) {
        OpenValue &top = st.open.back();
        const bundle_TypeInfo *next = nullptr;
        if (!top.is_list) {
            if (top.next_child < top.node->num_sub_elem)
                next = &top.node->children[top.next_child++];
        } else if (top.elements_left > 0 && !st.fd->exhausted) {
            // An element list stops early once the input is exhausted: every element reads at
            // least one byte, so the rest could only repeat zeros.
            const bundle_TypeInfo *element = &top.node->children[1];
            if (w.runs()) {
                if (const uint64_t n = dump_run(st, w, element, top.level + 1, top.elements_left)) {
                    top.elements_left -= static_cast<int64_t>(n);
                    continue;
                }
            }
            --top.elements_left;
            next = element;
        }
        if (next != nullptr) {
            if (DumpFailure failure = dump_node(st, w, next, top.level + 1)) return failure;
            continue;
        }
        const OpenValue done = top;
        st.open.pop_back();
        if (done.is_list)
            w.close_list(done.level);
        else
            w.close_struct(done.level);
        apply_alignment(st.fd, done.node);
    }
    return {};
}
