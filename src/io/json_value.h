// A small JSON document read whole into a boost::json::value (the manifest, -p), through the same
// event reading as the large documents (json_events.h), so that a malformed file gets the same
// message. Members and elements stand in document order.
//
// An object whose member names repeat keeps one member per name in the value. So that a reader
// can refuse it, the reading counts each object's members (objects in the order they begin), and
// json_repeated_member finds the first name given twice.
//
// A refusal found later, in the value, names its place by the ordinals that lead to it (each
// member's or element's place in its object or array, from 0); json_line_of reads the document
// again up to that place for the line that a message shows.
#pragma once
#include "io/json_events.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct JsonValueRead {
    JsonReadResult read; // Whole, or where and why the reading stopped
    // Whole: the document, in a storage of its own that is given up whole with it.
    std::unique_ptr<boost::json::monotonic_resource> storage =
        std::make_unique<boost::json::monotonic_resource>();
    boost::json::value value = boost::json::value(boost::json::storage_ptr(storage.get()));
    // The members that each object was given, objects in the order of their beginnings: more
    // than the object in `value` has when a name repeats.
    std::vector<uint64_t> object_members;
};
// Reads the rest of `input` as one JSON document.
JsonValueRead json_read_value(JsonFileInput &input);

// A place in a document that a reading meets: the value at `path` (its first event), the end of
// the object or array at `path`, or the name of the member at `path`.
struct JsonEventPlace {
    enum Kind : uint8_t { Value, End, Key };
    std::vector<uint64_t> path;
    Kind kind = Value;
};
// The line (from 1) of the place in the document that `input` reads from its start.
uint64_t json_line_of(JsonFileInput &input, const JsonEventPlace &place);

// The first member name given twice in the object at `path`, the name of the member before it,
// and the line where the reading meets it.
struct JsonRepeatedMember {
    std::string name;
    std::string before; // empty when it is the object's first member
    uint64_t line = 1;
};
JsonRepeatedMember json_repeated_member(JsonFileInput &input, const std::vector<uint64_t> &path);
