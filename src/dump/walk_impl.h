// The walk's template definitions, for the files that instantiate it for their writers: walk.cpp
// for the dump's own writers, and the writers of later stages in files of their own.
#pragma once
#include "dump/walk.h"

#include "base/textfmt_int.h"
#include "base/utf8.h"
#include "dump/blobs.h"
#include "io/interrupt.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dump_walk {

// The alignment flag's skip to the next multiple of 4 of the absolute position, after a node's
// whole value.
inline void apply_alignment(InputStream *fd, const bundle_TypeInfo *node) {
    if ((node->flags & kAlignFlag) == 0) return;
    const uint32_t displacement = stream_position_u32(fd) % 4;
    if (displacement != 0) stream_seek_rel(fd, 4 - displacement);
}

inline DumpFailure shape(const char *message) {
    return {message, 0, DumpFailure::Shape};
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

// Values handed to the writer at a time.
inline constexpr size_t kRunBatch = 256;

// How each element of a run lies in the input: `count` values of widths[i] bytes, an alignment
// skip after value i where align_after[i], and one after the whole element where align_element.
struct RunShape {
    uint32_t count = 0;
    bool align_element = false;
    unsigned widths[kMaxFlatChildren]; // the first `count` are set
    bool align_after[kMaxFlatChildren];
};

// Where the values of an element that starts at a given place within four bytes lie from its
// start, and where the next element starts. When nothing is aligned, or when that distance is a
// multiple of 4 (the next element then starts at the same place within four bytes, so its skips
// fall alike), every element from this one on lies the same way: the layout is fixed.
struct RunLayout {
    bool fixed = false;
    bool packed = false;                // four-byte values one after the other, nothing skipped
    uint32_t span = 0;                  // from the start to the end of the last value
    uint32_t stride = 0;                // skips included
    uint32_t offsets[kMaxFlatChildren]; // the shape's `count`
};

inline RunLayout layout_of(const RunShape &shape, uint32_t start) {
    RunLayout layout;
    const auto aligned = [](uint32_t at) { return (at + 3) & ~3u; };
    const uint32_t first = start % 4;
    uint32_t at = first;
    bool skips = shape.align_element;
    bool packed = true;
    for (uint32_t i = 0; i < shape.count; ++i) {
        layout.offsets[i] = at - first;
        packed = packed && shape.widths[i] == 4 && layout.offsets[i] == 4 * i;
        at += shape.widths[i];
        layout.span = at - first;
        if (shape.align_after[i]) at = aligned(at);
        skips = skips || shape.align_after[i];
    }
    if (shape.align_element) at = aligned(at);
    layout.stride = at - first;
    layout.fixed = layout.stride > 0 && (!skips || layout.stride % 4 == 0);
    layout.packed = layout.fixed && packed && layout.stride == 4 * shape.count;
    return layout;
}

// One element read value by value, the skips taken where the positions make them.
inline uint64_t *read_element(InputStream *fd, const RunShape &shape, uint64_t *v) {
    const auto align = [fd] {
        const uint32_t displacement = stream_position_u32(fd) % 4;
        if (displacement != 0) stream_seek_rel(fd, 4 - displacement);
    };
    for (uint32_t i = 0; i < shape.count; ++i) {
        *v++ = stream_read_le(fd, shape.widths[i]);
        if (shape.align_after[i]) align();
    }
    if (shape.align_element) align();
    return v;
}

inline uint64_t load_le(const unsigned char *p, unsigned width) {
    switch (width) {
    case 1:
        return p[0];
    case 2: {
        uint16_t x;
        std::memcpy(&x, p, 2);
        return x;
    }
    case 4: {
        uint32_t x;
        std::memcpy(&x, p, 4);
        return x;
    }
    default: {
        uint64_t x;
        std::memcpy(&x, p, 8);
        return x;
    }
    }
}

// Reads the values of n run elements and hands them to `take(values, elements)` in batches of
// whole elements. Where the elements lie alike, their values are taken straight from the input's
// buffer, as many elements at a time as it holds whole; an element across the buffer's end, and
// every element of a run whose skips vary, is read value by value. Returns how many were read:
// fewer when a signal asked the run to stop.
template <class Take>
uint64_t read_run(InputStream *fd, const RunShape &shape, uint64_t n, Take take) {
    uint64_t values[kRunBatch];
    const uint64_t per_batch = kRunBatch / shape.count;
    // Worked out again where an element starts elsewhere within four bytes than the last did
    // (only with skips: an aligned one-byte value, say, moves the next element from the list's
    // odd start to a multiple of 4, and the layout is fixed from there on).
    RunLayout layout = layout_of(shape, stream_position_u32(fd));
    uint32_t layout_at = stream_position_u32(fd) % 4;
    uint64_t done = 0;
    while (done < n) {
        const uint64_t batch = std::min(n - done, per_batch);
        uint64_t *v = values;
        for (uint64_t e = 0; e < batch;) {
            if (stream_position_u32(fd) % 4 != layout_at) {
                layout = layout_of(shape, stream_position_u32(fd));
                layout_at = stream_position_u32(fd) % 4;
            }
            const unsigned char *data = nullptr;
            const size_t held = layout.fixed ? stream_peek(fd, &data) : 0;
            const uint64_t whole =
                held >= layout.span ? (held - layout.span) / layout.stride + 1 : 0;
            const uint64_t m = std::min(batch - e, whole);
            if (m == 0) {
                v = read_element(fd, shape, v);
                ++e;
                continue;
            }
            if (layout.packed) {
                for (uint64_t j = 0; j < m * shape.count; ++j)
                    *v++ = load_le(data + 4 * j, 4);
            } else {
                for (uint64_t j = 0; j < m; ++j, data += layout.stride)
                    for (uint32_t i = 0; i < shape.count; ++i)
                        *v++ = load_le(data + layout.offsets[i], shape.widths[i]);
            }
            stream_advance(fd, static_cast<size_t>(m * layout.stride));
            e += m;
        }
        take(values, static_cast<size_t>(batch));
        done += batch;
        if (interrupted()) break;
    }
    return done;
}

// Dumps as a run as many of a list's next `left` elements as the input surely holds whole;
// returns how many. The rest, if any, go through the general walk, which meets the end of the
// input exactly as the elements' own reads meet it. 0 when the element node is not run material.
// A signal that asks the run to stop ends the run after the batch at hand.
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
    const bool aligned = (element->flags & kAlignFlag) != 0;
    RunShape shape;
    if (basic) {
        // The element is the value, its skip after it.
        shape.count = 1;
        shape.widths[0] = value_width(plan.value);
        shape.align_after[0] = aligned;
        w.begin_values(element, level, plan.value);
        const uint64_t done =
            read_run(fd, shape, n, [&w](const uint64_t *bits, size_t k) { w.values(bits, k); });
        w.end_run();
        return done;
    }
    shape.count = element->num_sub_elem;
    shape.align_element = aligned;
    ValueType types[kMaxFlatChildren];
    for (uint32_t i = 0; i < shape.count; ++i) {
        const bundle_TypeInfo *child = &element->children[i];
        types[i] = plan_of(plans, child).value;
        shape.widths[i] = value_width(types[i]);
        shape.align_after[i] = (child->flags & kAlignFlag) != 0;
    }
    w.begin_flat(element, level, types);
    const uint64_t done =
        read_run(fd, shape, n, [&w](const uint64_t *values, size_t k) { w.flats(values, k); });
    w.end_run();
    return done;
}

} // namespace dump_walk

// A basic value.
template <class W>
[[gnu::always_inline]] inline DumpFailure bundle_extract_data_basic(DumpState &st, W &w,
                                                                    ValueType type) {
    InputStream *fd = st.fd;
    const unsigned width = value_width(type);
    const uint64_t at = stream_position(fd);
    const uint64_t bits = stream_read_le(fd, width);
    if (st.confined && stream_exhausted(fd)) return dump_walk::wrong_end(at + width);
    w.value(type, bits);
    return {};
}

// "Array": a count, then a text (elements of type "char") or that many elements. An element list
// is left open on the walk's stack; its elements are dumped by the walk, one level deeper.
template <class W>
DumpFailure bundle_extract_data_array(DumpState &st, W &w, const bundle_TypeInfo *typeinfo,
                                      int64_t indent_level) {
    using namespace dump_walk;
    if (const char *wrong = node_shape_failure(*typeinfo, NodeKind::Array)) return shape(wrong);
    InputStream *fd = st.fd;
    const uint64_t at = stream_position(fd);
    const auto arraysize = static_cast<int32_t>(stream_read_le(fd, 4));
    if (st.confined && stream_exhausted(fd)) return wrong_end(at + 4);
    const bundle_TypeInfo *element = &typeinfo->children[1];
    if (std::string_view(element->type_name, element->type_name_len) == "char") {
        // The text's buffer would be the count plus one bytes: no request at all for -1, and
        // more than can ever be granted below that.
        if (arraysize == -1) return {nullptr, 0, DumpFailure::ZeroAlloc};
        if (arraysize < -1) return {nullptr, 0, DumpFailure::NoMemory};
        const auto count = static_cast<uint64_t>(arraysize);
        if (st.confined && count > stream_remaining(fd))
            return wrong_end(stream_position(fd) + count);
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
    if (st.plans->keep_going && arraysize > 0) {
        // Elements that read no bytes would not end with the asset: the asset may dump a bounded
        // number of them, and a list that would pass the bound is refused at its count.
        if (const uint32_t weight = empty_weight(*st.plans, element)) {
            const uint64_t dumped = static_cast<uint64_t>(arraysize) * weight;
            if (dumped > st.empty_budget)
                return {nullptr, static_cast<uint32_t>(arraysize), DumpFailure::TooManyEmpty};
            st.empty_budget -= dumped;
        }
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
    if (const char *wrong = node_shape_failure(*typeinfo, NodeKind::Blob)) return shape(wrong);
    InputStream *fd = st.fd;
    const uint64_t at = stream_position(fd);
    const auto arraysize = static_cast<uint32_t>(stream_read_le(fd, 4));
    if (st.confined && stream_exhausted(fd)) return wrong_end(at + 4);
    // The data buffer would be the count plus one bytes: no request at all for the largest count.
    if (arraysize == 0xFFFFFFFFu) return {nullptr, 0, DumpFailure::ZeroAlloc};
    const uint64_t remaining = stream_remaining(fd);
    if (st.confined && arraysize > remaining) return wrong_end(stream_position(fd) + arraysize);
    if (st.trial) {
        // Nothing may reach the disk; the walk is confined, so the bytes are there. The writer
        // learns of the blob all the same (a capture for the exporters keeps where it lies).
        static const std::string kNoFile;
        w.blob(kNoFile, arraysize);
        stream_seek_rel(fd, arraysize);
        return {};
    }
    char hex[8];
    textfmt::hex8(
        hex, static_cast<uint32_t>(stream_position(fd) + std::min<uint64_t>(arraysize, remaining)));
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
        // Reported by the loop, and the dump goes on: the file keeps what it took.
        st.short_blobs.push_back(st.blob_name);
        break;
    }
    return {};
}

// A reference: two 32-bit numbers, whatever the children's types.
template <class W>
DumpFailure bundle_extract_data_PPtr(DumpState &st, W &w, const bundle_TypeInfo *typeinfo) {
    using namespace dump_walk;
    if (const char *wrong = node_shape_failure(*typeinfo, NodeKind::Reference)) return shape(wrong);
    InputStream *fd = st.fd;
    const uint64_t at = stream_position(fd);
    const uint64_t bits = stream_read_le(fd, 8);
    if (st.confined && stream_exhausted(fd)) return wrong_end(at + 8);
    w.reference(static_cast<int32_t>(bits), static_cast<int32_t>(bits >> 32));
    return {};
}

namespace dump_walk {

// Writes a node's label and dispatches it. A node whose value stays open (a structure, an element
// list) is pushed onto the stack and aligned when it closes; any other is aligned here.
template <class W>
DumpFailure dump_node(DumpState &st, W &w, const bundle_TypeInfo *typeinfo, int64_t indent_level) {
    w.label(typeinfo, indent_level, stream_position_u32(st.fd));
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

template <class W>
DumpFailure bundle_extract_data(DumpState &st, W &w, const bundle_TypeInfo *typeinfo,
                                int64_t indent_level) {
    using namespace dump_walk;
    const size_t base = st.open.size();
    if (DumpFailure failure = dump_node(st, w, typeinfo, indent_level)) return failure;
    while (st.open.size() > base) {
        if (interrupted()) return {nullptr, 0, DumpFailure::Interrupted};
        OpenValue &top = st.open.back();
        const bundle_TypeInfo *next = nullptr;
        if (!top.is_list) {
            if (top.next_child < top.node->num_sub_elem)
                next = &top.node->children[top.next_child++];
        } else if (top.elements_left > 0 && !stream_exhausted(st.fd)) {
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
