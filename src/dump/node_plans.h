// Node plans: what each type info node is dumped as (the dispatch table of type names and the
// basic value types), worked out once per node and kept in a table by node serial.
#pragma once
#include "bundle/records.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// How a basic value's bytes are read (little-endian) and shown.
enum class ValueType : uint8_t {
    SInt8,
    SInt16,
    SInt32,
    SInt64,
    UInt8,
    UInt16,
    UInt32,
    UInt64,
    Char,
    Bool,
    Float,
    Double
};

inline constexpr unsigned value_width(ValueType t) {
    switch (t) {
    case ValueType::SInt8:
    case ValueType::UInt8:
    case ValueType::Char:
    case ValueType::Bool:
        return 1;
    case ValueType::SInt16:
    case ValueType::UInt16:
        return 2;
    case ValueType::SInt32:
    case ValueType::UInt32:
    case ValueType::Float:
        return 4;
    default:
        return 8;
    }
}

// What the walk does with a node.
enum class NodeKind : uint8_t {
    Unresolved,
    Value,          // a basic value
    Array,          // a text or an element list
    Blob,           // opaque bytes, written to a blob file
    Reference,      // a file and path number pair
    Structure,      // its children, in order
    EmptyStructure, // a childless user type of declared size 0 (-k)
    Unknown         // a childless node no handler serves
};

struct DispatchRow {
    std::string_view typename_;
    NodeKind kind;
    ValueType value; // for NodeKind::Value
};

// Scanned in order with exact comparison; the empty row ends the table.
inline constexpr DispatchRow bundle_extract_data_map[] = {
    {"SInt32", NodeKind::Value, ValueType::SInt32},
    {"SInt16", NodeKind::Value, ValueType::SInt16},
    {"SInt8", NodeKind::Value, ValueType::SInt8},
    {"UInt32", NodeKind::Value, ValueType::UInt32},
    {"UInt16", NodeKind::Value, ValueType::UInt16},
    {"UInt8", NodeKind::Value, ValueType::UInt8},
    {"char", NodeKind::Value, ValueType::Char},
    {"int", NodeKind::Value, ValueType::SInt32},
    {"float", NodeKind::Value, ValueType::Float},
    {"bool", NodeKind::Value, ValueType::Bool},
    {"Array", NodeKind::Array, {}},
    {"TypelessData", NodeKind::Blob, {}},
    {{}, NodeKind::Unresolved, {}},
};

// Leaves with these type names are basic values too when the run keeps going (-k).
inline constexpr DispatchRow extended_value_types[] = {
    {"unsigned int", NodeKind::Value, ValueType::UInt32},
    {"short", NodeKind::Value, ValueType::SInt16},
    {"unsigned short", NodeKind::Value, ValueType::UInt16},
    {"long long", NodeKind::Value, ValueType::SInt64},
    {"SInt64", NodeKind::Value, ValueType::SInt64},
    {"unsigned long long", NodeKind::Value, ValueType::UInt64},
    {"UInt64", NodeKind::Value, ValueType::UInt64},
    {"double", NodeKind::Value, ValueType::Double},
    {{}, NodeKind::Unresolved, {}},
};

// Whether two names are the same. The walk and the encoder compare names per value; a plain
// equality keeps them off the three-way comparison, which the compiler does not always inline.
inline bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// Whether a node of its kind has the children its reading needs: an element list or a text, and a
// blob, a count named "size" and one more child; a reference m_FileID, then m_PathID. Null when it
// has; else the message that says what is wrong. The walk and the rebuild's encoder both check
// here, before a node's value.
inline const char *node_shape_failure(const bundle_TypeInfo &node, NodeKind kind) {
    const auto named = [&node](uint32_t child, std::string_view name) {
        const bundle_TypeInfo &c = node.children[child];
        return same_name({c.identifier, c.identifier_len}, name);
    };
    switch (kind) {
    case NodeKind::Array:
        if (node.num_sub_elem != 2) return "Unknown array format";
        if (!named(0, "size")) return "Unknown array format, first element has to be size";
        return nullptr;
    case NodeKind::Blob:
        if (node.num_sub_elem != 2) return "Unknown Typeless Data format";
        if (!named(0, "size")) return "Unknown Typeless Data format, first element has to be size";
        return nullptr;
    case NodeKind::Reference:
        if (node.num_sub_elem != 2) return "Unknown PPtr Data format";
        if (!named(0, "m_FileID") || !named(1, "m_PathID"))
            return "Unknown PPtr Data format, first element has to be m_FileID, then m_PathID";
        return nullptr;
    default:
        return nullptr;
    }
}

// Type names that begin with this select the reference handler.
inline constexpr std::string_view kReferencePrefix = "PPtr<";

// Structures with up to this many children, all basic values, are flat: lists of them are dumped
// as runs.
inline constexpr uint32_t kMaxFlatChildren = 64;

struct NodePlan {
    NodeKind kind = NodeKind::Unresolved;
    ValueType value = ValueType::SInt32;
    uint8_t flat = 0;   // 0 not yet known, 1 a flat structure, 2 not
    uint8_t unused = 0; // four bytes: tables of them are indexed without a division
};

// empty_weight's mark for a node not yet worked out.
inline constexpr uint32_t kWeightNotKnown = UINT32_MAX;

// The plans of the nodes of the format table and of the -t tables, indexed by serial, each worked
// out on first use. `nodes` (and with -k `empty_weights`) is sized to the node count before the
// first asset is dumped.
struct DumpPlans {
    std::vector<NodePlan> nodes;
    bool keep_going = false; // -k: the extended value types and empty structures
    // -k: what empty_weight worked out for each node, kWeightNotKnown until then.
    std::vector<uint32_t> empty_weights;
};

// What the node's type name selects: the first table row of that exact name; else the reference
// handler for names beginning "PPtr<"; else, for a node with children, a structure. A childless
// node is, with -k, an extended value type or (declared size 0) an empty structure, and otherwise
// unknown.
NodePlan dispatch(const bundle_TypeInfo *node, bool keep_going);

inline NodePlan plan_of(DumpPlans &plans, const bundle_TypeInfo *node) {
    NodePlan &plan = plans.nodes[node->serial];
    if (plan.kind == NodeKind::Unresolved) {
        const uint8_t flat = plan.flat;
        plan = dispatch(node, plans.keep_going);
        plan.flat = flat;
    }
    return plan;
}

// A structure whose children, at least one and at most kMaxFlatChildren, are all basic values
// (a vector, a colour, a rectangle).
bool is_flat_structure(DumpPlans &plans, const bundle_TypeInfo *node);

// -k: whether the node's value reads no bytes (alignment skips aside), decided from the tree: an
// empty structure, or a structure whose children all read none. Returns how many empty structures
// and structures of them its dump shows (at least 1; capped below kWeightNotKnown), or 0 when it
// reads bytes.
uint32_t empty_weight(DumpPlans &plans, const bundle_TypeInfo *node);
