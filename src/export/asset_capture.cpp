// The values of an asset, captured by a walk for the exporters, and their lookup.
#include "export/asset_capture.h"

#include <algorithm>
#include <bit>
#include <cstring>

// Turns the walk's events into a flat array of values linked by index, and looks values up in it
// afterwards. A label adds a value and the next event fills it in; opening a structure or list
// pushes it, so that later labels become its children. Elements of basic lists go into one byte
// string instead. begin must come first, since it points the writer at the capture and empties
// what an earlier asset left. The lookups return pointers and views into the capture, which hold
// until it is filled again.
void CaptureWriter::begin(AssetCapture *c) {
    capture = c;
    c->values.clear();
    c->data.clear();
    c->complete = false;
    c->too_large = false;
    open.clear();
    labelled = kNoValue;
    labelled_is_element = false;
    run_element = nullptr;
}

// Appends a value and links it as the last child of the innermost open one. kNoValue comes back
// when the cap is reached, when the parent itself was not kept, or when a second root turns up;
// too_large is set only for the cap. With 1048576 values held, the next add is refused.
uint32_t CaptureWriter::add(const bundle_TypeInfo *node) {
    AssetCapture &c = *capture;
    const uint32_t parent = open.empty() ? kNoValue : open.back();
    // Past the cap, and inside a value not kept, nothing more is kept.
    if (c.values.size() >= kMaxCapturedValues || (!open.empty() && parent == kNoValue) ||
        (open.empty() && !c.values.empty())) {
        c.too_large = c.too_large || c.values.size() >= kMaxCapturedValues;
        return kNoValue;
    }
    const auto index = static_cast<uint32_t>(c.values.size());
    CapturedValue v;
    v.node = node;
    c.values.push_back(v);
    if (parent != kNoValue) {
        // Taken only after the push_back, which may move the array and leave an earlier reference
        // dangling.
        CapturedValue &p = c.values[parent];
        if (p.last_child == kNoValue)
            p.first_child = index;
        else
            c.values[p.last_child].next_sibling = index;
        p.last_child = index;
    }
    return index;
}

// Null when the label was refused or belongs to a basic list's element, so the event is dropped.
// The pointer holds only until the next add.
CapturedValue *CaptureWriter::pending() {
    return labelled == kNoValue ? nullptr : &capture->values[labelled];
}

void CaptureWriter::label(const bundle_TypeInfo *node, int64_t, uint32_t position) {
    labelled_position = position;
    labelled_is_element = false;
    // An element of a list of basic values has no node of its own: its bytes join the list's.
    if (!open.empty() && open.back() != kNoValue && node->num_sub_elem == 0) {
        // Compared by address, not by name: the node must be the very second child of the open
        // list's node.
        const CapturedValue &top = capture->values[open.back()];
        if (top.kind == CapturedKind::List && top.node->num_sub_elem == 2 &&
            &top.node->children[1] == node) {
            labelled_is_element = true;
            labelled = kNoValue;
            return;
        }
    }
    labelled = add(node);
}

void CaptureWriter::append_element(ValueType type, uint64_t bits) {
    if (open.back() == kNoValue) return;
    CapturedValue &list = capture->values[open.back()];
    // The first element creates the byte string and fixes the type. A list without elements keeps
    // data at kNoValue, which captured_list_bytes reads as empty.
    if (list.data == kNoValue) {
        list.data = static_cast<uint32_t>(capture->data.size());
        capture->data.emplace_back();
        list.type = type;
    }
    const unsigned width = value_width(type);
    char bytes[8];
    std::memcpy(bytes, &bits, 8); // the host is little-endian, as the values are
    // Only the low bytes are kept: a UInt16 0x0102, two bytes wide, adds 02 01.
    capture->data[list.data].append(bytes, width);
    ++list.size;
}

void CaptureWriter::value(ValueType type, uint64_t bits) {
    if (labelled_is_element) {
        append_element(type, bits);
        return;
    }
    if (CapturedValue *v = pending()) {
        v->kind = CapturedKind::Number;
        v->type = type;
        v->bits = bits;
    }
}

void CaptureWriter::open_struct() {
    if (CapturedValue *v = pending()) v->kind = CapturedKind::Structure;
    // Pushed even when it is kNoValue, so that close_struct has its own entry to pop and add can
    // refuse everything inside.
    open.push_back(labelled);
    labelled = kNoValue;
}

void CaptureWriter::open_list() {
    if (CapturedValue *v = pending()) v->kind = CapturedKind::List;
    open.push_back(labelled);
    labelled = kNoValue;
}

void CaptureWriter::begin_text(bool) {
    if (CapturedValue *v = pending()) {
        v->kind = CapturedKind::Text;
        v->position = labelled_position + 4; // after the count
        // An empty text gets a string too, so captured_text can index data without a test.
        v->data = static_cast<uint32_t>(capture->data.size());
        capture->data.emplace_back();
    }
}

// A text may come in several pieces. size counts all bytes while kept stops at kKeptText: two
// pieces of 40000 keep 65536 and give a size of 80000, by which captured_text knows that the text
// was cut.
void CaptureWriter::text_bytes(const unsigned char *bytes, size_t n) {
    CapturedValue *v = pending();
    if (v == nullptr) return;
    std::string &kept = capture->data[v->data];
    if (kept.size() < kKeptText)
        kept.append(reinterpret_cast<const char *>(bytes), std::min(n, kKeptText - kept.size()));
    v->size += static_cast<uint32_t>(n);
}

void CaptureWriter::blob(const std::string &, uint32_t size) {
    if (CapturedValue *v = pending()) {
        v->kind = CapturedKind::Blob;
        v->position = labelled_position + 4; // after the count
        v->size = size;
    }
}

void CaptureWriter::reference(int32_t file_id, int32_t path_id) {
    if (CapturedValue *v = pending()) {
        v->kind = CapturedKind::Reference;
        v->file_id = file_id;
        v->path_id = path_id;
    }
}

void CaptureWriter::begin_values(const bundle_TypeInfo *element, int64_t, ValueType type) {
    run_element = element;
    run_fields = 1;
    run_type = type;
}

void CaptureWriter::values(const uint64_t *bits, size_t n) {
    for (size_t i = 0; i < n; ++i)
        append_element(run_type, bits[i]);
}

void CaptureWriter::begin_flat(const bundle_TypeInfo *element, int64_t, const ValueType *types) {
    run_element = element;
    run_fields = element->num_sub_elem;
    for (uint32_t i = 0; i < run_fields && i < kMaxFlatChildren; ++i)
        run_types[i] = types[i];
}

// Builds a structure for each element from bits that lie element after element: with 3 fields,
// bits[0] to bits[2] belong to the first and bits[3] to bits[5] to the second. Past the cap the
// nodes are refused, but bits still moves on.
void CaptureWriter::flats(const uint64_t *bits, size_t n) {
    for (size_t e = 0; e < n; ++e) {
        labelled = add(run_element);
        open_struct();
        for (uint32_t f = 0; f < run_fields; ++f) {
            labelled = add(&run_element->children[f]);
            value(run_types[f], *bits++);
        }
        open.pop_back();
    }
    labelled = kNoValue;
}

// ---------------------------------------------------------------------------------------------
// Lookup.

namespace {

bool named(const CapturedValue &v, std::string_view name) {
    return std::string_view(v.node->identifier, v.node->identifier_len) == name;
}

// The one child of a structure that only wraps it (a vector's list, a string's text), else `v`.
const CapturedValue *unwrapped(const AssetCapture &c, const CapturedValue *v) {
    // Equal first and last child means exactly one. Only one level is looked through.
    if (v != nullptr && v->kind == CapturedKind::Structure && v->first_child != kNoValue &&
        v->first_child == v->last_child) {
        const CapturedValue &only = c.values[v->first_child];
        if (only.kind == CapturedKind::List || only.kind == CapturedKind::Text) return &only;
    }
    return v;
}

} // namespace

const CapturedValue *captured_member(const AssetCapture &c, const CapturedValue *v,
                                     std::string_view name) {
    if (v == nullptr || v->kind != CapturedKind::Structure) return nullptr;
    // In walk order, so the first of two members with one name wins.
    for (uint32_t i = v->first_child; i != kNoValue; i = c.values[i].next_sibling)
        if (named(c.values[i], name)) return &c.values[i];
    return nullptr;
}

const CapturedValue *captured_path(const AssetCapture &c, const CapturedValue *v,
                                   std::string_view path) {
    if (v == nullptr) v = c.values.empty() ? nullptr : &c.values[0];
    // For "a/b" the first round finds a and leaves "b"; in the second, slash is npos, so the whole
    // rest is the name and path becomes empty. A missing member makes v null and ends the loop.
    while (v != nullptr && !path.empty()) {
        const size_t slash = path.find('/');
        v = captured_member(c, v, path.substr(0, slash));
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    }
    return v;
}

const CapturedValue *captured_list(const AssetCapture &c, const CapturedValue *v) {
    v = unwrapped(c, v);
    return v != nullptr && v->kind == CapturedKind::List ? v : nullptr;
}

std::vector<const CapturedValue *> captured_elements(const AssetCapture &c,
                                                     const CapturedValue *list) {
    std::vector<const CapturedValue *> elements;
    if (list == nullptr || list->kind != CapturedKind::List) return elements;
    for (uint32_t i = list->first_child; i != kNoValue; i = c.values[i].next_sibling)
        elements.push_back(&c.values[i]);
    return elements;
}

std::optional<std::string_view> captured_list_bytes(const AssetCapture &c,
                                                    const CapturedValue *list) {
    if (list == nullptr || list->kind != CapturedKind::List || list->first_child != kNoValue)
        return std::nullopt;
    if (list->data == kNoValue) return std::string_view(); // an empty list
    return std::string_view(c.data[list->data]);
}

std::optional<int64_t> captured_int(const CapturedValue *v) {
    if (v == nullptr || v->kind != CapturedKind::Number) return std::nullopt;
    // The casts below cut the bits to the type's width and then extend by its sign: 0xFF is -1 as
    // SInt8 and 255 as UInt8.
    const uint64_t b = v->bits;
    switch (v->type) {
    case ValueType::SInt8:
        return static_cast<int8_t>(b);
    case ValueType::SInt16:
        return static_cast<int16_t>(b);
    case ValueType::SInt32:
        return static_cast<int32_t>(b);
    case ValueType::SInt64:
        return static_cast<int64_t>(b);
    case ValueType::UInt8:
    case ValueType::Char:
        return static_cast<uint8_t>(b);
    case ValueType::UInt16:
        return static_cast<uint16_t>(b);
    case ValueType::UInt32:
        return static_cast<uint32_t>(b);
    case ValueType::UInt64:
        return static_cast<int64_t>(b);
    case ValueType::Bool:
        return b != 0;
    case ValueType::Float:
    case ValueType::Double:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> captured_float(const CapturedValue *v) {
    if (v == nullptr || v->kind != CapturedKind::Number) return std::nullopt;
    // The float's pattern lies in the low 32 bits: 0x3F800000 gives 1.0.
    if (v->type == ValueType::Float) return std::bit_cast<float>(static_cast<uint32_t>(v->bits));
    if (v->type == ValueType::Double) return std::bit_cast<double>(v->bits);
    const std::optional<int64_t> i = captured_int(v);
    if (!i) return std::nullopt;
    return static_cast<double>(*i);
}

const CapturedValue *captured_text_value(const AssetCapture &c, const CapturedValue *v) {
    v = unwrapped(c, v);
    return v != nullptr && v->kind == CapturedKind::Text ? v : nullptr;
}

std::optional<std::string_view> captured_text(const AssetCapture &c, const CapturedValue *v) {
    v = captured_text_value(c, v);
    // A text of exactly kKeptText bytes was still kept whole.
    if (v == nullptr || v->size > kKeptText) return std::nullopt;
    return std::string_view(c.data[v->data]);
}
