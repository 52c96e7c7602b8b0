// The mapping of a JSON value onto records, and its refusals.
#include "rebuild/json_mapping.h"

#include "bundle/record_fields.h"
#include "dump/node_plans.h"
#include "io/json_input.h"

#include <cstring>
#include <fcntl.h>

namespace json_mapping {

namespace {

// Climbs the parent links up to the root, which has no parent and adds no step, then turns the
// list round so that it reads from the root down. Element 2 of the array in the root's first
// member gives {0, 2}; the root itself gives an empty path.
std::vector<uint64_t> ordinals_of(const Place &p) {
    std::vector<uint64_t> path;
    for (const Place *at = &p; at->parent != nullptr; at = at->parent)
        path.push_back(at->ordinal);
    return {path.rbegin(), path.rend()};
}

// Counts in words for refusals only; from 13 on the text is just "many".
const char *count_words(uint32_t n) {
    static const char *const kWords[] = {"zero", "one",    "two",   "three", "four",
                                         "five", "six",    "seven", "eight", "nine",
                                         "ten",  "eleven", "twelve"};
    return n < std::size(kWords) ? kWords[n] : "many";
}

} // namespace

// Null means that the kind is not refused here, and the caller goes on to its own checks. The test
// is on the parsed kind, not the amount: 1.0 is refused although it is whole, while a signed 5
// passes.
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

// Writes the path from the root down, array elements by position and members by key. The root
// gives an empty pointer, which refuse_event() shows as "/".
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

// The pointer and the line come from different places. The pointer names the member before the
// unknown one, or the object itself when the unknown one is first; the line is that of the unknown
// key. With "x" known and "y" not, {"x":1,"y":2} at /a is refused at /a/x, on the line of "y".
Failure JsonMapper::unknown_member(const bj::object &o, const Place &p, uint64_t ordinal) const {
    std::string pointer = pointer_of(p);
    if (ordinal > 0) json_pointer_append(pointer, key_of(o.begin()[ordinal - 1]));
    JsonEventPlace at{ordinals_of(p), EventKind::Key};
    at.path.push_back(ordinal);
    return refuse_event(at, pointer,
                        "unknown member \"" + std::string(key_of(o.begin()[ordinal])) + "\"");
}

// The line is found from p and kind, and a given pointer changes only the place that the message
// names. words() needs this for an array that ends too early.
Failure JsonMapper::refuse(const Place &p, EventKind kind, const std::string &what,
                           std::optional<std::string> pointer) const {
    return refuse_event({ordinals_of(p), kind}, pointer ? *pointer : pointer_of(p), what);
}

// The parsed values carry no line numbers, so the file is opened again and read up to the event to
// find its line. That cost falls on refusals only.
Failure JsonMapper::refuse_event(const JsonEventPlace &at, const std::string &pointer,
                                 const std::string &what) const {
    JsonFileInput again(openat(dirfd_, file_, O_RDONLY | O_CLOEXEC));
    const uint64_t line = json_line_of(again, at);
    return failure_err(-1, 0, "%s: line %llu, at %s: %s\n", shown_.c_str(),
                       static_cast<unsigned long long>(line),
                       pointer.empty() ? "/" : pointer.c_str(), what.c_str());
}

// A parsed object keeps one member for each name, so a size other than the count recorded for it
// means a repeated name. The counts are matched by order alone: call this once for each object, in
// the order in which they were recorded, or every later object is compared with another's count.
Status JsonMapper::whole(const bj::object &o, const Place &p) const {
    if (o.size() == object_members_[objects_met_++]) return {};
    JsonFileInput again(openat(dirfd_, file_, O_RDONLY | O_CLOEXEC));
    const JsonRepeatedMember r = json_repeated_member(again, ordinals_of(p));
    std::string pointer = pointer_of(p);
    json_pointer_append(pointer, r.before);
    return failure_err(-1, 0, "%s: line %llu, at %s: member \"%s\" given twice\n", shown_.c_str(),
                       static_cast<unsigned long long>(r.line), pointer.c_str(), r.name.c_str());
}

Result<Scalar> JsonMapper::scalar(const bj::value &v, const Place &p, std::string_view name) const {
    if (const char *what = foreign_kind(v)) return refuse(p, EventKind::Value, what);
    Scalar s;
    switch (v.kind()) {
    case bj::kind::bool_:
        s.kind = Scalar::Bool;
        s.number = v.get_bool();
        return s;
    case bj::kind::int64:
        // The cast keeps the value, since foreign_kind() has already refused negative numbers.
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
        // Elsewhere an object may stand for a string, in its base64 form.
        if (p.element) return refuse(p, EventKind::Value, "an object is not an element here");
        return base64_string(v.get_object(), p);
    default:
        return refuse(p, EventKind::Value, "not a value");
    }
}

// The object form of a string, {"base64": "..."}. The result's text refers to decoded_, which the
// next such object overwrites, so a caller has to copy or use it before mapping another value.
Result<Scalar> JsonMapper::base64_string(const bj::object &o, const Place &p) const {
    Scalar s;
    s.kind = Scalar::String;
    // Later refusals of this string, such as a wrong length, are placed at the object's end and
    // not at its start.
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
    // Reached by an empty object, for which the loop never runs.
    if (!given) return refuse(p, EventKind::End, "member \"base64\" missing");
    s.text = decoded_;
    return s;
}

// The limit max is itself allowed: with 0xFF, 255 is taken and 256 is refused as out of range.
Result<uint64_t> JsonMapper::number(const bj::value &v, const Place &p, std::string_view name,
                                    uint64_t max) const {
    // The common case first, as the general one would take it.
    if (v.is_uint64() && v.get_uint64() <= max) return v.get_uint64();
    Result<Scalar> s = scalar(v, p, name);
    if (!s) return s.take_failure();
    // Turns away true, false and strings, the base64 form included.
    if (s->kind != Scalar::Number) return refuse(p, s->at, std::string(name) + " must be a number");
    if (s->number > max)
        return refuse(p, s->at,
                      std::to_string(s->number) + " is out of range for " + std::string(name));
    return s->number;
}

Result<Scalar> JsonMapper::string_of(const bj::value &v, const Place &p,
                                     std::string_view name) const {
    Result<Scalar> s = scalar(v, p, name);
    // A failure from scalar() skips this test and is passed on with its own message.
    if (s && s->kind != Scalar::String)
        return refuse(p, s->at, std::string(name) + " must be a string");
    return s;
}

// The view refers to v's own characters or, for the base64 form, to decoded_, and holds no longer
// than they do.
Result<std::string_view> JsonMapper::text(const bj::value &v, const Place &p,
                                          std::string_view name) const {
    if (v.is_string()) return std::string_view(v.get_string().data(), v.get_string().size());
    Result<Scalar> s = string_of(v, p, name);
    if (!s) return s.take_failure();
    return s->text;
}

// Here the string's content is itself base64, and a result of no bytes is refused too.
Status JsonMapper::base64_bytes(const bj::value &v, const Place &p, std::string &bytes) const {
    Result<Scalar> s = string_of(v, p, "base64");
    if (!s) return s.take_failure();
    if (!base64_decode(s->text, bytes) || bytes.empty())
        return refuse(p, s->at, "base64 is not base64 of at least one byte");
    return {};
}

Failure JsonMapper::not_container(const bj::value &v, const Place &p, std::string_view name,
                                  const std::string &must) const {
    // Run for its refusals: null, a negative number or a malformed base64 object gets its own
    // message, and only a value that is sound as a scalar is refused with must.
    Result<Scalar> s = scalar(v, p, name);
    if (!s) return s.take_failure();
    return refuse(p, s->at, must);
}

// For an element that should have been an object. Pass no object here: whatever is neither string
// nor boolean at the end is called a number.
Failure JsonMapper::not_object_element(const bj::value &v, const Place &p) const {
    if (const char *what = foreign_kind(v)) return refuse(p, EventKind::Value, what);
    if (v.is_array()) return refuse(p, EventKind::Value, "an array is not an element here");
    return refuse(p, EventKind::Value,
                  std::string("a ") +
                      (v.is_string() ? "string"
                       : v.is_bool() ? "true or false"
                                     : "number") +
                      " is not an element here");
}

// The field's kind decides what f.at points to: raw bytes, a uint8_t, one or more uint32_t, or a
// char pointer. Apart from Words, which stores element by element, nothing is stored until the
// value has passed its checks.
Status JsonMapper::field(const JsonField &f, const bj::value &v, const Place &p) {
    const std::string_view name = f.name;
    switch (f.kind) {
    case JsonField::Bytes: {
        Result<Scalar> s = string_of(v, p, name);
        if (!s) return s.take_failure();
        // The length must match exactly, as the copy below takes f.count bytes whatever the text
        // holds. It is counted after decoding: "QUJDRA==" in base64 form is four bytes.
        if (s->text.size() != f.count)
            return refuse(p, s->at,
                          std::string(name) + " must be " + count_words(f.count) + " bytes");
        std::memcpy(f.at, s->text.data(), f.count);
        return {};
    }
    case JsonField::Byte:
    case JsonField::Word: {
        const bool byte = f.kind == JsonField::Byte;
        // The limit matches the width of the target, so the narrowing casts below lose nothing.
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
        // string_of() and not text(), because the refusal of a zero byte needs the event in s->at.
        Result<Scalar> s = string_of(v, p, name);
        if (!s) return s.take_failure();
        // Zero-terminated in the file.
        if (s->text.find('\0') != std::string_view::npos)
            return refuse(p, s->at,
                          std::string(name) + " holds a zero byte, which would end it in the file");
        *static_cast<char **>(f.at) = keep(std::string(s->text));
        return {};
    }
    // The length is stored beside the pointer, so a zero byte inside does not shorten the text at
    // this point.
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

// An array of exactly f.count numbers. For a count of four, [1,2,3,4,5] is refused at element 4
// and [1,2] at the array's end, with the pointer at element 1. Elements before a refusal have
// already been stored.
Status JsonMapper::words(const JsonField &f, const bj::value &v, const Place &p) const {
    const std::string name(f.name);
    const std::string must_hold = name + " must hold " + count_words(f.count) + " numbers";
    if (!v.is_array()) return not_container(v, p, name, name + " must be an array");
    const bj::array &a = v.get_array();
    for (uint64_t j = 0; j < a.size(); ++j) {
        const Place at{&p, {}, true, j};
        const bj::value &e = a[j];
        // The element's kind is judged before the count, so a surplus null is refused as null and
        // not as one element too many.
        if (const char *what = foreign_kind(e)) return refuse(at, EventKind::Value, what);
        if (e.is_object()) return refuse(at, EventKind::Value, "an object is not an element here");
        if (e.is_array()) return refuse(at, EventKind::Value, "an array is not an element here");
        // Also keeps the store below within the f.count words of the target.
        if (j >= f.count) return refuse(at, EventKind::Value, must_hold);
        Result<uint64_t> n = number(e, at, "the element", 0xFFFFFFFF);
        if (!n) return n.take_failure();
        static_cast<uint32_t *>(f.at)[j] = static_cast<uint32_t>(*n);
    }
    if (a.size() != f.count) {
        // Named at its last element, as a reading that meets the array's end stands there.
        std::string pointer = pointer_of(p);
        // An empty array has no last element and is named by its own pointer.
        if (!a.empty()) json_pointer_append(pointer, a.size() - 1);
        return refuse(p, EventKind::End, must_hold, pointer);
    }
    return {};
}

} // namespace json_mapping
