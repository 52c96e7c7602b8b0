// Asset values: encoding under a type tree and random generation.
#include "asset_values.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace bb {

// Turns a type tree and a matching value tree into an asset's bytes, and draws random types,
// values and whole bundles for that encoding. Encoding and value generation both branch on
// shape_of, so a value generated for a type fills the members that encode_into reads for it. The
// Rng is passed by reference through every generator, so adding, removing or reordering a draw can
// change everything generated after it. random_bundle makes the type table first, then for an
// asset picks an entry, generates a value and encodes it.
unsigned basic_width(const std::string &type, bool extended) {
    if (type == "SInt8" || type == "UInt8" || type == "char" || type == "bool") return 1;
    if (type == "SInt16" || type == "UInt16") return 2;
    if (type == "SInt32" || type == "UInt32" || type == "int" || type == "float") return 4;
    if (!extended) return 0;
    if (type == "short" || type == "unsigned short") return 2;
    if (type == "unsigned int") return 4;
    if (type == "long long" || type == "SInt64" || type == "unsigned long long" ||
        type == "UInt64" || type == "double")
        return 8;
    return 0;
}

// The order of the tests matters: typeless and reference nodes normally have children too, so they
// must be recognised before the Structure fallback. A List type needs at least two children,
// because encoding and generation both take children[1] as the element type.
Shape shape_of(const Node &type) {
    if (basic_width(type.type) != 0) return Shape::Basic;
    if (type.type == "Array")
        return type.children.size() == 2 && type.children[1].type == "char" ? Shape::Text
                                                                            : Shape::List;
    if (type.type == "TypelessData") return Shape::Blob;
    if (type.type.rfind("PPtr<", 0) == 0) return Shape::Reference;
    if (!type.children.empty()) return Shape::Structure;
    return Shape::Basic;
}

namespace {

// Pads to the absolute position, not the position within the asset: with start 2 and 5 bytes
// written, one zero brings the position from 7 to 8.
void align(Bytes &out, uint32_t start, const Node &n) {
    if ((n.flags & kAlign) == 0) return;
    while ((start + out.size()) % 4 != 0)
        out.u8(0);
}

// Writes depth first into one shared buffer. `start` stays the same through the recursion because
// out.size() already counts everything written for the asset so far.
void encode_into(Bytes &out, const Node &type, const Value &v, uint32_t start) {
    switch (shape_of(type)) {
    case Shape::Basic: {
        const unsigned width = basic_width(type.type);
        if (width == 0) throw std::invalid_argument("no value type: " + type.type);
        // Takes the low bytes first and ignores bits above the width: 0x1234 as a UInt16 becomes
        // 34 12.
        for (unsigned i = 0; i < width; ++i)
            out.u8(static_cast<uint8_t>(v.bits >> (8 * i)));
        break;
    }
    case Shape::Text:
    case Shape::Blob:
        // The children are not visited here, so an alignment flag on the character or data leaf
        // has no effect; only this node's own flag pads.
        out.le32(static_cast<uint32_t>(v.bytes.size())).raw(v.bytes);
        break;
    case Shape::List:
        out.le32(static_cast<uint32_t>(v.items.size()));
        // Elements run through the full encoding, so an element type flagged for alignment puts
        // padding between elements, not just after the last.
        for (const Value &item : v.items)
            encode_into(out, type.children[1], item, start);
        break;
    case Shape::Reference:
        out.le32(static_cast<uint32_t>(v.file_id)).le32(static_cast<uint32_t>(v.path_id));
        break;
    case Shape::Structure:
        // Checked before the loop because items and children are indexed in step.
        if (v.items.size() != type.children.size())
            throw std::invalid_argument("value of " + type.id + " has the wrong member count");
        for (size_t i = 0; i < type.children.size(); ++i)
            encode_into(out, type.children[i], v.items[i], start);
        break;
    }
    align(out, start, type);
}

// "c0", "c1", ... (built by appending: GCC 12 warns wrongly about numbered("c", i)).
std::string numbered(const char *prefix, uint32_t i) {
    std::string s = prefix;
    s += std::to_string(i);
    return s;
}

// random_basic draws an index below 10, so that bound must follow the table's length. The names
// must also be ones basic_width knows without `extended`, or encoding throws.
const char *const kBasicTypes[] = {"SInt32", "SInt16", "SInt8", "UInt32", "UInt16",
                                   "UInt8",  "char",   "int",   "float",  "bool"};

Node random_basic(Rng &rng, const std::string &id) {
    return leaf(kBasicTypes[rng.below(10)], id, rng.chance(20) ? kAlign : 0);
}

Node random_flat(Rng &rng, const std::string &id) {
    std::vector<Node> children;
    const uint32_t n = 1 + rng.below(4);
    for (uint32_t i = 0; i < n; ++i)
        children.push_back(random_basic(rng, numbered("c", i)));
    return node(numbered("Flat", n), id, children, rng.chance(20) ? kAlign : 0);
}

// Cases 6 and 7 are the ones that recurse, and a depth above 2 leaves only 0 to 5. As random_type
// starts at depth 1, fields at depth 3 are the deepest and the tree ends.
Node random_field(Rng &rng, const std::string &id, int depth) {
    switch (rng.below(depth > 2 ? 6 : 8)) {
    case 0:
    case 1:
        return random_basic(rng, id);
    case 2:
        return string_node(id, rng.chance(50) ? kAlign : 0);
    case 3:
        return typeless_node(id, rng.chance(50) ? kAlign : 0);
    case 4:
        return pptr_node(id, "Thing", rng.chance(30) ? kAlign : 0);
    case 5:
        // The value is a Structure with one item, the array. If the element drawn is a char,
        // shape_of makes that array Text, so its value sits in `bytes` instead of `items`.
        return node(
            "vector", id,
            {array_node(rng.chance(50) ? random_basic(rng, "data") : random_flat(rng, "data"),
                        rng.chance(30) ? kAlign : 0)});
    case 6: {
        std::vector<Node> children;
        const uint32_t n = 1 + rng.below(4);
        for (uint32_t i = 0; i < n; ++i)
            children.push_back(random_field(rng, numbered("f", i), depth + 1));
        return node("Inner", id, children, rng.chance(20) ? kAlign : 0);
    }
    default:
        return node("vector", id, {array_node(random_field(rng, "data", depth + 1))});
    }
}

std::string random_bytes(Rng &rng, uint32_t max) {
    std::string s;
    const uint32_t n = rng.below(max + 1);
    // Drawn once per string, so one string has one kind of oddity; style 3 gives plain lowercase
    // letters.
    const uint32_t style = rng.below(4);
    for (uint32_t i = 0; i < n; ++i) {
        if (style == 0)
            s += static_cast<char>(rng.below(256)); // anything, mostly not UTF-8
        else if (style == 1 && rng.chance(10))
            s += "\xC3\xA9\"\n\\"[rng.below(5)]; // parts of é, a quote, a line feed
        else if (style == 2 && rng.chance(15))
            s += '\0';
        else
            s += static_cast<char>('a' + rng.below(26));
    }
    return s;
}

uint64_t random_bits(Rng &rng, const std::string &type) {
    const unsigned width = basic_width(type);
    if (type == "bool") return rng.below(2);
    if (type == "float") {
        switch (rng.below(6)) {
        case 0:
            // Gives -100 to 149.875 in steps of 0.125, all exactly representable in a float.
            return std::bit_cast<uint32_t>(static_cast<float>(rng.below(2000)) / 8.0f - 100.0f);
        case 1:
            return 0x7FC00000; // the quiet NaN
        case 2:
            return rng.chance(50) ? 0x7F800000 : 0xFF800000;
        default: {
            uint32_t bits = static_cast<uint32_t>(rng.next());
            // Clearing one exponent bit makes the number finite: 0x7FABCDEF becomes 0x3FABCDEF.
            if ((bits & 0x7F800000) == 0x7F800000) bits &= 0xBFFFFFFF; // no NaN payloads
            return bits;
        }
        }
    }
    const uint64_t all = rng.next();
    // A width of 8 is handled apart because shifting a 64-bit one by 64 is undefined. A width of 2
    // gives the mask 0xFFFF.
    return width == 8 ? all : all & ((uint64_t{1} << (8 * width)) - 1);
}

} // namespace

Bytes encode(const Node &type, const Value &v, uint32_t start) {
    Bytes out;
    encode_into(out, type, v, start);
    return out;
}

Node random_type(Rng &rng, const std::string &name) {
    std::vector<Node> children;
    const uint32_t n = 1 + rng.below(6);
    for (uint32_t i = 0; i < n; ++i)
        children.push_back(random_field(rng, numbered("m_", i), 1));
    return node(name, "Base", children);
}

Value random_value(const Node &type, Rng &rng) {
    Value v;
    switch (shape_of(type)) {
    case Shape::Basic:
        v.bits = random_bits(rng, type.type);
        break;
    case Shape::Text:
        v.bytes = random_bytes(rng, 24);
        break;
    case Shape::Blob:
        v.bytes = random_bytes(rng, 40);
        break;
    case Shape::Reference:
        v.file_id = static_cast<int32_t>(rng.next());
        v.path_id = static_cast<int32_t>(rng.next());
        break;
    case Shape::List: {
        // Usually 0 to 5 elements, and 0 to 39 about one time in five.
        const uint32_t n = rng.below(rng.chance(20) ? 40 : 6);
        for (uint32_t i = 0; i < n; ++i)
            v.items.push_back(random_value(type.children[1], rng));
        break;
    }
    case Shape::Structure:
        for (const Node &child : type.children)
            v.items.push_back(random_value(child, rng));
        break;
    }
    return v;
}

Bundle random_bundle(uint64_t seed, const RandomBundleOptions &options,
                     std::vector<Value> *values) {
    Rng rng(seed);
    Bundle b;
    b.bundle.name = "random";
    // Type numbers run from 100 upwards, so the 999 used for a missing type stays absent with up
    // to 899 types.
    for (uint32_t t = 0; t < options.types; ++t)
        b.formats.entries.push_back({100 + t, random_type(rng, numbered("Type", t))});
    // Assets start at multiples of 4, so alignment within an asset is alignment in the file.
    for (uint32_t a = 0; a < options.assets; ++a) {
        Asset asset;
        // The tests short-circuit, so without repeated_ids no draw is spent here. A repeat may
        // copy an ID that was itself repeated, giving runs longer than two.
        asset.ID =
            options.repeated_ids && a > 0 && rng.chance(15) ? b.index.assets.back().ID : 0x100 + a;
        if (options.missing_types && rng.chance(20)) {
            asset.type1 = 999;
            asset.value.raw(random_bytes(rng, 16));
            // Keeps `values` in step with the assets, so index k means the same asset in both.
            if (values != nullptr) values->push_back(Value{});
        } else {
            // below() takes a remainder by options.types, so reaching this line needs at least one
            // type.
            const FormatEntry &e = b.formats.entries[rng.below(options.types)];
            asset.type1 = e.typ;
            const Value v = random_value(e.root, rng);
            asset.value = encode(e.root, v);
            if (values != nullptr) values->push_back(v);
        }
        asset.type2 = asset.type1;
        b.index.assets.push_back(std::move(asset));
    }
    return b;
}

} // namespace bb
