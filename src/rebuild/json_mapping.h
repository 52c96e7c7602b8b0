// A JSON value read whole (io/json_value.h) mapped onto the program's records, member by member in
// document order, with refusals that name their place: the value's JSON pointer and the line where
// a reading of the file meets it (the file is read again for that, only when something is refused).
//
// Every string may also stand as {"base64": "..."} (the manifest writer's form for bytes that are
// not UTF-8). No value is null, negative or a number with a fraction or an exponent; those are
// refused wherever they stand. A record's fields map through its description
// (manifest/record_json.h); the members of an object's own go to the caller.
#pragma once
#include "base/failure.h"
#include "dump/node_plans.h"
#include "io/json_value.h"
#include "manifest/record_json.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_mapping {

namespace bj = boost::json;
using EventKind = JsonEventPlace::Kind;

// Where a value stands in the document: a member of an object, or an element of an array, of the
// value at `parent` (null for the document itself).
struct Place {
    const Place *parent = nullptr;
    std::string_view key; // a member: its name
    bool element = false; // an element: `ordinal` is its index
    uint64_t ordinal = 0; // its place among the members or elements, from 0
};

std::string pointer_of(const Place &p);
// The refusal of a value of a kind that no value takes (null, negative, with a fraction or an
// exponent), or null.
const char *foreign_kind(const bj::value &v);

inline std::string_view key_of(const bj::key_value_pair &kv) {
    return {kv.key().data(), kv.key().size()};
}

// A scalar as a member takes it. A string given as {"base64": ...} is taken at the end of that
// object. A String's text lies in the document, or (given as base64) in the mapper's scratch
// until the next scalar is taken; either way a zero byte follows it.
struct Scalar {
    enum Kind : uint8_t { Bool, Number, String } kind = Number;
    uint64_t number = 0;
    EventKind at = EventKind::Value;
    std::string_view text;
};

// The members that an object may have, in the order in which a missing one is named: the fields
// of records (through their descriptions) and members of the object's own (`extra`).
struct MemberList {
    struct Member {
        std::string_view name;
        int field; // its JsonField in `fields`, or -1
        int extra; // else the number that the object's own code knows it by
        bool required;
    };
    static constexpr size_t kMax = 16;
    JsonFieldList fields;
    Member members[kMax]; // the first `size`
    size_t size = 0;
    uint8_t extra_at[kMax]; // each extra's place in `members`, by its number (below kMax)

    template <class R> void add_fields(R &record) {
        const size_t first = fields.size;
        describe(fields, record);
        for (size_t k = first; k < fields.size; ++k)
            members[size++] = {fields.fields[k].name, static_cast<int>(k), -1, true};
    }
    void add(std::string_view name, int extra, bool required = true) {
        extra_at[extra] = static_cast<uint8_t>(size);
        members[size++] = {name, -1, extra, required};
    }
    // Members mostly come in the list's order: the one after `last` is tried first.
    const Member *find(std::string_view name, const Member *last = nullptr) const {
        const size_t next = last == nullptr ? 0 : static_cast<size_t>(last - members) + 1;
        if (next < size && same_name(members[next].name, name)) return &members[next];
        for (size_t k = 0; k < size; ++k)
            if (same_name(members[k].name, name)) return &members[k];
        return nullptr;
    }
    // Whether the member of `extra` is among those `seen` (a bit per member).
    bool given(uint32_t seen, int extra) const { return (seen >> extra_at[extra]) & 1; }
};

// The mapping of one document (the file `file` of the directory `dirfd`, which messages call
// `shown`); strings it keeps go to `strings`.
class JsonMapper {
  public:
    JsonMapper(int dirfd, const char *file, const std::string &shown, const JsonValueRead &read,
               std::deque<std::string> &strings)
        : dirfd_(dirfd), file_(file), shown_(shown), object_members_(read.object_members),
          strings_(strings) {}

    // Every object as the mapping meets it, which is in the order of their beginnings: refused
    // when a member name repeats in it.
    Status whole(const bj::object &o, const Place &p) const;

    // The message of a refusal at an event of the place. `pointer` is the place's, unless given.
    Failure refuse(const Place &p, EventKind kind, const std::string &what,
                   std::optional<std::string> pointer = std::nullopt) const;
    // An unknown member, named at the member before it, as a reading that meets its name stands
    // there.
    Failure unknown_member(const bj::object &o, const Place &p, uint64_t ordinal) const;

    // A scalar; `name` is the member's, for messages ("the element" for an element's).
    Result<Scalar> scalar(const bj::value &v, const Place &p, std::string_view name) const;
    Result<uint64_t> number(const bj::value &v, const Place &p, std::string_view name,
                            uint64_t max) const;
    // A string (its text good until the next scalar is taken).
    Result<Scalar> string_of(const bj::value &v, const Place &p, std::string_view name) const;
    Result<std::string_view> text(const bj::value &v, const Place &p, std::string_view name) const;
    // The bytes of a "base64" member that must give at least one.
    Status base64_bytes(const bj::value &v, const Place &p, std::string &bytes) const;
    // A member that must be an object (a record) or an array, given as something else.
    Failure not_container(const bj::value &v, const Place &p, std::string_view name,
                          const std::string &must) const;
    // An element of an array of objects that is not one.
    Failure not_object_element(const bj::value &v, const Place &p) const;
    // A record's field.
    Status field(const JsonField &f, const bj::value &v, const Place &p);

    // Maps the members of `o` in document order: described fields by `list`, the others by
    // `extra(id, value, place)`; then names the first required member missing.
    template <class Extra>
    Status members(const bj::object &o, const Place &p, const MemberList &list, uint32_t &seen,
                   Extra &&extra);
    // The objects of an array, each by `each(object, place)`.
    template <class Each>
    Status objects(const bj::value &v, const Place &p, std::string_view name,
                   const std::string &must, Each &&each);

    // Keeps a string for as long as the records that point to it.
    char *keep(std::string text) {
        strings_.push_back(std::move(text));
        return strings_.back().data();
    }

  private:
    int dirfd_;
    const char *file_;
    const std::string &shown_;
    const std::vector<uint64_t> &object_members_;
    std::deque<std::string> &strings_;
    mutable size_t objects_met_ = 0;
    mutable std::string decoded_; // the last string given as {"base64": ...}

    Failure refuse_event(const JsonEventPlace &at, const std::string &pointer,
                         const std::string &what) const;
    Result<Scalar> base64_string(const bj::object &o, const Place &p) const;
    Status words(const JsonField &f, const bj::value &v, const Place &p) const;
};

template <class Extra>
Status JsonMapper::members(const bj::object &o, const Place &p, const MemberList &list,
                           uint32_t &seen, Extra &&extra) {
    if (Status w = whole(o, p); !w) return w;
    const MemberList::Member *member = nullptr;
    for (uint64_t i = 0; i < o.size(); ++i) {
        const bj::key_value_pair &kv = o.begin()[i];
        member = list.find(key_of(kv), member);
        if (member == nullptr) return unknown_member(o, p, i);
        seen |= uint32_t{1} << (member - list.members);
        const Place at{&p, key_of(kv), false, i};
        Status s = member->field >= 0 ? field(list.fields.fields[member->field], kv.value(), at)
                                      : extra(member->extra, kv.value(), at);
        if (!s) return s;
    }
    for (size_t k = 0; k < list.size; ++k)
        if (list.members[k].required && ((seen >> k) & 1) == 0)
            return refuse(p, EventKind::End,
                          "member \"" + std::string(list.members[k].name) + "\" missing");
    return {};
}

template <class Each>
Status JsonMapper::objects(const bj::value &v, const Place &p, std::string_view name,
                           const std::string &must, Each &&each) {
    if (!v.is_array()) return not_container(v, p, name, must);
    const bj::array &a = v.get_array();
    for (uint64_t j = 0; j < a.size(); ++j) {
        const Place at{&p, {}, true, j};
        if (!a[j].is_object()) return not_object_element(a[j], at);
        Status s = each(a[j].get_object(), at);
        if (!s) return s;
    }
    return {};
}

} // namespace json_mapping
