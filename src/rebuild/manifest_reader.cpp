// The manifest read back: parsed whole into a JSON value, then mapped member by member, in
// document order, onto the records (through their descriptions), the trees, the index and the raw
// runs. The first refusal met in document order ends the reading.
//
// Every string of the manifest may also stand as {"base64": "..."} (the writer's form for bytes
// that are not UTF-8). No value of a manifest is null, negative or a number with a fraction or an
// exponent; those are refused wherever they stand.
#include "rebuild/manifest_reader.h"

#include "bundle/record_fields.h"
#include "dump/node_plans.h"
#include "io/json_input.h"
#include "io/json_value.h"
#include "manifest/record_json.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>

namespace {

namespace bj = boost::json;
using EventKind = JsonEventPlace::Kind;

// Where a value stands in the manifest: a member of an object, or an element of an array, of the
// value at `parent` (null for the document itself).
struct Place {
    const Place *parent = nullptr;
    std::string_view key; // a member: its name
    bool element = false; // an element: `ordinal` is its index
    uint64_t ordinal = 0; // its place among the members or elements, from 0
};

std::string pointer_of(const Place &p) {
    std::vector<const Place *> steps;
    for (const Place *at = &p; at->parent != nullptr; at = at->parent)
        steps.push_back(at);
    std::string pointer;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        if ((*it)->element)
            json_pointer_append(pointer, (*it)->ordinal);
        else
            json_pointer_append(pointer, (*it)->key);
    }
    return pointer;
}

std::vector<uint64_t> ordinals_of(const Place &p) {
    std::vector<uint64_t> path;
    for (const Place *at = &p; at->parent != nullptr; at = at->parent)
        path.push_back(at->ordinal);
    return {path.rbegin(), path.rend()};
}

std::string_view key_of(const bj::key_value_pair &kv) {
    return {kv.key().data(), kv.key().size()};
}

// The refusal of a value of a kind that the manifest never holds, or null.
const char *foreign_kind(const bj::value &v) {
    switch (v.kind()) {
    case bj::kind::null:
        return "null is not a value here";
    case bj::kind::int64:
        return v.get_int64() < 0 ? "a negative number is not a value here" : nullptr;
    case bj::kind::double_:
        return "a number with a fraction or exponent is not a value here";
    default:
        return nullptr;
    }
}

const char *count_words(uint32_t n) {
    static const char *const kWords[] = {"zero", "one",    "two",   "three", "four",
                                         "five", "six",    "seven", "eight", "nine",
                                         "ten",  "eleven", "twelve"};
    return n < std::size(kWords) ? kWords[n] : "many";
}

// The hash of a document: sixteen hexadecimal digits, as strtoull reads them (with whatever it
// takes before them: spaces, a "0x"). `hex` is followed by a zero byte.
bool read_hash(std::string_view hex, uint64_t &hash) {
    if (hex.size() != 16) return false;
    uint64_t v = 0;
    for (const char c : hex) {
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            // Not the writer's form: strtoull decides, as it always has.
            char *end = nullptr;
            hash = std::strtoull(hex.data(), &end, 16);
            return end == hex.data() + 16 && hex[0] != '-' && hex[0] != '+';
        }
        v = v << 4 | static_cast<uint64_t>(d);
    }
    hash = v;
    return true;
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

class ManifestMapper {
  public:
    ManifestMapper(int dirfd, const std::string &shown, Manifest &m,
                   const std::vector<uint64_t> &object_members)
        : dirfd_(dirfd), shown_(shown), m_(m), object_members_(object_members) {
        entry_list_.add_fields(entry_);
        entry_list_.add("document", Document, false);
        entry_list_.add("saved", Saved, false);
        entry_list_.add("bytes", Bytes, false);
        entry_list_.add("hash", Hash, false);
        entry_list_.add("patches", Patches, false);
        entry_list_.add("tree", Tree, false);
    }
    Status document(const bj::value &root);

  private:
    int dirfd_;
    const std::string &shown_;
    Manifest &m_;
    mutable std::string decoded_; // the last string given as {"base64": ...}
    const std::vector<uint64_t> &object_members_;
    mutable size_t objects_met_ = 0;
    // An index entry's members, mapped onto `entry_` and then kept: the list is made once.
    enum EntryMember { Document, Saved, Bytes, Hash, Patches, Tree };
    bundle_AssetIndexEntry entry_{};
    MemberList entry_list_;

    // Every object as the mapping meets it, which is in the order of their beginnings: refused
    // when a member name repeats in it.
    Status whole(const bj::object &o, const Place &p) const;

    // The message of a refusal at an event of the place, whose line the manifest is read again
    // for. `pointer` is the place's, unless given.
    Failure refuse(const Place &p, EventKind kind, const std::string &what,
                   std::optional<std::string> pointer = std::nullopt) const;
    // An unknown member, named at the member before it, as a reading that meets its name stands
    // there.
    Failure unknown_member(const bj::object &o, const Place &p, uint64_t ordinal) const {
        std::string pointer = pointer_of(p);
        if (ordinal > 0) json_pointer_append(pointer, key_of(o.begin()[ordinal - 1]));
        JsonEventPlace at{ordinals_of(p), EventKind::Key};
        at.path.push_back(ordinal);
        return refuse_event(at, pointer,
                            "unknown member \"" + std::string(key_of(o.begin()[ordinal])) + "\"");
    }
    Failure refuse_event(const JsonEventPlace &at, const std::string &pointer,
                         const std::string &what) const;

    Result<Scalar> scalar(const bj::value &v, const Place &p, std::string_view name) const;
    Result<Scalar> base64_string(const bj::object &o, const Place &p) const;
    Result<uint64_t> number(const bj::value &v, const Place &p, std::string_view name,
                            uint64_t max) const;
    // A string's bytes, good until the next scalar is taken.
    Result<std::string_view> text(const bj::value &v, const Place &p, std::string_view name) const;
    // A member that must be an object (a record) or an array, given as something else.
    Failure not_container(const bj::value &v, const Place &p, std::string_view name,
                          const std::string &must) const;
    // An element of an array of objects that is not one.
    Failure not_object_element(const bj::value &v, const Place &p) const;
    Status field(const JsonField &f, const bj::value &v, const Place &p);
    Status words(const JsonField &f, const bj::value &v, const Place &p) const;

    // Maps the members of `o` in document order: described fields by `list`, the others by
    // `extra(id, value, place)`; then names the first required member missing.
    template <class Extra>
    Status members(const bj::object &o, const Place &p, const MemberList &list, uint32_t &seen,
                   Extra &&extra);
    // The objects of an array, each by `each(object, place)`.
    template <class Each>
    Status objects(const bj::value &v, const Place &p, std::string_view name,
                   const std::string &must, Each &&each);
    Result<bundle_TypeInfo> tree(const bj::value &v, const Place &p, std::string_view name);

    Status table(const bj::object &o, const Place &p);
    Status entry(const bj::object &o, const Place &p);
    Status lent_tree(const bj::object &o, const Place &p);
    Status raw_run(const bj::object &o, const Place &p);
    Status sizes(const bj::object &o, const Place &p);
    char *keep(std::string text) {
        m_.strings.push_back(std::move(text));
        return m_.strings.back().data();
    }
};

Failure ManifestMapper::refuse(const Place &p, EventKind kind, const std::string &what,
                               std::optional<std::string> pointer) const {
    return refuse_event({ordinals_of(p), kind}, pointer ? *pointer : pointer_of(p), what);
}

Failure ManifestMapper::refuse_event(const JsonEventPlace &at, const std::string &pointer,
                                     const std::string &what) const {
    JsonFileInput again(openat(dirfd_, kManifestName, O_RDONLY | O_CLOEXEC));
    const uint64_t line = json_line_of(again, at);
    return failure_err(-1, 0, "%s: line %llu, at %s: %s\n", shown_.c_str(),
                       static_cast<unsigned long long>(line),
                       pointer.empty() ? "/" : pointer.c_str(), what.c_str());
}

Status ManifestMapper::whole(const bj::object &o, const Place &p) const {
    if (o.size() == object_members_[objects_met_++]) return {};
    JsonFileInput again(openat(dirfd_, kManifestName, O_RDONLY | O_CLOEXEC));
    const JsonRepeatedMember r = json_repeated_member(again, ordinals_of(p));
    std::string pointer = pointer_of(p);
    json_pointer_append(pointer, r.before);
    return failure_err(-1, 0, "%s: line %llu, at %s: member \"%s\" given twice\n", shown_.c_str(),
                       static_cast<unsigned long long>(r.line), pointer.c_str(), r.name.c_str());
}

Result<Scalar> ManifestMapper::scalar(const bj::value &v, const Place &p,
                                      std::string_view name) const {
    if (const char *what = foreign_kind(v)) return refuse(p, EventKind::Value, what);
    Scalar s;
    switch (v.kind()) {
    case bj::kind::bool_:
        s.kind = Scalar::Bool;
        s.number = v.get_bool();
        return s;
    case bj::kind::int64:
        s.number = static_cast<uint64_t>(v.get_int64());
        return s;
    case bj::kind::uint64:
        s.number = v.get_uint64();
        return s;
    case bj::kind::string:
        s.kind = Scalar::String;
        s.text = {v.get_string().data(), v.get_string().size()};
        return s;
    case bj::kind::array:
        return refuse(p, EventKind::Value,
                      p.element ? "an array is not an element here"
                                : std::string(name) + " must not be an array");
    case bj::kind::object:
        if (p.element) return refuse(p, EventKind::Value, "an object is not an element here");
        return base64_string(v.get_object(), p);
    default:
        return refuse(p, EventKind::Value, "not a value");
    }
}

Result<Scalar> ManifestMapper::base64_string(const bj::object &o, const Place &p) const {
    Scalar s;
    s.kind = Scalar::String;
    s.at = EventKind::End;
    if (Status w = whole(o, p); !w) return w.take_failure();
    decoded_.clear();
    bool given = false;
    for (uint64_t i = 0; i < o.size(); ++i) {
        const bj::key_value_pair &kv = o.begin()[i];
        if (key_of(kv) != "base64") return unknown_member(o, p, i);
        const Place at{&p, key_of(kv), false, i};
        const bj::value &v = kv.value();
        if (const char *what = foreign_kind(v)) return refuse(at, EventKind::Value, what);
        if (v.is_array()) return refuse(at, EventKind::Value, "base64 must not be an array");
        if (!v.is_string()) return refuse(at, EventKind::Value, "base64 must be a string");
        if (!base64_decode({v.get_string().data(), v.get_string().size()}, decoded_))
            return refuse(at, EventKind::Value, "base64 is not base64");
        given = true;
    }
    if (!given) return refuse(p, EventKind::End, "member \"base64\" missing");
    s.text = decoded_;
    return s;
}

Result<uint64_t> ManifestMapper::number(const bj::value &v, const Place &p, std::string_view name,
                                        uint64_t max) const {
    // The common case first, as the general one would take it.
    if (v.is_uint64() && v.get_uint64() <= max) return v.get_uint64();
    Result<Scalar> s = scalar(v, p, name);
    if (!s) return s.take_failure();
    if (s->kind != Scalar::Number) return refuse(p, s->at, std::string(name) + " must be a number");
    if (s->number > max)
        return refuse(p, s->at,
                      std::to_string(s->number) + " is out of range for " + std::string(name));
    return s->number;
}

Result<std::string_view> ManifestMapper::text(const bj::value &v, const Place &p,
                                              std::string_view name) const {
    if (v.is_string()) return std::string_view(v.get_string().data(), v.get_string().size());
    Result<Scalar> s = scalar(v, p, name);
    if (!s) return s.take_failure();
    if (s->kind != Scalar::String) return refuse(p, s->at, std::string(name) + " must be a string");
    return s->text;
}

Failure ManifestMapper::not_container(const bj::value &v, const Place &p, std::string_view name,
                                      const std::string &must) const {
    Result<Scalar> s = scalar(v, p, name);
    if (!s) return s.take_failure();
    return refuse(p, s->at, must);
}

Failure ManifestMapper::not_object_element(const bj::value &v, const Place &p) const {
    if (const char *what = foreign_kind(v)) return refuse(p, EventKind::Value, what);
    if (v.is_array()) return refuse(p, EventKind::Value, "an array is not an element here");
    return refuse(p, EventKind::Value,
                  std::string("a ") +
                      (v.is_string() ? "string"
                       : v.is_bool() ? "true or false"
                                     : "number") +
                      " is not an element here");
}

Status ManifestMapper::field(const JsonField &f, const bj::value &v, const Place &p) {
    const std::string_view name = f.name;
    switch (f.kind) {
    case JsonField::Bytes: {
        Result<Scalar> s = scalar(v, p, name);
        if (!s) return s.take_failure();
        if (s->kind != Scalar::String)
            return refuse(p, s->at, std::string(name) + " must be a string");
        if (s->text.size() != f.count)
            return refuse(p, s->at,
                          std::string(name) + " must be " + count_words(f.count) + " bytes");
        std::memcpy(f.at, s->text.data(), f.count);
        return {};
    }
    case JsonField::Byte:
    case JsonField::Word: {
        const bool byte = f.kind == JsonField::Byte;
        Result<uint64_t> n = number(v, p, name, byte ? 0xFF : 0xFFFFFFFF);
        if (!n) return n.take_failure();
        if (byte)
            *static_cast<uint8_t *>(f.at) = static_cast<uint8_t>(*n);
        else
            *static_cast<uint32_t *>(f.at) = static_cast<uint32_t>(*n);
        return {};
    }
    case JsonField::Words:
        return words(f, v, p);
    case JsonField::Text: {
        Result<Scalar> s = scalar(v, p, name);
        if (!s) return s.take_failure();
        if (s->kind != Scalar::String)
            return refuse(p, s->at, std::string(name) + " must be a string");
        // Zero-terminated in the file.
        if (s->text.find('\0') != std::string_view::npos)
            return refuse(p, s->at,
                          std::string(name) + " holds a zero byte, which would end it in the file");
        *static_cast<char **>(f.at) = keep(std::string(s->text));
        return {};
    }
    case JsonField::TextSized: {
        // A zero byte is refused with the record's other texts, once the record is whole.
        Result<std::string_view> t = text(v, p, name);
        if (!t) return t.take_failure();
        *f.length = static_cast<uint32_t>(t->size());
        *static_cast<char **>(f.at) = keep(std::string(*t));
        return {};
    }
    }
    return {};
}

Status ManifestMapper::words(const JsonField &f, const bj::value &v, const Place &p) const {
    const std::string name(f.name);
    const std::string must_hold = name + " must hold " + count_words(f.count) + " numbers";
    if (!v.is_array()) return not_container(v, p, name, name + " must be an array");
    const bj::array &a = v.get_array();
    for (uint64_t j = 0; j < a.size(); ++j) {
        const Place at{&p, {}, true, j};
        const bj::value &e = a[j];
        if (const char *what = foreign_kind(e)) return refuse(at, EventKind::Value, what);
        if (e.is_object()) return refuse(at, EventKind::Value, "an object is not an element here");
        if (e.is_array()) return refuse(at, EventKind::Value, "an array is not an element here");
        if (j >= f.count) return refuse(at, EventKind::Value, must_hold);
        Result<uint64_t> n = number(e, at, "the element", 0xFFFFFFFF);
        if (!n) return n.take_failure();
        static_cast<uint32_t *>(f.at)[j] = static_cast<uint32_t>(*n);
    }
    if (a.size() != f.count) {
        // Named at its last element, as a reading that meets the array's end stands there.
        std::string pointer = pointer_of(p);
        if (!a.empty()) json_pointer_append(pointer, a.size() - 1);
        return refuse(p, EventKind::End, must_hold, pointer);
    }
    return {};
}

template <class Extra>
Status ManifestMapper::members(const bj::object &o, const Place &p, const MemberList &list,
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
Status ManifestMapper::objects(const bj::value &v, const Place &p, std::string_view name,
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

// A tree, node by node in document order, with a stack of the nodes whose members are still
// being read (so that no depth exhausts the call stack). A node is whole, numbered and put in
// its place once its object ends: nodes are numbered in post-order.
Result<bundle_TypeInfo> ManifestMapper::tree(const bj::value &v, const Place &p,
                                             std::string_view name) {
    if (!v.is_object()) return not_container(v, p, name, std::string(name) + " must be an object");
    enum { Children };
    struct Open {
        const bj::object *object;
        Place place;
        uint64_t member = 0;
        const bj::array *children = nullptr; // while its elements are being read
        Place children_place{};
        uint64_t child = 0;
        uint32_t seen = 0;
        bundle_TypeInfo node{};
        std::vector<bundle_TypeInfo> kids{};
    };
    std::deque<Open> open; // a deque, so that the places that others point to stay put
    if (Status w = whole(v.get_object(), p); !w) return w.take_failure();
    open.push_back({&v.get_object(), p});
    for (;;) {
        Open &top = open.back();
        if (top.children != nullptr) {
            if (top.child < top.children->size()) {
                const bj::value &c = (*top.children)[top.child];
                const Place at{&top.children_place, {}, true, top.child++};
                if (!c.is_object()) return not_object_element(c, at);
                if (Status w = whole(c.get_object(), at); !w) return w.take_failure();
                open.push_back({&c.get_object(), at});
                continue;
            }
            top.children = nullptr;
            ++top.member;
            continue;
        }
        MemberList list;
        list.add_fields(top.node);
        list.add("children", Children);
        if (top.member < top.object->size()) {
            const bj::key_value_pair &kv = top.object->begin()[top.member];
            const MemberList::Member *member = list.find(key_of(kv));
            if (member == nullptr) return unknown_member(*top.object, top.place, top.member);
            top.seen |= uint32_t{1} << (member - list.members);
            const Place at{&top.place, key_of(kv), false, top.member};
            if (member->field >= 0) {
                Status s = field(list.fields.fields[member->field], kv.value(), at);
                if (!s) return s.take_failure();
                ++top.member;
            } else if (!kv.value().is_array()) {
                return not_container(kv.value(), at, "children", "children must be an array");
            } else {
                top.children = &kv.value().get_array();
                top.children_place = at;
                top.child = 0;
            }
            continue;
        }
        for (size_t k = 0; k < list.size; ++k)
            if (((top.seen >> k) & 1) == 0)
                return refuse(top.place, EventKind::End,
                              "member \"" + std::string(list.members[k].name) + "\" missing");
        bundle_TypeInfo n = top.node;
        if (std::memchr(n.type_name, 0, n.type_name_len) != nullptr ||
            std::memchr(n.identifier, 0, n.identifier_len) != nullptr)
            return refuse(top.place, EventKind::End,
                          "a type_name or identifier holds a zero byte, which would end it in the "
                          "file");
        n.num_sub_elem = static_cast<uint32_t>(top.kids.size());
        n.children = nullptr;
        if (n.num_sub_elem != 0) {
            m_.node_arrays.push_back(std::make_unique<bundle_TypeInfo[]>(n.num_sub_elem));
            std::copy(top.kids.begin(), top.kids.end(), m_.node_arrays.back().get());
            n.children = m_.node_arrays.back().get();
        }
        n.serial = m_.num_nodes++;
        open.pop_back();
        if (open.empty()) return n;
        open.back().kids.push_back(n);
    }
}

Status ManifestMapper::table(const bj::object &o, const Place &p) {
    enum { Types };
    MemberList list;
    list.add_fields(m_.table);
    list.add("types", Types);
    uint32_t seen = 0;
    return members(o, p, list, seen, [&](int, const bj::value &v, const Place &at) -> Status {
        return objects(v, at, "types", "types must be an array",
                       [&](const bj::object &type, const Place &tp) -> Status {
                           enum { Tree };
                           bundle_AssetInfo &info = m_.types.emplace_back();
                           MemberList l;
                           l.add_fields(info);
                           l.add("tree", Tree);
                           uint32_t s = 0;
                           return members(type, tp, l, s,
                                          [&](int, const bj::value &tv, const Place &at) -> Status {
                                              Result<bundle_TypeInfo> root = tree(tv, at, "tree");
                                              if (!root) return root.take_failure();
                                              m_.types.back().child = *root;
                                              return {};
                                          });
                       });
    });
}

Status ManifestMapper::entry(const bj::object &o, const Place &p) {
    entry_ = {};
    EntrySource &src = m_.sources.emplace_back();
    const MemberList &list = entry_list_;
    uint32_t seen = 0;
    Status s = members(o, p, list, seen, [&](int extra, const bj::value &v, const Place &at) {
        switch (static_cast<EntryMember>(extra)) {
        case Document:
        case Saved:
        case Bytes: {
            Result<std::string_view> t = text(v, at, at.key);
            if (!t) return Status(t.take_failure());
            (extra == Bytes ? src.bytes : src.file) = *t;
            return Status();
        }
        case Hash: {
            Result<Scalar> sc = scalar(v, at, "hash");
            if (!sc) return Status(sc.take_failure());
            if (sc->kind != Scalar::String)
                return Status(refuse(at, sc->at, "hash must be a string"));
            if (!read_hash(sc->text, src.hash))
                return Status(refuse(at, sc->at, "hash must be sixteen hexadecimal digits"));
            return Status();
        }
        case Patches:
            return objects(v, at, "patches", "patches must be an array",
                           [&](const bj::object &patch, const Place &pp) -> Status {
                               enum { At, Base64 };
                               BytePatch &bp = src.patches.emplace_back();
                               MemberList l;
                               l.add("at", At);
                               l.add("base64", Base64);
                               uint32_t ps = 0;
                               return members(
                                   patch, pp, l, ps,
                                   [&](int member, const bj::value &pv, const Place &pa) -> Status {
                                       if (member == At) {
                                           Result<uint64_t> n = number(pv, pa, "at", UINT64_MAX);
                                           if (!n) return n.take_failure();
                                           bp.at = *n;
                                           return {};
                                       }
                                       Result<Scalar> b = scalar(pv, pa, "base64");
                                       if (!b) return b.take_failure();
                                       if (b->kind != Scalar::String)
                                           return refuse(pa, b->at, "base64 must be a string");
                                       if (!base64_decode(b->text, bp.bytes) || bp.bytes.empty())
                                           return refuse(pa, b->at,
                                                         "base64 is not base64 of at least one "
                                                         "byte");
                                       return {};
                                   });
                           });
        default: {
            Result<uint64_t> n = number(v, at, "tree", INT64_MAX);
            if (!n) return Status(n.take_failure());
            src.borrowed = static_cast<int64_t>(*n);
            return Status();
        }
        }
    });
    if (!s) return s;
    const bool document = list.given(seen, Document);
    const int served = document + list.given(seen, Saved) + list.given(seen, Bytes);
    if (served != 1)
        return refuse(p, EventKind::End,
                      "an entry needs exactly one of \"document\", \"saved\" and \"bytes\"");
    if (document != list.given(seen, Hash))
        return refuse(p, EventKind::End, "\"hash\" goes with \"document\", and only with it");
    if (!document && (list.given(seen, Patches) || list.given(seen, Tree)))
        return refuse(p, EventKind::End, "\"patches\" and \"tree\" go only with \"document\"");
    m_.entries.push_back(entry_);
    src.kind = document                  ? EntrySource::Document
               : list.given(seen, Saved) ? EntrySource::Saved
                                         : EntrySource::Bytes;
    return {};
}

Status ManifestMapper::lent_tree(const bj::object &o, const Place &p) {
    enum { Source, Tree };
    bundle_AssetInfo &info = m_.lent_entries.emplace_back();
    LentTree &lent = m_.lent.emplace_back();
    lent.info = &info;
    MemberList list;
    list.add("source", Source);
    list.add_fields(info);
    list.add("tree", Tree);
    uint32_t seen = 0;
    return members(o, p, list, seen, [&](int extra, const bj::value &v, const Place &at) -> Status {
        if (extra == Source) {
            Result<std::string_view> t = text(v, at, "source");
            if (!t) return t.take_failure();
            lent.source = keep(std::string(*t));
            return {};
        }
        Result<bundle_TypeInfo> root = tree(v, at, "tree");
        if (!root) return root.take_failure();
        info.child = *root;
        return {};
    });
}

Status ManifestMapper::raw_run(const bj::object &o, const Place &p) {
    enum { At, Zeros, Base64 };
    RawRun &r = m_.raw.emplace_back();
    MemberList list;
    list.add("at", At);
    list.add("zeros", Zeros, false);
    list.add("base64", Base64, false);
    uint32_t seen = 0;
    Status s = members(o, p, list, seen, [&](int extra, const bj::value &v, const Place &at) {
        if (extra != Base64) {
            Result<uint64_t> n = number(v, at, at.key, UINT64_MAX);
            if (!n) return Status(n.take_failure());
            (extra == At ? r.at : r.zeros) = *n;
            if (extra == Zeros && r.zeros == 0)
                return Status(refuse(at, EventKind::Value, "zeros must be at least 1"));
            return Status();
        }
        Result<Scalar> b = scalar(v, at, "base64");
        if (!b) return Status(b.take_failure());
        if (b->kind != Scalar::String) return Status(refuse(at, b->at, "base64 must be a string"));
        if (!base64_decode(b->text, r.bytes) || r.bytes.empty())
            return Status(refuse(at, b->at, "base64 is not base64 of at least one byte"));
        return Status();
    });
    if (!s) return s;
    const bool zeros = list.given(seen, Zeros), bytes = list.given(seen, Base64);
    if (zeros && bytes)
        return refuse(p, EventKind::End, "a raw run needs exactly one of \"zeros\" and \"base64\"");
    if (!zeros && !bytes)
        return refuse(p, EventKind::End, "a raw run needs \"zeros\" or \"base64\"");
    return {};
}

Status ManifestMapper::sizes(const bj::object &o, const Place &p) {
    MemberList list;
    for (int f = 0; f < kSizeFields; ++f)
        list.add(kSizeFieldNames[f], f, false);
    uint32_t seen = 0;
    return members(o, p, list, seen, [&](int f, const bj::value &v, const Place &at) -> Status {
        Result<std::string_view> name = text(v, at, kSizeFieldNames[f]);
        if (!name) return name.take_failure();
        for (int r = 1; r < static_cast<int>(std::size(kSizeRelationNames)); ++r) {
            if (*name == kSizeRelationNames[r]) {
                m_.sizes[f] = static_cast<SizeRelation>(r);
                return {};
            }
        }
        return refuse(at, EventKind::Value,
                      "\"" + std::string(*name) + "\" is not a size relation");
    });
}

Status ManifestMapper::document(const bj::value &root) {
    const Place top{};
    if (!root.is_object()) {
        const char *what = foreign_kind(root);
        return refuse(top, EventKind::Value, what ? what : "the manifest must be an object");
    }
    enum {
        Version,
        Bundle,
        Length,
        KeepGoing,
        Header,
        AssetBundle,
        Info,
        Sizes,
        FormatTable,
        Index,
        Borrowed,
        Raw
    };
    MemberList list;
    list.add("manifest", Version);
    list.add("bundle", Bundle);
    list.add("length", Length);
    list.add("keep_going", KeepGoing);
    list.add("header", Header);
    list.add("asset_bundle", AssetBundle);
    list.add("asset_bundle_info", Info);
    list.add("sizes", Sizes);
    list.add("format_table", FormatTable);
    list.add("index", Index);
    list.add("borrowed_trees", Borrowed, false);
    list.add("raw", Raw);
    uint32_t seen = 0;
    // A record's members through its description.
    auto record = [&](auto &rec, const bj::value &v, const Place &at) -> Status {
        MemberList l;
        l.add_fields(rec);
        uint32_t s = 0;
        return members(v.get_object(), at, l, s,
                       [](int, const bj::value &, const Place &) { return Status(); });
    };
    return members(
        root.get_object(), top, list, seen,
        [&](int member, const bj::value &v, const Place &at) -> Status {
            const std::string must = std::string(at.key) + " must be an object or array";
            switch (member) {
            case Version: {
                Result<uint64_t> n = number(v, at, "manifest", 0xFFFFFFFF);
                if (!n) return n.take_failure();
                m_.version = static_cast<uint32_t>(*n);
                return {};
            }
            case Bundle: {
                Result<std::string_view> t = text(v, at, "bundle");
                if (!t) return t.take_failure();
                m_.bundle_name = *t;
                return {};
            }
            case Length: {
                Result<uint64_t> n = number(v, at, "length", UINT64_MAX);
                if (!n) return n.take_failure();
                m_.length = *n;
                return {};
            }
            case KeepGoing: {
                Result<Scalar> s = scalar(v, at, "keep_going");
                if (!s) return s.take_failure();
                if (s->kind != Scalar::Bool)
                    return refuse(at, s->at, "keep_going must be true or false");
                m_.keep_going = s->number != 0;
                return {};
            }
            case Header:
            case AssetBundle:
            case Info:
            case Sizes:
            case FormatTable:
                if (!v.is_object()) return not_container(v, at, at.key, must);
                if (member == Header) return record(m_.header, v, at);
                if (member == AssetBundle) return record(m_.bundle, v, at);
                if (member == Info) return record(m_.info, v, at);
                if (member == Sizes) return sizes(v.get_object(), at);
                return table(v.get_object(), at);
            case Index:
                return objects(v, at, at.key, must,
                               [&](const bj::object &o, const Place &ep) { return entry(o, ep); });
            case Borrowed:
                return objects(v, at, at.key, must, [&](const bj::object &o, const Place &bp) {
                    return lent_tree(o, bp);
                });
            default:
                return objects(v, at, at.key, must, [&](const bj::object &o, const Place &rp) {
                    return raw_run(o, rp);
                });
            }
        });
}

} // namespace

Result<Manifest> manifest_read(int dirfd, const std::string &shown) {
    auto failed = [&](const std::string &why) {
        return failure_err(-1, 0, "%s: %s\n", shown.c_str(), why.c_str());
    };
    const int fd = openat(dirfd, kManifestName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    JsonFileInput input(fd);
    const JsonValueRead read = json_read_value(input);
    switch (read.read.outcome) {
    case JsonReadResult::Unreadable:
        return failed(std::strerror(read.read.error));
    case JsonReadResult::Malformed:
    case JsonReadResult::Refused: // the builder refuses nothing
        return failed(read.read.message);
    case JsonReadResult::Whole:
        break;
    }
    Manifest m;
    Status mapped = ManifestMapper(dirfd, shown, m, read.object_members).document(read.value);
    if (!mapped) return mapped.take_failure();
    if (m.version != kManifestVersion)
        return failed("manifest version " + std::to_string(m.version) + " is not " +
                      std::to_string(kManifestVersion));
    m.table.num_entries = static_cast<uint32_t>(m.types.size());
    m.table.children = m.types.data();
    m.table.num_nodes = m.num_nodes;
    return m;
}
