// The document encoder: JSON events checked against the type tree and encoded as they come.
#include "rebuild/document_encoder.h"

#include "dump/json_writer.h"
#include "io/json_event_queue.h"
#include "io/json_events.h"
#include "io/json_input.h"
#include "rebuild/file_names.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The range of an integer type's values.
struct IntRange {
    // The lower bound is signed and the upper one unsigned, so one pair holds both the lowest
    // SInt64 and the highest UInt64. integer_bits compares each bound with a value of the same
    // signedness, so no comparison mixes the two.
    int64_t min;
    uint64_t max;
};

IntRange range_of(ValueType t) {
    switch (t) {
    case ValueType::SInt8:
        return {INT8_MIN, INT8_MAX};
    case ValueType::SInt16:
        return {INT16_MIN, INT16_MAX};
    case ValueType::SInt32:
        return {INT32_MIN, INT32_MAX};
    case ValueType::SInt64:
        return {INT64_MIN, INT64_MAX};
    case ValueType::UInt8:
        return {0, UINT8_MAX};
    case ValueType::UInt16:
        return {0, UINT16_MAX};
    case ValueType::UInt32:
        return {0, UINT32_MAX};
    // UInt64 comes here, as does any type without a case above: the full unsigned 64-bit range,
    // with no negative value allowed.
    default:
        return {0, UINT64_MAX};
    }
}

// A text in quotation marks, for messages.
std::string quoted(std::string_view text) {
    std::string q(1, '"');
    q.append(text);
    q += '"';
    return q;
}

// Keeps the low bytes that the type occupies. For SInt16, -2 arrives as 0xFFFFFFFFFFFFFFFE, the
// mask is (1 << 16) - 1 = 0xFFFF, and 0xFFFE remains. A width of 8 is passed through, since
// shifting a 64-bit value by 64 is undefined in C++.
uint64_t masked(uint64_t bits, ValueType t) {
    const unsigned width = value_width(t);
    return width == 8 ? bits : bits & ((uint64_t{1} << (8 * width)) - 1);
}

// Receives the JSON reader's events and walks the type tree in step with them. frames_ holds the
// open objects and arrays; a key moves the top frame to its next child, and a value is checked
// against that child's node and encoded at once. Each handler returns false to refuse the
// document, with the reason left in `error`, and the encoder isn't meant to go on after that,
// because frames_ may then be half updated.
class DocumentEncoder {
  public:
    DocumentEncoder(int dirfd, const bundle_TypeInfo &root, EncodeTables &tables, uint64_t start,
                    OutputImage *out, const DocumentEdits *edits)
        : dirfd_(dirfd), root_(&root), tables_(tables), edits_(edits) {
        sink_.out = out;
        enc_.start(&sink_, start);
        // This comes last because find_member_node reads root_, tables_ and edits_, which the
        // initializer list has set by now.
        if (edits_ != nullptr && !edits_->member.empty()) member_node_ = find_member_node();
    }
    std::string error;
    texture::TextureMembers texture; // the root's layout members met so far
    // Set by replace_member along with a failure, so that encode_document can name the two
    // conflicting files in place of a position in the document.
    bool both_edited = false;        // the document's member was edited as well as its file
    bool blob_used = false;          // the edits' blob was met
    // The edits name a member that the tree has, as a text or a list of bytes.
    bool member_found() const {
        // With no edits, or edits that name no member, there is nothing to find, and that counts
        // as found.
        return edits_ == nullptr || edits_->member.empty() || member_node_;
    }
    // True once the root's whole value has been completed; a second top-level value is then
    // refused by begin_value.
    bool complete() const { return root_done_; }
    uint64_t end() const { return enc_.pos; }
    uint64_t hash() const { return enc_.hash.digest(); }

    bool null() { return scalar(Scalar{Scalar::Null}); }
    bool boolean(bool v) {
        Scalar s{Scalar::Bool};
        s.u = v;
        return scalar(s);
    }
    // For numbers below zero: integer_bits checks this kind against the lower bound only. Numbers
    // from zero up belong in unsigned_integer, which is checked against the upper bound.
    bool integer(int64_t v) {
        Scalar s{Scalar::Negative};
        s.i = v;
        return scalar(s);
    }
    bool unsigned_integer(uint64_t v) {
        Scalar s{Scalar::Unsigned};
        s.u = v;
        return scalar(s);
    }
    // Carries the number's own characters, not a converted double, so that floating can parse them
    // straight into the target type. The view is used only until this call returns.
    bool number_float(std::string_view text) {
        Scalar s{Scalar::Float};
        s.text = text;
        return scalar(s);
    }
    bool string(std::string_view v) {
        Scalar s{Scalar::String};
        s.text = v;
        return scalar(s);
    }
    bool start_object();
    bool key(std::string_view k);
    bool end_object();
    bool start_array();
    bool end_array();

  private:
    // The kind tells which field holds the value: `u` for Bool and Unsigned, `i` for Negative,
    // `text` for Float and String, none for Null.
    struct Scalar {
        enum Kind { Null, Bool, Negative, Unsigned, Float, String } kind;
        uint64_t u = 0;
        int64_t i = 0;
        std::string_view text = {};
    };
    enum class Kind : uint8_t {
        AsChild,  // a structure written as its only child's value
        Struct,   // an object: the children as members
        List,     // an array: the elements
        Text64,   // a text as {"base64": ...}
        Blob,     // {"blob": name, "size": n}
        BlobName, // the blob's name as {"base64": ...}
        Ref       // {"m_FileID": n, "m_PathID": n}
    };
    // One open level of the document. `next` is raised by key() before the member's value arrives,
    // so while a value is being read its member is number next - 1, counting from zero.
    struct Frame {
        const bundle_TypeInfo *node;
        Kind kind;
        uint32_t next = 0;  // Struct: children begun; the others: members begun
        uint32_t count = 0; // List: elements begun
        // What open_count returned when the list began; end_array hands it to close_count with the
        // number of elements. It stays 0 for the member that the edits replace, whose count
        // replace_member opens itself.
        uint64_t count_at = 0;
    };

    int dirfd_;
    const bundle_TypeInfo *root_;
    EncodeTables &tables_;
    ImageSink sink_;
    AssetEncoder<ImageSink> enc_;
    // The open levels, outermost first. AsChild levels have no bracket of their own in the JSON,
    // so no end event closes them; complete() pops them.
    std::vector<Frame> frames_;
    bool root_done_ = false;
    // A blob name decoded from base64, kept from its string event until the closing brace, when
    // end_object passes it to blob().
    std::string blob_name_;
    const DocumentEdits *edits_;
    // The edits' member: its text (a string's char array) or its list of one-byte values.
    const bundle_TypeInfo *member_node_ = nullptr;
    StreamHash member_seen_; // the document's own bytes of a list member, as they come

    // The root's member that the edits name, when it is a text or a list of one-byte values.
    const bundle_TypeInfo *find_member_node() {
        for (uint32_t k = 0; k < root_->num_sub_elem; ++k) {
            const bundle_TypeInfo *n = &root_->children[k];
            if (!same_name({n->identifier, n->identifier_len}, edits_->member)) continue;
            // A structure written as its only child has no level of its own in the JSON, so the
            // array to be replaced is that child.
            if (plan(n).kind == NodeKind::Structure && json_writer::written_as_child(n))
                n = &n->children[0];
            // The shape is checked before children[1] is read below, since an array node with the
            // wrong children may not have one.
            if (plan(n).kind != NodeKind::Array || node_shape_failure(*n, NodeKind::Array))
                return nullptr;
            const NodePlan element = plan(&n->children[1]);
            return is_text(n) ||
                           (element.kind == NodeKind::Value && value_width(element.value) == 1)
                       ? n
                       : nullptr;
        }
        return nullptr;
    }
    // The member's value replaced by the file's bytes, unless the document's own value (of
    // `seen` hash) was edited too.
    bool replace_member(uint64_t seen) {
        if (seen != edits_->member_hash) {
            both_edited = true;
            return fail(edits_->member + " was edited, and so was its file " + edits_->member_file);
        }
        const std::string &bytes = edits_->member_bytes;
        // The count comes before the bytes in the output, so its place is opened first and filled
        // in once they are written.
        const uint64_t at = enc_.open_count();
        enc_.bytes(bytes.data(), bytes.size());
        enc_.close_count(at, static_cast<uint32_t>(bytes.size()));
        return true;
    }

    // Builds a node's JSON member name on first use and keeps it in the shared tables under the
    // node's serial. An empty entry means not built yet; a node with an empty identifier simply
    // keeps the empty string.
    const std::string &key_of(const bundle_TypeInfo *node) {
        std::string &k = tables_.keys[node->serial];
        if (k.empty() && node->identifier_len != 0) {
            k = json_writer::name_text({node->identifier, node->identifier_len});
        }
        return k;
    }
    NodePlan plan(const bundle_TypeInfo *node) { return plan_of(tables_.plans, node); }
    std::string type_of(const bundle_TypeInfo *node) const {
        return std::string(node->type_name, node->type_name_len);
    }

    // The JSON pointer of the value being read; with `inside_top` false, of the innermost object
    // or array itself.
    std::string path(bool inside_top = true) {
        std::string p;
        for (size_t i = 0; i < frames_.size(); ++i) {
            const Frame &f = frames_[i];
            // The innermost level's own part is left out, so the path names that object or array
            // and not the member last read in it.
            if (!inside_top && i + 1 == frames_.size()) break;
            switch (f.kind) {
            case Kind::AsChild:
                break;
            case Kind::Struct:
                if (f.next > 0) json_pointer_append(p, key_of(&f.node->children[f.next - 1]));
                break;
            case Kind::List:
                if (f.count > 0) json_pointer_append(p, f.count - 1);
                break;
            case Kind::Text64:
            case Kind::BlobName:
                if (f.next > 0) json_pointer_append(p, "base64");
                break;
            case Kind::Blob:
                if (f.next > 0) json_pointer_append(p, f.next == 1 ? "blob" : "size");
                break;
            case Kind::Ref:
                if (f.next > 0) json_pointer_append(p, f.next == 1 ? "m_FileID" : "m_PathID");
                break;
            }
        }
        // No part at all means the root value itself, shown as a slash.
        return p.empty() ? "/" : p;
    }
    // A member of the innermost structure that the document lacks: the message points at the
    // place where it belongs.
    bool fail_missing(const std::string &member, const std::string &what) {
        if (error.empty()) {
            std::string p = path(false);
            // The root's slash is dropped before the member is appended; otherwise the pointer
            // would begin with two slashes.
            if (p == "/") p.clear();
            json_pointer_append(p, member);
            error = p + ": " + what;
        }
        return false;
    }
    // Keeps only the first message, the one nearest the cause, and returns false so that a caller
    // can fail and return in one statement.
    bool fail(const std::string &what, bool inside_top = true) {
        if (error.empty()) {
            error = path(inside_top) + ": " + what;
        }
        return false;
    }

    // The node of the value that begins next in a structure (after its key) or a list.
    const bundle_TypeInfo *next_node(const Frame &top) const {
        return top.kind == Kind::List ? &top.node->children[1] : &top.node->children[top.next - 1];
    }
    // The node whose value begins now (its structures written as a child passed), or null after
    // a failure.
    const bundle_TypeInfo *begin_value();
    // After a node's whole value: its alignment, and that of the structures it stood for.
    void complete(const bundle_TypeInfo *node);
    bool shape_ok(const bundle_TypeInfo *node, NodeKind kind);
    bool is_text(const bundle_TypeInfo *node) const {
        const bundle_TypeInfo &e = node->children[1];
        return same_name({e.type_name, e.type_name_len}, "char");
    }
    bool scalar(const Scalar &s);
    // Notes a basic value of the root's that a texture's layout is worked out from.
    void note_root_member(const bundle_TypeInfo *node, ValueType type, uint64_t bits) {
        // The address test admits only direct children of the root, so a nested structure with a
        // member called m_Width doesn't overwrite the texture's own width.
        if (node < root_->children || node >= root_->children + root_->num_sub_elem) return;
        const std::string_view id(node->identifier, node->identifier_len);
        const int64_t v = signed_value(type, bits);
        if (id == "m_TextureFormat") texture.format_code = v;
        if (id == "m_Width") texture.width = v;
        if (id == "m_Height") texture.height = v;
        if (id == "m_MipMap") texture.mipmap = v;
        if (id == "m_ImageCount") texture.image_count = v;
        if (id == "m_CompleteImageSize") texture.complete_image_size = v;
    }
    // Widens the masked bits back to a signed number. The bits 0xFFFFFFFF give -1 for SInt32 but
    // 4294967295 for UInt32, which takes the default branch.
    static int64_t signed_value(ValueType type, uint64_t bits) {
        switch (type) {
        case ValueType::SInt8:
            return static_cast<int8_t>(bits);
        case ValueType::SInt16:
            return static_cast<int16_t>(bits);
        case ValueType::SInt32:
            return static_cast<int32_t>(bits);
        case ValueType::SInt64:
            return static_cast<int64_t>(bits);
        default:
            return static_cast<int64_t>(bits);
        }
    }
    bool basic(const bundle_TypeInfo *node, ValueType type, const Scalar &s);
    bool integer(const bundle_TypeInfo *node, ValueType type, const Scalar &s);
    // An integer's bits, checked against its type's range, or false after a failure.
    bool integer_bits(const bundle_TypeInfo *node, ValueType type, const Scalar &s, uint64_t &out);
    bool floating(const bundle_TypeInfo *node, ValueType type, const Scalar &s);
    // Writes a string's bytes with their count, or the edits' bytes when this is the edited
    // member. Both plain strings and decoded base64 come through here, so the hash is the same
    // whichever way the document spells the text. Alignment is left to the caller.
    bool text(const bundle_TypeInfo *node, std::string_view bytes) {
        if (node == member_node_ && member_node_ != nullptr) {
            StreamHash h;
            h.feed(bytes.data(), bytes.size());
            return replace_member(h.digest());
        }
        const uint64_t at = enc_.open_count();
        enc_.bytes(bytes.data(), bytes.size());
        enc_.close_count(at, static_cast<uint32_t>(bytes.size()));
        return true;
    }
    bool blob(const std::string &name);
    // Builds the message for a value of the wrong JSON form: `what` says what came, and the node's
    // plan says what was needed. Text arrays are told apart from other arrays because they are
    // written as strings.
    bool expected_object(const bundle_TypeInfo *node, const char *what) {
        return fail(std::string(what) + " where " + type_of(node) + " " +
                    (plan(node).kind == NodeKind::Array && !is_text(node) ? "needs an array"
                     : plan(node).kind == NodeKind::Value                 ? "needs a value"
                     : plan(node).kind == NodeKind::Array                 ? "needs a string"
                                                                          : "needs an object"));
    }
};

// Runs before a node's children are used, so that code after begin_value() can rely on the shape
// that the node's kind calls for.
bool DocumentEncoder::shape_ok(const bundle_TypeInfo *node, NodeKind kind) {
    if (kind == NodeKind::Unresolved || kind == NodeKind::Unknown)
        return fail("Unknown basic type " + type_of(node));
    if (const char *wrong = node_shape_failure(*node, kind)) return fail(wrong);
    return true;
}

// Moves to the node that the next JSON value stands for. Each structure written as its only child
// is passed through and left on frames_ as AsChild, so the node returned may lie several levels
// below the member that was named. The caller must then either push a frame for the node or finish
// it with complete().
const bundle_TypeInfo *DocumentEncoder::begin_value() {
    const bundle_TypeInfo *node;
    if (frames_.empty()) {
        if (root_done_) {
            fail("more than one value in the document");
            return nullptr;
        }
        node = root_;
    } else {
        Frame &top = frames_.back();
        // Counted before any check, so that a failure in the first element is reported at index 0
        // and not at the list.
        if (top.kind == Kind::List) ++top.count;
        node = next_node(top);
    }
    for (;;) {
        const NodePlan p = plan(node);
        if (!shape_ok(node, p.kind)) return nullptr;
        if (p.kind != NodeKind::Structure || !json_writer::written_as_child(node)) return node;
        frames_.push_back({node, Kind::AsChild});
        node = &node->children[0];
    }
}

// Aligns from the inside out: first the node itself, then each structure that it stood for, as if
// those had been closed one by one. It stops at the first level that has its own bracket in the
// JSON. A container's own frame must already be popped, or the AsChild frames below it would not
// be reached.
void DocumentEncoder::complete(const bundle_TypeInfo *node) {
    enc_.align(node);
    while (!frames_.empty() && frames_.back().kind == Kind::AsChild) {
        enc_.align(frames_.back().node);
        frames_.pop_back();
    }
    if (frames_.empty()) root_done_ = true;
}

bool DocumentEncoder::integer(const bundle_TypeInfo *node, ValueType type, const Scalar &s) {
    uint64_t bits = 0;
    if (!integer_bits(node, type, s, bits)) return false;
    enc_.value(type, bits);
    note_root_member(node, type, bits);
    return true;
}

// Checks the number against the type and gives its bits cut to the type's width, without writing
// them; integer() encodes the result, while a replaced list only hashes it. For UInt8, 300 is
// refused as above 255 and -1 as below 0; for SInt8, -1 gives 0xFF.
bool DocumentEncoder::integer_bits(const bundle_TypeInfo *node, ValueType type, const Scalar &s,
                                   uint64_t &out) {
    const IntRange r = range_of(type);
    uint64_t bits;
    switch (s.kind) {
    case Scalar::Unsigned:
        if (s.u > r.max) return fail(std::to_string(s.u) + " is out of range for " + type_of(node));
        bits = s.u;
        break;
    case Scalar::Negative:
        if (s.i < r.min) return fail(std::to_string(s.i) + " is out of range for " + type_of(node));
        bits = static_cast<uint64_t>(s.i);
        break;
    case Scalar::Float:
        // A whole number too large for 64 bits arrives here too.
        if (s.text.find_first_of(".eE") == std::string_view::npos)
            return fail(std::string(s.text) + " is out of range for " + type_of(node));
        return fail(std::string(s.text) + " is not an integer, as " + type_of(node) + " needs");
    default:
        return fail(type_of(node) + " needs a number");
    }
    out = masked(bits, type);
    return true;
}

bool DocumentEncoder::floating(const bundle_TypeInfo *node, ValueType type, const Scalar &s) {
    const bool single = type == ValueType::Float;
    uint64_t bits = 0;
    // Takes the value in both widths, so that each case converts from its source straight to the
    // stored type. Going from a 64-bit integer to float by way of double could round twice.
    auto store = [&](double d, float f) {
        bits = single ? std::bit_cast<uint32_t>(f) : std::bit_cast<uint64_t>(d);
    };
    switch (s.kind) {
    case Scalar::Unsigned:
        store(static_cast<double>(s.u), static_cast<float>(s.u));
        break;
    case Scalar::Negative:
        store(static_cast<double>(s.i), static_cast<float>(s.i));
        break;
    case Scalar::Float: {
        // The number's own text, read straight into the type: exact, with no double rounding.
        const char *b = s.text.data();
        const char *e = b + s.text.size();
        std::from_chars_result res;
        if (single) {
            float f = 0;
            res = std::from_chars(b, e, f);
            bits = std::bit_cast<uint32_t>(f);
        } else {
            double d = 0;
            res = std::from_chars(b, e, d);
            bits = std::bit_cast<uint64_t>(d);
        }
        // The whole text must be used up and the value must fit: 1e400 is refused for a double,
        // and 1e39 for a float, rather than being stored as infinity.
        if (res.ec != std::errc() || res.ptr != e)
            return fail(std::string(s.text) + " is out of range for " + type_of(node));
        break;
    }
    case Scalar::String: {
        const std::string_view t = s.text;
        const double inf = std::numeric_limits<double>::infinity();
        // JSON numbers can't express these three values, so they come as strings. Only these exact
        // spellings are taken.
        if (t == "nan")
            store(std::numeric_limits<double>::quiet_NaN(),
                  std::numeric_limits<float>::quiet_NaN());
        else if (t == "inf")
            store(inf, static_cast<float>(inf));
        else if (t == "-inf")
            store(-inf, static_cast<float>(-inf));
        else
            return fail(quoted(t) + " is not a number; " + type_of(node) +
                        " takes a number, \"nan\", \"inf\" or \"-inf\"");
        break;
    }
    default:
        return fail(type_of(node) + " needs a number");
    }
    enc_.value(type, bits);
    return true;
}

// Encodes one value without alignment, which both callers in scalar() add afterwards. The JSON
// form must match the type: 1 is no Bool, and a number is no Char.
bool DocumentEncoder::basic(const bundle_TypeInfo *node, ValueType type, const Scalar &s) {
    switch (type) {
    case ValueType::Bool:
        if (s.kind != Scalar::Bool) return fail(type_of(node) + " needs true or false");
        enc_.value(type, s.u);
        note_root_member(node, type, s.u);
        return true;
    case ValueType::Char: {
        // One character, U+0000 to U+00FF: the byte of the same number.
        if (s.kind != Scalar::String) return fail(type_of(node) + " needs a one-character string");
        const auto *c = reinterpret_cast<const unsigned char *>(s.text.data());
        uint64_t byte;
        // The string arrives as UTF-8. Below U+0080 it is one byte, taken as it is. U+0080 to
        // U+00FF take two bytes led by C2 or C3: for U+00E9, C3 A9 gives (3 << 6) | 0x29 = 0xE9.
        // An empty string or a longer one matches neither test.
        if (s.text.size() == 1 && c[0] < 0x80)
            byte = c[0];
        else if (s.text.size() == 2 && (c[0] == 0xC2 || c[0] == 0xC3))
            byte = (c[0] & 0x1Fu) << 6 | (c[1] & 0x3Fu);
        else
            return fail(quoted(s.text) + " is not one character from U+0000 to U+00FF, as " +
                        type_of(node) + " needs");
        enc_.value(type, byte);
        return true;
    }
    case ValueType::Float:
    case ValueType::Double:
        return floating(node, type, s);
    default:
        return integer(node, type, s);
    }
}

// Writes a blob's count and then its bytes, from the edits or from the named file. It runs as soon
// as the name is known, before the document's size member is read, so the size always comes from
// the bytes at hand.
bool DocumentEncoder::blob(const std::string &name) {
    // The root's image data: its size for the layout check.
    const bundle_TypeInfo *node = nullptr;
    // The Blob frame is still open here for both spellings of the name, since end_object pops the
    // BlobName frame before it calls this.
    for (auto f = frames_.rbegin(); f != frames_.rend() && node == nullptr; ++f)
        if (f->kind == Kind::Blob) node = f->node;
    const bool image_data =
        node != nullptr && node >= root_->children &&
        node < root_->children + root_->num_sub_elem &&
        std::string_view(node->identifier, node->identifier_len) == "image data";
    // Compared before the name is checked or opened, so the file in the directory isn't read when
    // an edited picture takes its place.
    if (edits_ != nullptr && !edits_->blob.empty() && name == edits_->blob) {
        // An edited picture, encoded into the texture's own format in place of the file's bytes.
        blob_used = true;
        const std::string &bytes = edits_->blob_bytes;
        if (image_data) texture.data_size = bytes.size();
        enc_.count(static_cast<uint32_t>(bytes.size()));
        // The bytes go straight to the sink and not through enc_, so skip_blob must follow with
        // their size.
        sink_.put(bytes.data(), bytes.size());
        enc_.skip_blob(bytes.size());
        return true;
    }
    // The name comes from the document, so it is checked before it is used to open anything.
    if (!plain_file_name(name))
        return fail(quoted(name) + " is not the name of a file in the directory");
    // O_NOFOLLOW makes the open fail when the name is a symbolic link, and dirfd_ ties the name to
    // the document's directory whatever the working directory is.
    const int fd = openat(dirfd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("blob file " + name + ": " + std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail("blob file " + name + " is not a regular file");
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    // The count is written as 32 bits. The largest size accepted is 0xFFFFFFFE, so the cast below
    // loses nothing.
    if (size >= 0xFFFFFFFFu) {
        close(fd);
        return fail("blob file " + name + " is too large for a blob (4 GiB or more)");
    }
    if (image_data) texture.data_size = size;
    enc_.count(static_cast<uint32_t>(size));
    // The file's bytes, as many as it had when its size was taken.
    unsigned char chunk[1 << 16];
    uint64_t done = 0;
    while (done < size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, size - done));
        const ssize_t r = read(fd, chunk, want);
        // A read interrupted by a signal before it got any data is tried again.
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 before `size` bytes means that the file became shorter after fstat. The
        // count is already written by then, so the rebuild has to fail.
        if (r <= 0) {
            // errno is saved first because close() may change it.
            const int err = r < 0 ? errno : 0;
            close(fd);
            return fail("blob file " + name + ": " +
                        (err != 0 ? std::strerror(err) : "shorter than its size"));
        }
        sink_.put(chunk, static_cast<size_t>(r));
        done += static_cast<uint64_t>(r);
    }
    close(fd);
    enc_.skip_blob(size);
    return true;
}

// Handles each single value. Inside the special objects the open frame decides what the value
// means; a plain number or bool in a structure or list takes a short path; the rest goes through
// begin_value() and complete().
bool DocumentEncoder::scalar(const Scalar &s) {
    if (!frames_.empty()) {
        Frame &top = frames_.back();
        switch (top.kind) {
        case Kind::Text64:
        case Kind::BlobName: {
            if (s.kind != Scalar::String) return fail("base64 needs a string");
            std::string bytes;
            if (!base64_decode(s.text, bytes)) return fail("not base64");
            if (top.kind == Kind::Text64) {
                // No complete() yet: the object around the base64 text is still open, and
                // end_object finishes the node.
                return text(top.node, bytes);
            } else {
                blob_name_ = std::move(bytes);
            }
            return true;
        }
        case Kind::Blob:
            if (top.next == 1) {
                if (s.kind != Scalar::String)
                    return fail("blob needs a file name, as a string or {\"base64\": ...}");
                return blob(std::string(s.text));
            }
            // The size is the file's; the member only shows it.
            if (s.kind != Scalar::Unsigned) return fail("size needs a number");
            return true;
        case Kind::Ref: {
            if (!integer(top.node, ValueType::SInt32, s)) return false;
            return true;
        }
        case Kind::Struct:
        case Kind::List: {
            // The bulk of a document: a number or bool as a member or element, whose node is a
            // basic value. Taken as begin_value() and complete() would take it, in fewer steps.
            if (s.kind == Scalar::Null) break;
            const bundle_TypeInfo *node = next_node(top);
            const NodePlan p = plan(node);
            // Leaving the short path has to happen before the count is raised, because
            // begin_value() counts the element itself and a list would otherwise get one too many.
            if (p.kind != NodeKind::Value) break;
            if (top.kind == Kind::List) ++top.count;
            if (top.node == member_node_ && top.kind == Kind::List) {
                // The document's own bytes of the member, checked and counted, not encoded.
                uint64_t bits = 0;
                if (!integer_bits(node, p.value, s, bits)) return false;
                // Each element is one byte wide, so it is hashed as one byte: the list [1, 255] of
                // UInt8 feeds 01 FF. end_array compares the digest with the edits' hash.
                member_seen_.feed_bits(bits, 1);
                return true;
            }
            if (!basic(node, p.value, s)) return false;
            // Only the node's own alignment is due. The open frame is a Struct or List, so there
            // are no AsChild levels to close.
            enc_.align(node);
            return true;
        }
        default:
            break;
        }
    }
    const bundle_TypeInfo *node = begin_value();
    if (node == nullptr) return false;
    const NodePlan p = plan(node);
    // Tested after begin_value(), so that the path names the right element and the message names
    // the type that was expected.
    if (s.kind == Scalar::Null) return fail("null is no value of " + type_of(node));
    if (p.kind == NodeKind::Value) {
        if (!basic(node, p.value, s)) return false;
    } else if (p.kind == NodeKind::Array && is_text(node) && s.kind == Scalar::String) {
        if (!text(node, s.text)) return false;
    } else if (p.kind == NodeKind::Array && is_text(node)) {
        return fail(type_of(node) + " of char needs a string or {\"base64\": ...}");
    } else {
        return expected_object(node, "a single value");
    }
    complete(node);
    return true;
}

// Opens the frame that fits the node: a structure, a text in base64, a blob or a reference.
// Nothing is written until the members' values arrive.
bool DocumentEncoder::start_object() {
    if (!frames_.empty()) {
        Frame &top = frames_.back();
        // The value of the "blob" member may be an object holding the name in base64. It gets a
        // frame of its own above the Blob frame, with the same node.
        if (top.kind == Kind::Blob && top.next == 1) {
            frames_.push_back({top.node, Kind::BlobName});
            return true;
        }
        if (top.kind == Kind::Text64 || top.kind == Kind::BlobName || top.kind == Kind::Blob ||
            top.kind == Kind::Ref)
            return fail("an object is no value here");
    }
    const bundle_TypeInfo *node = begin_value();
    if (node == nullptr) return false;
    switch (plan(node).kind) {
    case NodeKind::Structure:
    // An empty structure also gets a Struct frame; with no children it refuses any key, and
    // end_object accepts it at once.
    case NodeKind::EmptyStructure:
        frames_.push_back({node, Kind::Struct});
        return true;
    case NodeKind::Array:
        if (!is_text(node)) return expected_object(node, "an object");
        frames_.push_back({node, Kind::Text64});
        return true;
    case NodeKind::Blob:
        frames_.push_back({node, Kind::Blob});
        return true;
    case NodeKind::Reference:
        frames_.push_back({node, Kind::Ref});
        return true;
    default:
        return expected_object(node, "an object");
    }
}

// Members must come in the tree's order, since their values are encoded as they arrive and can't
// be moved later. A repeated member therefore fails too: by then the frame expects the next one.
bool DocumentEncoder::key(std::string_view k) {
    Frame &top = frames_.back();
    static const char *const kBlobMembers[] = {"blob", "size"};
    static const char *const kRefMembers[] = {"m_FileID", "m_PathID"};
    switch (top.kind) {
    case Kind::Struct: {
        const uint32_t n = top.node->num_sub_elem;
        if (top.next == n)
            return fail("member \"" + std::string(k) + "\" is not in " + type_of(top.node));
        const std::string &want = key_of(&top.node->children[top.next]);
        if (!same_name(k, want)) {
            // A name that belongs to a later child means that the expected one was left out, so
            // the message points at the gap. Any other name is reported as wrong in this place.
            // With children a, b, c and b expected, the key c gives "b missing before c".
            for (uint32_t j = top.next + 1; j < n; ++j)
                if (key_of(&top.node->children[j]) == k)
                    return fail_missing(want, "member \"" + want + "\" missing before \"" +
                                                  std::string(k) + "\"");
            return fail("member \"" + std::string(k) + "\" where " + type_of(top.node) + " has \"" +
                        want + "\"");
        }
        ++top.next;
        return true;
    }
    case Kind::Text64:
    case Kind::BlobName:
        if (top.next > 0 || !same_name(k, "base64"))
            return fail("member \"" + std::string(k) + "\" where only \"base64\" belongs");
        ++top.next;
        return true;
    case Kind::Blob:
    case Kind::Ref: {
        const char *const *names = top.kind == Kind::Blob ? kBlobMembers : kRefMembers;
        // Both objects have exactly two members in a fixed order. The test for 2 comes first,
        // because names[2] would be past the end of the array.
        if (top.next == 2 || !same_name(k, names[top.next]))
            return fail("member \"" + std::string(k) + "\" where " +
                        (top.next == 2 ? std::string("nothing more") : quoted(names[top.next])) +
                        " belongs");
        ++top.next;
        return true;
    }
    default:
        return fail("unexpected member \"" + std::string(k) + "\"");
    }
}

bool DocumentEncoder::end_object() {
    // A copy, because the frame is popped below while its node and kind are still needed.
    const Frame top = frames_.back();
    switch (top.kind) {
    case Kind::Struct:
        if (top.next < top.node->num_sub_elem)
            return fail_missing(key_of(&top.node->children[top.next]),
                                "member \"" + key_of(&top.node->children[top.next]) + "\" missing");
        break;
    case Kind::Text64:
    case Kind::BlobName:
        // The path stops at the object itself, since the member it would name isn't there.
        if (top.next == 0) return fail("member \"base64\" missing", false);
        break;
    case Kind::Blob:
    case Kind::Ref:
        if (top.next < 2)
            return fail(std::string("member \"") +
                            (top.kind == Kind::Blob ? (top.next == 0 ? "blob" : "size")
                                                    : (top.next == 0 ? "m_FileID" : "m_PathID")) +
                            "\" missing",
                        false);
        break;
    default:
        break;
    }
    frames_.pop_back();
    // The Blob frame is on top again and still waits for its "size" member, so the node isn't
    // completed here; that happens when the outer object ends.
    if (top.kind == Kind::BlobName) return blob(blob_name_);
    complete(top.node);
    return true;
}

bool DocumentEncoder::start_array() {
    if (!frames_.empty()) {
        const Kind k = frames_.back().kind;
        if (k == Kind::Text64 || k == Kind::BlobName || k == Kind::Blob || k == Kind::Ref)
            return fail("an array is no value here");
    }
    const bundle_TypeInfo *node = begin_value();
    if (node == nullptr) return false;
    if (plan(node).kind != NodeKind::Array || is_text(node))
        return expected_object(node, "an array");
    if (node == member_node_) {
        // Its count and bytes are written at its end, from the edits or (edited too) refused.
        member_seen_ = StreamHash{};
        frames_.push_back({node, Kind::List, 0, 0, 0});
        return true;
    }
    // The number of elements is known only at the closing bracket, so the count's place is opened
    // now, ahead of the elements.
    frames_.push_back({node, Kind::List, 0, 0, enc_.open_count()});
    return true;
}

bool DocumentEncoder::end_array() {
    const Frame top = frames_.back();
    // Popped before replace_member, so that a failure there names the list and not its last
    // element, and so that complete() finds the AsChild levels below it.
    frames_.pop_back();
    if (top.node == member_node_) {
        if (!replace_member(member_seen_.digest())) return false;
    } else {
        enc_.close_count(top.count_at, top.count);
    }
    complete(top.node);
    return true;
}

} // namespace

// Opens the document, lets the reader drive a DocumentEncoder over it, and turns each way of
// stopping into one message that begins with the directory and file. Output goes to `out` during
// the reading, so a failure can leave part of the asset written there. `edits` and `events` may be
// null.
Result<EncodedAsset> encode_document(int dirfd, const std::string &dir_name,
                                     const std::string &name, const bundle_TypeInfo &root,
                                     EncodeTables &tables, uint64_t start, OutputImage *out,
                                     const DocumentEdits *edits, JsonEventQueue *events) {
    auto failed = [&](const std::string &why) {
        return failure_err(-1, 0, "%s/%s: %s\n", dir_name.c_str(), name.c_str(), why.c_str());
    };
    if (!plain_file_name(name)) return failed("not the name of a file in the directory");
    const int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    JsonFileInput input(fd);
    DocumentEncoder encoder(dirfd, root, tables, start, out, edits);
    // Checked before reading, so that an edited file with no place to go is reported without
    // encoding anything.
    if (!encoder.member_found())
        return failure_err(-1, 0, "%s/%s: %s has no member %s of text or bytes to take it\n",
                           dir_name.c_str(), edits->member_file.c_str(), name.c_str(),
                           edits->member.c_str());
    // Both calls drive the same encoder; the queue only changes how the events reach it.
    const JsonReadResult read = events != nullptr ? json_read_events_queued(*events, input, encoder)
                                                  : json_read_events(input, encoder);
    switch (read.outcome) {
    case JsonReadResult::Unreadable:
        return failed(std::strerror(read.error));
    case JsonReadResult::Malformed:
        return failed(read.message);
    case JsonReadResult::Refused:
        // Tested before the general message, because this conflict concerns two files and a line
        // in one of them would not explain it.
        if (encoder.both_edited)
            return failure_err(-1, 0, "%s/%s: both this file and %s in %s were edited\n",
                               dir_name.c_str(), edits->member_file.c_str(), edits->member.c_str(),
                               name.c_str());
        // A place in the tree: the line too, of the value where the parser stopped.
        return failed("line " + std::to_string(json_place_at(fd, read.offset).line) + ", at " +
                      encoder.error);
    case JsonReadResult::Whole:
        break;
    }
    // The reader found no fault, yet the root's value was not finished, so there is no whole asset
    // to return.
    if (!encoder.complete()) return failed("not a whole JSON document");
    // If the document no longer names the blob, the edited picture was written nowhere. Failing
    // here keeps that edit from being dropped in silence.
    if (edits != nullptr && !edits->blob.empty() && !encoder.blob_used)
        return failure_err(
            -1, 0, "%s/%s: %s no longer names the blob file %s that it was made of\n",
            dir_name.c_str(), edits->picture_file.c_str(), name.c_str(), edits->blob.c_str());
    // The end is the encoder's position after the last byte, counted on from `start`, and not a
    // length. The texture members and data size go with it for the layout check.
    return EncodedAsset{encoder.end(), encoder.hash(), encoder.texture};
}
