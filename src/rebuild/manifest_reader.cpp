// The manifest read back: parsed whole into a JSON value, then mapped (json_mapping.h) member by
// member, in document order, onto the records (through their descriptions), the trees, the index
// and the raw runs. The first refusal met in document order ends the reading.
#include "rebuild/manifest_reader.h"

#include "bundle/record_fields.h"
#include "io/json_input.h"
#include "io/json_value.h"
#include "rebuild/json_mapping.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>

namespace {

using namespace json_mapping;

// The hash of a document: sixteen hexadecimal digits, as strtoull reads them (with whatever it
// takes before them: spaces, a "0x"). `hex` is followed by a zero byte.
bool read_hash(std::string_view hex, uint64_t &hash) {
    // The length test comes first because both ways of reading below depend on it. Sixteen digits
    // of four bits each fill the 64 bits of `hash` exactly, so the shifts lose nothing and no
    // overflow test is needed.
    if (hex.size() != 16) return false;
    uint64_t v = 0;
    for (const char c : hex) {
        // The digit's value, or -1 for any other character. For "00000000000000ff" the fourteen
        // zeros leave v at 0, the first f makes it 15, and the second makes it 15 * 16 + 15 = 255.
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) {
            // Not the writer's form: strtoull decides, as it always has.
            char *end = nullptr;
            // strtoull relies on the zero byte after the text to stop. "0x00000000000001" gets
            // here at its x and gives 1.
            hash = std::strtoull(hex.data(), &end, 16);
            // All sixteen characters must have been used: a trailing space or a zero byte inside
            // stops strtoull early, and the text is refused. A leading sign is ruled out
            // separately because strtoull would accept it, and would negate the value for a minus.
            // `hash` has been written even when the answer is false, so a caller must not use it
            // then.
            return end == hex.data() + 16 && hex[0] != '-' && hex[0] != '+';
        }
        v = v << 4 | static_cast<uint64_t>(d);
    }
    hash = v;
    return true;
}

// Maps one document into the Manifest it is given. The methods append to the manifest's containers
// as they meet objects, before those objects have been checked in full, so after a refusal the
// manifest holds partial records and is to be dropped, as both callers at the end of the file do.
// The base is private: callers see just the two document methods.
class ManifestMapper : JsonMapper {
  public:
    // The mapper holds references to the manifest, to `shown` and to the members counted in
    // `read`, so all three must outlive it.
    ManifestMapper(int dirfd, const std::string &shown, Manifest &m, const JsonValueRead &read)
        : JsonMapper(dirfd, kManifestName, shown, read, m.strings), m_(m) {
        // The list's fields refer to `entry_` itself, so a copied or moved mapper would still
        // write to the old one. The description's fields and the ten names added below share the
        // sixteen places of a MemberList, and nothing checks that limit when a name is added.
        entry_list_.add_fields(entry_);
        // These ten are optional to the list because which of them must be present depends on the
        // others. entry() decides that once all members have been read.
        entry_list_.add("document", Document, false);
        entry_list_.add("saved", Saved, false);
        entry_list_.add("bytes", Bytes, false);
        entry_list_.add("hash", Hash, false);
        entry_list_.add("patches", Patches, false);
        entry_list_.add("tree", Tree, false);
        entry_list_.add("path_id", PathId, false);
        entry_list_.add("file", File, false);
        entry_list_.add("picture", Picture, false);
        entry_list_.add("text", Text, false);
    }
    Status document(const bj::value &root);
    // A container's manifest: its members into `c`, the compressed form and raw runs through the
    // bundle manifest's own readers.
    Status container_document(const bj::value &root, ContainerManifest &c);

  private:
    // Both kinds of document write here; for a container's, `compressed` and `raw` are filled here
    // and moved out afterwards.
    Manifest &m_;
    // An index entry's members, mapped onto `entry_` and then kept: the list is made once.
    enum EntryMember { Document, Saved, Bytes, Hash, Patches, Tree, PathId, File, Picture, Text };
    // Reused for each entry of the index: cleared in place, filled through `entry_list_`, then
    // copied into the manifest.
    bundle_AssetIndexEntry entry_{};
    MemberList entry_list_;

    Result<bundle_TypeInfo> tree(const bj::value &v, const Place &p, std::string_view name);
    Status table(const bj::object &o, const Place &p);
    Status entry(const bj::object &o, const Place &p);
    Status patch(const bj::object &o, const Place &p, EntrySource &src);
    template <class R>
    Status exported(const bj::value &v, const Place &p, std::string_view name, R &record);
    Status lent_tree(const bj::object &o, const Place &p);
    Status raw_run(const bj::object &o, const Place &p);
    Status sizes(const bj::object &o, const Place &p);
    Status compressed(const bj::object &o, const Place &p);
};

// A tree, node by node in document order, with a stack of the nodes whose members are still
// being read (so that no depth exhausts the call stack). A node is whole, numbered and put in
// its place once its object ends: nodes are numbered in post-order.
Result<bundle_TypeInfo> ManifestMapper::tree(const bj::value &v, const Place &p,
                                             std::string_view name) {
    // The name is used twice over, as the member's name and to open the message, so a caller with
    // another name gets a fitting refusal.
    if (!v.is_object()) return not_container(v, p, name, std::string(name) + " must be an object");
    enum { Children };
    // The state of one node between turns of the loop. `member` is the next member to read and
    // `child` the next element of "children"; `kids` collects the finished children until the
    // node's own end, when their number is known.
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
    // Places are linked by address: a child's place points to `children_place` of its parent's
    // Open, which in turn points to `place` there. Adding or removing at the end of a deque leaves
    // the other elements where they are; a vector would move them as it grew and leave those links
    // dangling.
    std::deque<Open> open; // a deque, so that the places that others point to stay put
    // The loop does not use members(), so it must make this call itself for each node, just as the
    // node's object is met. That keeps the objects in the order of their beginnings, which whole()
    // relies on.
    if (Status w = whole(v.get_object(), p); !w) return w.take_failure();
    open.push_back({&v.get_object(), p});
    // Each turn does one step for the innermost open node: start its next child, leave its
    // "children" array, take one member, or finish the node.
    for (;;) {
        Open &top = open.back();
        if (top.children != nullptr) {
            if (top.child < top.children->size()) {
                const bj::value &c = (*top.children)[top.child];
                // The index is advanced while the place is made, before the child is opened, so
                // that the parent goes on with the following element when the child has been
                // finished.
                const Place at{&top.children_place, {}, true, top.child++};
                if (!c.is_object()) return not_object_element(c, at);
                if (Status w = whole(c.get_object(), at); !w) return w.take_failure();
                // `top` still refers to the parent after this, so the turn ends here and the next
                // one picks up the child from the back of the deque.
                open.push_back({&c.get_object(), at});
                continue;
            }
            // The array is used up, and only now does the parent move past its "children" member.
            // Members that follow it in the document are read after all the descendants, which
            // keeps refusals in document order.
            top.children = nullptr;
            ++top.member;
            continue;
        }
        // Made anew each turn because its fields refer to the node of the current `top`, and that
        // changes whenever a child is opened or finished.
        MemberList list;
        list.add_fields(top.node);
        list.add("children", Children);
        if (top.member < top.object->size()) {
            const bj::key_value_pair &kv = top.object->begin()[top.member];
            const MemberList::Member *member = list.find(key_of(kv));
            if (member == nullptr) return unknown_member(*top.object, top.place, top.member);
            // A member's bit is its position in the list, not in the object, so the members may
            // come in any order. Names that repeat were already refused by whole().
            top.seen |= uint32_t{1} << (member - list.members);
            const Place at{&top.place, key_of(kv), false, top.member};
            if (member->field >= 0) {
                Status s = field(list.fields.fields[member->field], kv.value(), at);
                if (!s) return s.take_failure();
                ++top.member;
            } else if (!kv.value().is_array()) {
                return not_container(kv.value(), at, "children", "children must be an array");
            } else {
                // `member` stays on "children" while the array is read; the place is copied into
                // the Open because `at` ends with this turn and the children's places need
                // something lasting to point to.
                top.children = &kv.value().get_array();
                top.children_place = at;
                top.child = 0;
            }
            continue;
        }
        // Every member of a node is required, "children" too: a leaf has to give an empty array.
        // With bits 0 and 2 set in a list of three, the member at 1 is the one named.
        for (size_t k = 0; k < list.size; ++k)
            if (((top.seen >> k) & 1) == 0)
                return refuse(top.place, EventKind::End,
                              "member \"" + std::string(list.members[k].name) + "\" missing");
        // A copy, since `top` goes away with pop_back() below while the node lives on in its
        // parent's `kids` or as the result. The names are searched over their stated lengths
        // because a JSON string may carry a zero byte, as an escape or through base64.
        bundle_TypeInfo n = top.node;
        if (std::memchr(n.type_name, 0, n.type_name_len) != nullptr ||
            std::memchr(n.identifier, 0, n.identifier_len) != nullptr)
            return refuse(top.place, EventKind::End,
                          "a type_name or identifier holds a zero byte, which would end it in the "
                          "file");
        // The count comes from the elements actually read. A leaf gets a null `children` and no
        // array of its own.
        n.num_sub_elem = static_cast<uint32_t>(top.kids.size());
        n.children = nullptr;
        if (n.num_sub_elem != 0) {
            // The array belongs to the manifest and is allocated by itself, so its address holds
            // however many more are added to `node_arrays`. `kids` could not serve, as it ends
            // with the Open.
            m_.node_arrays.push_back(std::make_unique<bundle_TypeInfo[]>(n.num_sub_elem));
            std::copy(top.kids.begin(), top.kids.end(), m_.node_arrays.back().get());
            n.children = m_.node_arrays.back().get();
        }
        // The counter belongs to the manifest and goes on from one tree to the next. For a root
        // with the children A and B, where B has the child C, the order of finishing is A, C, B,
        // root, so a first tree starting at 0 gives them 0, 1, 2 and 3.
        n.serial = m_.num_nodes++;
        open.pop_back();
        // With nothing left open the finished node is the root. Otherwise it joins its parent,
        // whose Open is now at the back, and siblings stay in document order.
        if (open.empty()) return n;
        open.back().kids.push_back(n);
    }
}

// Reads the table's own fields into the manifest and appends one record to `types` for each
// element of "types". The table's links to those records are not set here, since `types` may still
// move while it grows; manifest_read() sets them.
Status ManifestMapper::table(const bj::object &o, const Place &p) {
    enum { Types };
    MemberList list;
    list.add_fields(m_.table);
    list.add("types", Types);
    uint32_t seen = 0;
    // The number passed to the callback is ignored because "types" is the one member here that is
    // not a described field; the same holds for "tree" in each type.
    return members(o, p, list, seen, [&](int, const bj::value &v, const Place &at) -> Status {
        return objects(v, at, "types", "types must be an array",
                       [&](const bj::object &type, const Place &tp) -> Status {
                           enum { Tree };
                           // The list below refers to this record's fields, which holds as long as
                           // nothing else is appended to `types` before the record is complete.
                           // tree() appends to `node_arrays` and not to `types`, so it may run in
                           // between.
                           bundle_AssetInfo &info = m_.types.emplace_back();
                           MemberList l;
                           l.add_fields(info);
                           l.add("tree", Tree);
                           uint32_t s = 0;
                           return members(type, tp, l, s,
                                          [&](int, const bj::value &tv, const Place &at) -> Status {
                                              Result<bundle_TypeInfo> root = tree(tv, at, "tree");
                                              if (!root) return root.take_failure();
                                              // The root is stored by value inside the type's
                                              // record; the nodes beneath it are in the manifest's
                                              // `node_arrays`.
                                              m_.types.back().child = *root;
                                              return {};
                                          });
                       });
    });
}

// Reads one element of "index" in two stages: members are taken in whatever order they come, each
// checked by itself, and then the combination is judged from the bits in `seen`. A success adds
// one element to `sources` and one to `entries`, so the two stay matched by index.
Status ManifestMapper::entry(const bj::object &o, const Place &p) {
    // Assigned in place and not replaced by a new object, because `entry_list_` refers to its
    // fields. Without the reset, values of the previous entry could carry over.
    entry_ = {};
    EntrySource &src = m_.sources.emplace_back();
    const MemberList &list = entry_list_;
    uint32_t seen = 0;
    Status s = members(o, p, list, seen, [&](int extra, const bj::value &v, const Place &at) {
        switch (static_cast<EntryMember>(extra)) {
        // What joins references to the entry, for readers of the manifest: derived from the ID
        // and the document, and not read back beyond their kind.
        case PathId:
            // Tested directly because number() refuses negative values and a path_id may be
            // negative: -5 passes here, while 1.5 or a string does not.
            if (!v.is_int64() && !v.is_uint64())
                return Status(refuse(at, EventKind::Value, "path_id must be an integer"));
            return Status();
        case File: {
            // Read for its refusal alone: a value that is not a string ends the reading, and the
            // text itself is dropped.
            Result<std::string_view> t = text(v, at, at.key);
            if (!t) return Status(t.take_failure());
            return Status();
        }
        case Document:
        case Saved:
        // "document" and "saved" share `src.file`. Should both be given, the later one overwrites
        // the earlier, which does no harm because the count of sources below refuses such an
        // entry.
        case Bytes: {
            Result<std::string_view> t = text(v, at, at.key);
            if (!t) return Status(t.take_failure());
            (extra == Bytes ? src.bytes : src.file) = *t;
            return Status();
        }
        case Hash: {
            // string_of() and not text(), because the Scalar also tells at which event the string
            // was complete. For a string given as base64 that is the end of its object, and the
            // refusal has to name that line.
            Result<Scalar> sc = string_of(v, at, "hash");
            if (!sc) return Status(sc.take_failure());
            if (!read_hash(sc->text, src.hash))
                return Status(refuse(at, sc->at, "hash must be sixteen hexadecimal digits"));
            return Status();
        }
        case Patches:
            // The patches are appended to this entry's source in document order; an empty array is
            // accepted and adds none.
            return objects(v, at, "patches", "patches must be an array",
                           [&](const bj::object &o, const Place &pp) { return patch(o, pp, src); });
        case Picture:
            // emplace() makes the record before its members are read, so that exported() can write
            // straight into it. This runs at most once per entry, as repeated names are refused
            // beforehand.
            return exported(v, at, "picture", src.picture.emplace());
        case Text:
            return exported(v, at, "text", src.text.emplace());
        // Only Tree is left. In an entry "tree" is a number and not an object as it is in a type;
        // the limit of INT64_MAX keeps the signed cast from turning it negative.
        default: {
            Result<uint64_t> n = number(v, at, "tree", INT64_MAX);
            if (!n) return Status(n.take_failure());
            src.borrowed = static_cast<int64_t>(*n);
            return Status();
        }
        }
    });
    if (!s) return s;
    // The checks from here on need the whole object, since a member may come before the one it
    // depends on. They are therefore reported at the object's end.
    const bool document = list.given(seen, Document);
    // Three truth values added up: an entry with "document" and "bytes" gives 2 and one with none
    // of the three gives 0, and both are refused.
    const int served = document + list.given(seen, Saved) + list.given(seen, Bytes);
    if (served != 1)
        return refuse(p, EventKind::End,
                      "an entry needs exactly one of \"document\", \"saved\" and \"bytes\"");
    // Unequal in two cases, a document without its hash and a hash without a document; one
    // comparison covers both.
    if (document != list.given(seen, Hash))
        return refuse(p, EventKind::End, "\"hash\" goes with \"document\", and only with it");
    if (!document && (list.given(seen, Patches) || list.given(seen, Tree)))
        return refuse(p, EventKind::End, "\"patches\" and \"tree\" go only with \"document\"");
    if (!document && (list.given(seen, Picture) || list.given(seen, Text)))
        return refuse(p, EventKind::End, "\"picture\" and \"text\" go only with \"document\"");
    if (list.given(seen, Picture) && list.given(seen, Text))
        return refuse(p, EventKind::End, "an entry has a \"picture\" or a \"text\", not both");
    // Kept only after every check has passed. The copy takes the values out of `entry_`, which the
    // next entry clears.
    m_.entries.push_back(entry_);
    // Exactly one of the three was given, so once the first two are ruled out it must be "bytes".
    src.kind = document                  ? EntrySource::Document
               : list.given(seen, Saved) ? EntrySource::Saved
                                         : EntrySource::Bytes;
    return {};
}

// Appends one patch to the entry's source. Both members are required, and base64_bytes() refuses
// an empty run, so a patch that is read without refusal replaces at least one byte.
Status ManifestMapper::patch(const bj::object &o, const Place &p, EntrySource &src) {
    enum { At, Base64 };
    BytePatch &bp = src.patches.emplace_back();
    MemberList list;
    list.add("at", At);
    list.add("base64", Base64);
    uint32_t seen = 0;
    return members(o, p, list, seen,
                   [&](int member, const bj::value &v, const Place &at) -> Status {
                       if (member == Base64) return base64_bytes(v, at, bp.bytes);
                       Result<uint64_t> n = number(v, at, "at", UINT64_MAX);
                       // The full 64-bit range is allowed for the position; whether it lies within
                       // the document is not looked at here.
                       if (!n) return n.take_failure();
                       bp.at = *n;
                       return {};
                   });
}

// The members of an exported file's record (manifest.h), listed by its description: each is
// taken by its number in the list.
struct ExportedFields {
    // Number32 and Number64 differ in the width of the variable behind `at`, which decides both
    // the limit and the cast used in exported().
    enum Kind : uint8_t { File, Hash, Number32, Number64 };
    struct Field {
        std::string_view name;
        Kind kind;
        // Points into the record being described, so the record must stay in place while its
        // members are read. The type is lost here and recovered from `kind`.
        void *at;
    };
    Field fields[MemberList::kMax];
    size_t size = 0;

    // A record's describe() calls these, once per member. The overload chosen for number() follows
    // the type of the record's own variable, so `kind` and the pointer agree without the
    // description stating a width. Nothing checks the bound of `fields`: a record may have at most
    // kMax members.
    void file(std::string_view n, std::string &s) { fields[size++] = {n, File, &s}; }
    void hash(std::string_view n, uint64_t &h) { fields[size++] = {n, Hash, &h}; }
    void number(std::string_view n, uint32_t &v) { fields[size++] = {n, Number32, &v}; }
    void number(std::string_view n, uint64_t &v) { fields[size++] = {n, Number64, &v}; }
};

template <class R>
Status ManifestMapper::exported(const bj::value &v, const Place &p, std::string_view name,
                                R &record) {
    if (!v.is_object()) return not_container(v, p, name, std::string(name) + " must be an object");
    // The record's description fills `io`, and each position there becomes the member's number in
    // the list. That one number then leads the callback from a name in the document to the
    // variable to write. All of a record's members are required.
    ExportedFields io;
    describe(io, record);
    MemberList list;
    for (size_t k = 0; k < io.size; ++k)
        list.add(io.fields[k].name, static_cast<int>(k));
    uint32_t seen = 0;
    return members(
        v.get_object(), p, list, seen, [&](int k, const bj::value &mv, const Place &at) -> Status {
            const ExportedFields::Field &f = io.fields[k];
            switch (f.kind) {
            case ExportedFields::File: {
                // The text may lie in the mapper's scratch, which the next scalar overwrites, so
                // it is copied into the record's string at once.
                Result<std::string_view> t = text(mv, at, f.name);
                if (!t) return t.take_failure();
                *static_cast<std::string *>(f.at) = *t;
                return {};
            }
            case ExportedFields::Hash: {
                Result<Scalar> sc = string_of(mv, at, f.name);
                if (!sc) return sc.take_failure();
                if (!read_hash(sc->text, *static_cast<uint64_t *>(f.at)))
                    return refuse(at, sc->at,
                                  std::string(f.name) + " must be sixteen hexadecimal digits");
                return {};
            }
            case ExportedFields::Number32: {
                // The limit is what makes the narrowing below exact: 4294967296 is refused and not
                // stored as 0.
                Result<uint64_t> n = number(mv, at, f.name, UINT32_MAX);
                if (!n) return n.take_failure();
                *static_cast<uint32_t *>(f.at) = static_cast<uint32_t>(*n);
                return {};
            }
            case ExportedFields::Number64: {
                Result<uint64_t> n = number(mv, at, f.name, UINT64_MAX);
                if (!n) return n.take_failure();
                *static_cast<uint64_t *>(f.at) = *n;
                return {};
            }
            }
            return {};
        });
}

// Reads a tree together with the type record it belongs to, like an element of "types" but with a
// "source" as well, and kept apart in `lent_entries` and `lent`, which grow together.
Status ManifestMapper::lent_tree(const bj::object &o, const Place &p) {
    enum { Source, Tree };
    bundle_AssetInfo &info = m_.lent_entries.emplace_back();
    LentTree &lent = m_.lent.emplace_back();
    // An address inside `lent_entries` is kept in `lent`, so that container must leave its earlier
    // elements in place as more are added. Changing its type, or removing elements from it, would
    // break these links.
    lent.info = &info;
    MemberList list;
    // Added ahead of the described fields, so that "source" is the first to be named when several
    // members are missing.
    list.add("source", Source);
    list.add_fields(info);
    list.add("tree", Tree);
    uint32_t seen = 0;
    return members(o, p, list, seen, [&](int extra, const bj::value &v, const Place &at) -> Status {
        if (extra == Source) {
            Result<std::string_view> t = text(v, at, "source");
            if (!t) return t.take_failure();
            // The record holds a pointer, while the text lies in the JSON value or in scratch, and
            // both are gone before the manifest is used. keep() moves a copy into the manifest's
            // strings.
            lent.source = keep(std::string(*t));
            return {};
        }
        Result<bundle_TypeInfo> root = tree(v, at, "tree");
        if (!root) return root.take_failure();
        info.child = *root;
        return {};
    });
}

// Reads a stretch of bytes given either literally or as a count of zeros. Both documents use it,
// and it appends to `raw` in document order without comparing one run with another.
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
            // Zero is refused here and an empty "base64" by base64_bytes(), so neither form can
            // describe a run of no bytes.
            if (extra == Zeros && r.zeros == 0)
                return Status(refuse(at, EventKind::Value, "zeros must be at least 1"));
            return Status();
        }
        return base64_bytes(v, at, r.bytes);
    });
    if (!s) return s;
    // Both forms are optional to the list, so "exactly one" has to be checked here. Having both
    // and having neither are told apart to give each its own message.
    const bool zeros = list.given(seen, Zeros), bytes = list.given(seen, Base64);
    if (zeros && bytes)
        return refuse(p, EventKind::End, "a raw run needs exactly one of \"zeros\" and \"base64\"");
    if (!zeros && !bytes)
        return refuse(p, EventKind::End, "a raw run needs \"zeros\" or \"base64\"");
    return {};
}

// Creates the manifest's `compressed` record and fills it. Callers run it only when the member is
// present, so an empty optional afterwards means that the document had no such member.
Status ManifestMapper::compressed(const bj::object &o, const Place &p) {
    enum { Properties, Dictionary, SizeInStream, Levels };
    CompressedForm &form = m_.compressed.emplace();
    MemberList list;
    list.add("properties", Properties);
    list.add("dictionary_size", Dictionary);
    list.add("size_in_stream", SizeInStream);
    list.add("levels", Levels);
    uint32_t seen = 0;
    Status s = members(o, p, list, seen, [&](int extra, const bj::value &v, const Place &at) {
        switch (extra) {
        case Properties: {
            // The limit comes to 224, which fits in the eight bits it is stored in.
            Result<uint64_t> n = number(v, at, "properties", 9 * 5 * 5 - 1);
            if (!n) return Status(n.take_failure());
            form.properties = static_cast<uint8_t>(*n);
            return Status();
        }
        case Dictionary: {
            Result<uint64_t> n = number(v, at, "dictionary_size", UINT32_MAX);
            if (!n) return Status(n.take_failure());
            form.dictionary_size = static_cast<uint32_t>(*n);
            return Status();
        }
        case SizeInStream: {
            // Taken as a plain scalar because number() and text() would not accept true or false.
            // The kind is then checked here, since scalar() lets numbers and strings through as
            // well; a Bool has its value in `number`.
            Result<Scalar> b = scalar(v, at, "size_in_stream");
            if (!b) return Status(b.take_failure());
            if (b->kind != Scalar::Bool)
                return Status(refuse(at, b->at, "size_in_stream must be true or false"));
            form.size_in_stream = b->number != 0;
            return Status();
        }
        default:
            return objects(
                v, at, at.key, "levels must be an array of objects",
                [&](const bj::object &lo, const Place &lp) -> Status {
                    enum { CompressedEnd, UncompressedEnd };
                    // The reference is good until the next level is appended, and that happens
                    // only after this one's members have all been read.
                    CompressedLevel &level = form.levels.emplace_back();
                    MemberList l;
                    l.add("compressed_end", CompressedEnd);
                    l.add("uncompressed_end", UncompressedEnd);
                    uint32_t ls = 0;
                    return members(
                        lo, lp, l, ls, [&](int e, const bj::value &lv, const Place &la) -> Status {
                            Result<uint64_t> n = number(lv, la, la.key, UINT32_MAX);
                            if (!n) return n.take_failure();
                            (e == CompressedEnd ? level.compressed_end : level.uncompressed_end) =
                                static_cast<uint32_t>(*n);
                            return {};
                        });
                });
        }
    });
    if (!s) return s;
    // An empty array goes through objects() without a single call, so "levels": [] is caught only
    // here. A missing member was refused earlier by members().
    if (form.levels.empty())
        return refuse(p, EventKind::End, "levels must hold at least one level");
    return {};
}

// Reads names of relations, one for each size field. A field's index in kSizeFieldNames is also
// its number in the list and its index in `m_.sizes`, so the table of names and that array must
// keep the same order.
Status ManifestMapper::sizes(const bj::object &o, const Place &p) {
    MemberList list;
    // Each is optional: a field that the document leaves out keeps the value that the manifest
    // started with.
    for (int f = 0; f < kSizeFields; ++f)
        list.add(kSizeFieldNames[f], f, false);
    uint32_t seen = 0;
    return members(o, p, list, seen, [&](int f, const bj::value &v, const Place &at) -> Status {
        Result<std::string_view> name = text(v, at, kSizeFieldNames[f]);
        if (!name) return name.take_failure();
        // The search starts at 1, so the relation numbered 0 cannot be written by name: a document
        // that spells it is refused like an unknown one. The position of the name becomes the
        // enum's value, which ties the order of kSizeRelationNames to that of SizeRelation.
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

// Maps the root of a bundle's manifest. Members may come in any order, since none of the readers
// called here needs what another has read; the links between parts are made by manifest_read()
// afterwards.
Status ManifestMapper::document(const bj::value &root) {
    const Place top{};
    if (!root.is_object()) {
        // A root of a kind that no value may have gets that more general message; any other that
        // is not an object is told what the manifest must be.
        const char *what = foreign_kind(root);
        return refuse(top, EventKind::Value, what ? what : "the manifest must be an object");
    }
    // Numbers for the callback below. Raw is 12, and the list has places for sixteen members, so
    // there is little room for more.
    enum {
        Version,
        Bundle,
        Length,
        KeepGoing,
        Compressed,
        Header,
        AssetBundle,
        Info,
        Sizes,
        FormatTable,
        Index,
        Borrowed,
        Raw
    };
    // The order of these calls decides which missing member is named first. "compressed" and
    // "borrowed_trees" may be left out.
    MemberList list;
    list.add("manifest", Version);
    list.add("bundle", Bundle);
    list.add("length", Length);
    list.add("keep_going", KeepGoing);
    list.add("compressed", Compressed, false);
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
                // Only stored here. manifest_read() compares it after the mapping, so a document
                // of another version that also has a malformed member is refused for the member.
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
                // As for size_in_stream, the kind is tested here because scalar() accepts more
                // than true and false.
                Result<Scalar> s = scalar(v, at, "keep_going");
                if (!s) return s.take_failure();
                if (s->kind != Scalar::Bool)
                    return refuse(at, s->at, "keep_going must be true or false");
                m_.keep_going = s->number != 0;
                return {};
            }
            case Compressed:
                if (!v.is_object()) return not_container(v, at, at.key, must);
                return compressed(v.get_object(), at);
            case Header:
            case AssetBundle:
            case Info:
            case Sizes:
            case FormatTable:
                // One test for the five members that must be objects, before any of the readers
                // below takes the value as one.
                if (!v.is_object()) return not_container(v, at, at.key, must);
                if (member == Header) return record(m_.header, v, at);
                if (member == AssetBundle) return record(m_.bundle, v, at);
                if (member == Info) return record(m_.info, v, at);
                if (member == Sizes) return sizes(v.get_object(), at);
                return table(v.get_object(), at);
            case Index:
                // Each element goes through entry(), so `entries` and `sources` end up in the
                // order of the index.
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

// The simpler counterpart of document(). What is particular to a container goes to `c`, while
// compressed() and raw_run() write to the mapper's manifest, from which the caller has to move the
// results.
Status ManifestMapper::container_document(const bj::value &root, ContainerManifest &c) {
    const Place top{};
    if (!root.is_object()) return refuse(top, EventKind::Value, "the manifest must be an object");
    // Numbers of this document's own members; they have no relation to the equally named ones in
    // document().
    enum { Version, Bundle, Length, Compressed, HeaderSize, Files, Raw };
    MemberList list;
    list.add("container", Version);
    list.add("bundle", Bundle);
    list.add("length", Length);
    list.add("compressed", Compressed, false);
    list.add("header_size", HeaderSize);
    list.add("files", Files);
    list.add("raw", Raw);
    uint32_t seen = 0;
    return members(
        root.get_object(), top, list, seen,
        [&](int member, const bj::value &v, const Place &at) -> Status {
            const std::string must = std::string(at.key) + " must be an object or array";
            switch (member) {
            case Version: {
                Result<uint64_t> n = number(v, at, "container", 0xFFFFFFFF);
                if (!n) return n.take_failure();
                // Compared as soon as it is met, unlike the version in document(). With
                // "container" first, another version is refused before the members after it are
                // looked at.
                if (*n != kContainerManifestVersion)
                    return refuse(at, EventKind::Value,
                                  "container version " + std::to_string(*n) + " is not " +
                                      std::to_string(kContainerManifestVersion));
                return {};
            }
            case Bundle: {
                Result<std::string_view> t = text(v, at, "bundle");
                if (!t) return t.take_failure();
                c.bundle_name = *t;
                return {};
            }
            case Length:
            case HeaderSize: {
                Result<uint64_t> n =
                    number(v, at, at.key, member == Length ? UINT32_MAX : UINT32_MAX);
                if (!n) return n.take_failure();
                if (member == Length)
                    c.length = *n;
                else
                    c.header_size = static_cast<uint32_t>(*n);
                return {};
            }
            case Compressed:
                if (!v.is_object()) return not_container(v, at, at.key, must);
                return compressed(v.get_object(), at);
            case Files:
                return objects(
                    v, at, at.key, must, [&](const bj::object &o, const Place &fp) -> Status {
                        enum { Name, Offset, Size, Directory, Saved };
                        // Filled in place; the next file is appended only once this one has been
                        // read and checked.
                        ContainerManifestFile &f = c.files.emplace_back();
                        MemberList l;
                        l.add("name", Name);
                        l.add("offset", Offset);
                        l.add("size", Size);
                        l.add("directory", Directory, false);
                        l.add("saved", Saved, false);
                        uint32_t s = 0;
                        Status read =
                            members(o, fp, l, s,
                                    [&](int e, const bj::value &fv, const Place &fa) -> Status {
                                        // The two numeric members are dealt with first, so
                                        // everything below is a string: "name", "directory" or
                                        // "saved".
                                        if (e == Offset || e == Size) {
                                            Result<uint64_t> n = number(fv, fa, fa.key, UINT32_MAX);
                                            if (!n) return n.take_failure();
                                            (e == Offset ? f.offset : f.size) =
                                                static_cast<uint32_t>(*n);
                                            return {};
                                        }
                                        Result<std::string_view> t = text(fv, fa, fa.key);
                                        if (!t) return t.take_failure();
                                        if (e == Name) {
                                            f.name = *t;
                                            return {};
                                        }
                                        // "directory" and "saved" both give `f.entry`, and the
                                        // flag records which of them it was.
                                        f.entry = *t;
                                        f.directory = e == Directory;
                                        // The value has to be a single component of a path:
                                        // "part0" passes, while "", ".", ".." and "a/b" are
                                        // refused. "name" is not held to this rule, as it is
                                        // stored separately above.
                                        if (f.entry.empty() || f.entry == "." || f.entry == ".." ||
                                            f.entry.find('/') != std::string::npos)
                                            return refuse(fa, EventKind::Value,
                                                          std::string(fa.key) +
                                                              " must name an entry of the "
                                                              "directory");
                                        return {};
                                    });
                        if (!read) return read;
                        // Equal when both are given and when neither is, and both cases are
                        // refused. This has to wait for the end of the object, like the similar
                        // checks in entry().
                        if (l.given(s, Directory) == l.given(s, Saved))
                            return refuse(
                                fp, EventKind::End,
                                "a file needs exactly one of \"directory\" and \"saved\"");
                        return Status();
                    });
            default:
                return objects(v, at, at.key, must, [&](const bj::object &o, const Place &rp) {
                    return raw_run(o, rp);
                });
            }
        });
}

} // namespace

namespace {

// The manifest of the directory `dirfd` read whole into a JSON value; messages call it `shown`.
Result<std::unique_ptr<JsonValueRead>> read_manifest_value(int dirfd, const std::string &shown) {
    // Failures to open, read or parse share this form, with the document's name in front; refusals
    // by the mapper have their own, with a place.
    auto failed = [&](const std::string &why) {
        return failure_err(-1, 0, "%s: %s\n", shown.c_str(), why.c_str());
    };
    const int fd = openat(dirfd, kManifestName, O_RDONLY | O_CLOEXEC);
    // errno is turned into text at once, before another call can change it.
    if (fd < 0) return failed(std::strerror(errno));
    JsonFileInput input(fd);
    // Kept on the heap, so the value stays at one address while the pointer is handed to the
    // caller; the mapper refers to parts of it.
    auto read = std::make_unique<JsonValueRead>(json_read_value(input));
    // Only Whole leads on to the mapping. An unreadable file is reported through its error number,
    // a malformed one through the parser's message.
    switch (read->read.outcome) {
    case JsonReadResult::Unreadable:
        return failed(std::strerror(read->read.error));
    case JsonReadResult::Malformed:
    case JsonReadResult::Refused: // the builder refuses nothing
        return failed(read->read.message);
    case JsonReadResult::Whole:
        break;
    }
    return read;
}

} // namespace

// Reads the file, maps it, then gathers the result from two places. `m` is a temporary holder for
// the parts that the shared readers write and ends with this function, so nothing in `c` may point
// into it; a reader that uses keep() or tree() could not be added to container_document() without
// changing that.
Result<ContainerManifest> container_manifest_read(int dirfd, const std::string &shown) {
    Result<std::unique_ptr<JsonValueRead>> read = read_manifest_value(dirfd, shown);
    if (!read) return read.take_failure();
    Manifest m;
    ContainerManifest c;
    // The mapper lives for this one expression, and `read` outlives it, as its references require.
    Status mapped = ManifestMapper(dirfd, shown, m, **read).container_document((*read)->value, c);
    if (!mapped) return mapped.take_failure();
    // Moved only after success. `compressed` stays empty when the document did not give that
    // member.
    c.compressed = std::move(m.compressed);
    c.raw = std::move(m.raw);
    return c;
}

// Reads and maps the file, checks the version and then completes the table with what can be known
// only once everything has been read.
Result<Manifest> manifest_read(int dirfd, const std::string &shown) {
    auto failed = [&](const std::string &why) {
        return failure_err(-1, 0, "%s: %s\n", shown.c_str(), why.c_str());
    };
    Result<std::unique_ptr<JsonValueRead>> value = read_manifest_value(dirfd, shown);
    if (!value) return value.take_failure();
    const JsonValueRead &read = **value;
    Manifest m;
    Status mapped = ManifestMapper(dirfd, shown, m, read).document(read.value);
    if (!mapped) return mapped.take_failure();
    if (m.version != kManifestVersion)
        return failed("manifest version " + std::to_string(m.version) + " is not " +
                      std::to_string(kManifestVersion));
    // The count follows the elements read from "types", and the pointer is taken now that no more
    // will be appended: an earlier one could be left dangling when the storage grew.
    m.table.num_entries = static_cast<uint32_t>(m.types.size());
    m.table.children = m.types.data();
    // The counter that numbered the nodes in tree() is also their total, since it goes up by one
    // for each finished node.
    m.table.num_nodes = m.num_nodes;
    return m;
}
