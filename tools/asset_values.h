// Asset values as data: a tree of values that matches a type info tree, its encoding into an
// asset's bytes (alignment included), and random well-formed types, values and bundles. Shared by
// the property tests, the round trip of the JSON dumps and the fuzz seeds.
#pragma once

#include "bundle_builder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bb {

// What a type node's value is.
enum class Shape : uint8_t {
    Basic,     // one of the basic types: `bits`
    Text,      // an "Array" of "char": `bytes`
    List,      // any other "Array": `items`, one per element
    Blob,      // "TypelessData": `bytes`
    Reference, // "PPtr<...>": `file_id`, `path_id`
    Structure  // any other node with children: `items`, one per child
};

// Width in bytes of a basic type name (the ten of the dumper's table, and with `extended` the
// -k value types), or 0 when the name is not a basic type.
unsigned basic_width(const std::string &type, bool extended = false);
// How the dumper treats `type` (without -k); a childless node of no known type counts as Basic
// with width 0 and cannot be encoded.
Shape shape_of(const Node &type);

struct Value {
    uint64_t bits = 0; // Basic: the value's bytes, little-endian
    std::string bytes; // Text, Blob
    int32_t file_id = 0, path_id = 0;
    std::vector<Value> items; // Structure: one per child; List: one per element
};

// The bytes of `v` laid out as `type` describes, for an asset whose first byte lies at the
// absolute position `start` (alignment skips are to absolute positions; skipped bytes are 0).
Bytes encode(const Node &type, const Value &v, uint32_t start = 0);

// xorshift64*: small, fast and fully determined by its seed.
class Rng {
  public:
    explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return s_ * 0x2545F4914F6CDD1Dull;
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) % n); }
    uint32_t range(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); } // inclusive
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    bool chance(uint32_t percent) { return below(100) < percent; }

  private:
    uint64_t s_;
};

// A random type tree of nested structures over the ten basic types, texts, element lists (of
// basic values, flat structures and deeper structures), blobs and references, some nodes
// flagged for alignment. Sibling identifiers are distinct.
Node random_type(Rng &rng, const std::string &name);
// A random value for `type`. Bools are 0 or 1 and NaNs are the one quiet NaN, so that every value
// reads back exactly from its dump; texts hold zero bytes, quotes, line feeds and invalid UTF-8
// now and then.
Value random_value(const Node &type, Rng &rng);

struct RandomBundleOptions {
    uint32_t types = 4;
    uint32_t assets = 12;
    bool missing_types = false; // some assets name a type the table lacks
    bool repeated_ids = false;  // some assets take the ID of the one before
};
// A well-formed bundle of random types and assets; `values` receives each asset's value (an empty
// Value for an asset whose type is missing).
Bundle random_bundle(uint64_t seed, const RandomBundleOptions &options,
                     std::vector<Value> *values = nullptr);

} // namespace bb
