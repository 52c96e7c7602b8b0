// What the exporters read of an asset: its values captured by one walk of the asset under its
// tree, kept as a small tree of their own (a node per value, in walk order), so that an exporter
// can look members up by name. Lists of basic values (an index buffer, say) keep their elements'
// bytes in one run instead of a node each; blobs and long texts keep only where their bytes lie
// in the bundle, to be read from there when they are needed.
#pragma once
#include "bundle/records.h"
#include "dump/node_plans.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t kNoValue = UINT32_MAX;

enum class CapturedKind : uint8_t {
    Pending,   // labelled, its value not seen yet (the walk failed there)
    Number,    // a basic value: `type` and `bits`
    Text,      // a text: `size` bytes at `position`, the first kKeptText of them in `text`
    Blob,      // `size` bytes at `position`
    Reference, // `file_id` and `path_id`
    Structure, // its children, in order
    List       // its elements as children, or (for basic values) their bytes in `data`
};

struct CapturedValue {
    const bundle_TypeInfo *node = nullptr; // the tree node: its identifier names the value
    uint64_t bits = 0;                     // Number
    uint32_t position = 0;                 // Text, Blob: where their bytes begin in the bundle
    uint32_t size = 0;                     // Text, Blob: bytes; List: elements
    int32_t file_id = 0, path_id = 0;      // Reference
    uint32_t first_child = kNoValue;
    uint32_t last_child = kNoValue;
    uint32_t next_sibling = kNoValue;
    uint32_t data = kNoValue; // Text: its kept bytes; List of basic values: their bytes
    CapturedKind kind = CapturedKind::Pending;
    ValueType type = ValueType::SInt32; // Number; List of basic values: the elements' type
};

// A text's bytes are kept up to this many; longer ones are read from the bundle.
inline constexpr size_t kKeptText = 1 << 16;
// At most this many values are captured of one asset; an asset with more is too large to export.
inline constexpr size_t kMaxCapturedValues = size_t{1} << 20;

struct AssetCapture {
    std::vector<CapturedValue> values; // values[0] is the root, once the walk has begun
    std::vector<std::string> data;     // texts' kept bytes, basic lists' element bytes
    bool complete = false;             // the walk reached the asset's end
    bool too_large = false;            // more than kMaxCapturedValues values
};

// The walk's writer that fills an AssetCapture (see the events in dump/walk.h).
struct CaptureWriter {
    static constexpr bool kChecksTextEncoding = false;

    AssetCapture *capture = nullptr;
    // The structures and lists open now, innermost last; kNoValue for one not kept (past the cap).
    std::vector<uint32_t> open;
    uint32_t labelled = kNoValue;     // the value of the last label, until its value is seen
    uint32_t labelled_position = 0;   // where that value's bytes begin in the bundle
    bool labelled_is_element = false; // the label was of a basic list's element: no node of its own
    const bundle_TypeInfo *run_element = nullptr; // the element node of the run being handed over
    uint32_t run_fields = 0;                      // flat runs: values per element
    ValueType run_type = ValueType::SInt32;       // runs of basic values: their type
    ValueType run_types[kMaxFlatChildren] = {};   // flat runs: each field's type

    void begin(AssetCapture *c);
    void label(const bundle_TypeInfo *node, int64_t level, uint32_t position);
    void value(ValueType type, uint64_t bits);
    void open_struct();
    void close_struct(int64_t) { open.pop_back(); }
    void open_list();
    void close_list(int64_t) { open.pop_back(); }
    void begin_text(bool utf8);
    void text_bytes(const unsigned char *data, size_t n);
    void end_text() {}
    void blob(const std::string &name, uint32_t size);
    void reference(int32_t file_id, int32_t path_id);
    void end_document() {}
    bool runs() const { return true; }
    void begin_values(const bundle_TypeInfo *element, int64_t level, ValueType type);
    void values(const uint64_t *bits, size_t n);
    void begin_flat(const bundle_TypeInfo *element, int64_t level, const ValueType *types);
    void flats(const uint64_t *bits, size_t n);
    void end_run() { run_element = nullptr; }

  private:
    uint32_t add(const bundle_TypeInfo *node);
    CapturedValue *pending();
    void append_element(ValueType type, uint64_t bits);
};

// Looking values up. Each takes null (a value that is missing) and gives null or nothing back, so
// that a chain of lookups needs one test at its end.

// The direct member of a structure named `name`; a value that holds one list or text (a vector,
// a string) is looked through first.
const CapturedValue *captured_member(const AssetCapture &c, const CapturedValue *v,
                                     std::string_view name);
// A path of member names separated by '/', from `v` (the root when null).
const CapturedValue *captured_path(const AssetCapture &c, const CapturedValue *v,
                                   std::string_view path);
// The list that `v` is or holds (a vector's "Array"), else null.
const CapturedValue *captured_list(const AssetCapture &c, const CapturedValue *v);
// The elements of a list that are values of their own (not a list of basic values), in order.
std::vector<const CapturedValue *> captured_elements(const AssetCapture &c,
                                                     const CapturedValue *list);
// A list of basic values: their bytes, as they lay in the asset (little-endian, no skips).
std::optional<std::string_view> captured_list_bytes(const AssetCapture &c,
                                                    const CapturedValue *list);
// Numbers: any integer, bool or float type, converted; nothing for another kind.
std::optional<int64_t> captured_int(const CapturedValue *v);
std::optional<double> captured_float(const CapturedValue *v);
// A text that was kept whole (at most kKeptText bytes).
std::optional<std::string_view> captured_text(const AssetCapture &c, const CapturedValue *v);
// The text value that `v` is or holds, kept or not (for its position and size).
const CapturedValue *captured_text_value(const AssetCapture &c, const CapturedValue *v);
