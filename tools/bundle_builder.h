// Builds the bytes of a bundle file from a description in code.
//
// A default-constructed Bundle, given format-table entries and assets, builds into a valid,
// warning-free file: every offset and size that is left unset is computed from the layout.
// Fields named as overrides change only the value written into the file, never where the
// following regions are placed; placement is controlled by the *_gap fields. That way a test can
// make a record lie about a position while everything else stays where a reader expects it.
//
// File order: header (big-endian) | gap | asset bundle record (big-endian) | gap | info record
// (big-endian) | format table (little-endian) | zero word | index table | padding to a multiple
// of 4 | gap | asset values, each starting at a multiple of 4 (plus its own gap).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bb {

// Chainable byte writer.
class Bytes {
  public:
    Bytes &u8(uint8_t v);
    Bytes &le16(uint16_t v);
    Bytes &le32(uint32_t v);
    Bytes &be32(uint32_t v);
    Bytes &f32(float v);             // little-endian IEEE 754 single precision
    Bytes &cstr(std::string_view s); // the bytes, then one zero byte
    Bytes &raw(std::string_view s);
    Bytes &raw(std::initializer_list<uint8_t> bytes);
    Bytes &raw(const Bytes &other);
    Bytes &zeros(size_t n);
    Bytes &text(std::string_view s); // an asset's string value: le32 count, then the bytes

    size_t size() const { return buf_.size(); }
    const std::vector<uint8_t> &vec() const { return buf_; }
    std::vector<uint8_t> &vec() { return buf_; }

  private:
    std::vector<uint8_t> buf_;
};

// Flag bit that asks for 4-byte alignment after a node's value.
inline constexpr uint32_t kAlign = 0x4000;

// One type info node record with its subtree.
struct Node {
    std::string type;
    std::string id;
    uint32_t size = 0;
    uint32_t idx = 0;
    uint32_t unk0 = 0;
    uint32_t unk1 = 0;
    uint32_t flags = 0;
    std::vector<Node> children;
    std::optional<uint32_t> num_sub_elem{}; // written child count; default children.size()
};

Node leaf(std::string type, std::string id, uint32_t flags = 0);
Node node(std::string type, std::string id, std::vector<Node> children, uint32_t flags = 0);
// "Array" node named "Array" with children size (int) and the given element node.
Node array_node(Node element, uint32_t flags = 0);
// Node of type "string" with one flagged "Array" child of size (int) and data (char).
Node string_node(std::string id, uint32_t flags = 0);
// "TypelessData" node with children size (int) and data (UInt8).
Node typeless_node(std::string id, uint32_t flags = 0);
// "PPtr<target>" node with children m_FileID and m_PathID (both int).
Node pptr_node(std::string id, std::string target, uint32_t flags = 0);

// Node records of a chain `depth` nodes deep, written in pre-order without building a Node tree:
// every node is `type`/`id` with one child, except the deepest, which has none and is typed
// `leaf_type` (default: `type`). Usable as FormatEntry::raw_root.
Bytes deep_chain(uint32_t depth, std::string_view type, std::string_view id,
                 std::string_view leaf_type = {});

struct Header {
    std::string signature = "UnityRaw"; // written as given (normally 8 bytes)
    uint32_t signature_unknown = 0;
    uint8_t ver_major = 3;
    std::string ver_str = "1.0";
    std::string ver_str_exact = "1.0.1";
    std::optional<uint32_t> file_size{};   // default: final file length (before truncation)
    std::optional<uint32_t> header_size{}; // default: header length + gap
    uint32_t unk_c1 = 0;
    uint32_t unk_c2 = 0;
    std::optional<uint32_t> data_size{};  // default: final file length - header_size
    std::optional<uint32_t> data_size2{}; // default: data_size
    std::optional<uint32_t> file_size2{}; // default: file_size
    uint32_t unk_atend = 0;
    uint32_t gap = 0; // zero bytes between the header and the asset bundle record
};

struct AssetBundleRecord {
    uint32_t unk = 0;
    std::string name = "sample";
    std::optional<uint32_t> data_ofs_bundleinfo{}; // default: record length + gap
    std::optional<uint32_t> size{};                // default: final length - record position
    uint32_t gap = 0; // zero bytes between this record and the info record
};

struct InfoRecord {
    std::optional<uint32_t> size0{};      // default: final length - record position
    std::optional<uint32_t> asset_size{}; // default: final length - data base
    uint32_t unk_a = 0;
    std::optional<uint32_t> data_ofs_bundledata{}; // default: data base - record position
    uint32_t unk_b = 0;
};

struct FormatEntry {
    uint32_t typ = 0;
    Node root;
    std::optional<Bytes> raw_root{}; // written in place of `root` when set
};

struct FormatTable {
    std::string version = "1.0";
    uint32_t unk = 0;
    std::optional<uint32_t> count{}; // written num_entries; default entries.size()
    std::vector<FormatEntry> entries;
};

struct Asset {
    uint32_t ID = 0;
    uint32_t type1 = 0;
    uint32_t type2 = 0;
    Bytes value;                      // placed at the asset's position
    uint32_t gap = 0;                 // extra bytes before this asset's position
    std::optional<uint32_t> offset{}; // written offset; default: position - data base
    std::optional<uint32_t> len{};    // written len; default: value.size()
};

struct Index {
    std::optional<uint32_t> count{}; // written num_entries; default assets.size()
    std::vector<Asset> assets;
};

struct Patch {
    size_t pos;
    Bytes bytes;
};

struct Bundle {
    Header header;
    AssetBundleRecord bundle;
    InfoRecord info;
    FormatTable formats;
    std::optional<uint32_t> zero_word = 0; // nullopt: not written
    Index index;
    uint32_t data_gap = 0; // extra bytes between the aligned end of the index and the data base
    std::vector<Patch> patches;       // applied last, growing the file when needed
    std::optional<size_t> truncate{}; // final length, applied after the patches
};

// Absolute positions in the built file and the values that were computed for unset fields.
struct Layout {
    uint32_t header_length = 0; // bytes of the header record itself
    uint32_t bundle_record = 0;
    uint32_t info_record = 0;
    uint32_t format_table = 0;
    std::vector<uint32_t> format_entries; // each asset info record (its typ word)
    std::vector<uint32_t> nodes; // each node record of `root` trees, pre-order, entry by entry
    uint32_t zero_word = 0;
    uint32_t index_table = 0;
    std::vector<uint32_t> index_entries;
    uint32_t data_base = 0;
    std::vector<uint32_t> asset_start;
    std::vector<uint32_t> asset_end;
    size_t length = 0; // final length before truncation

    // Values written for fields that have a computed default.
    uint32_t file_size = 0, header_size = 0, data_size = 0, data_size2 = 0, file_size2 = 0;
    uint32_t data_ofs_bundleinfo = 0, bundle_size = 0;
    uint32_t size0 = 0, asset_size = 0, data_ofs_bundledata = 0;
    std::vector<uint32_t> asset_offset, asset_len;
};

std::vector<uint8_t> build(const Bundle &b, Layout *layout = nullptr);

// A container of several files: the header, the asset bundle record with one (name, offset, size)
// triple per entry (its first word the entry count, offsets counted from the record), then each
// entry's bytes at a multiple of 4.
struct ContainerEntry {
    std::string name;
    std::vector<uint8_t> bytes;
};
struct Container {
    Header header;
    std::vector<ContainerEntry> entries;
};
std::vector<uint8_t> build_container(const Container &c);
// The serialized file of a built bundle: its bytes from the info record on, as a container entry
// holds it.
std::vector<uint8_t> serialized_file(const Bundle &b);

// The compressed form of a raw bundle or container: its header with the compressed signature and
// `levels` level pairs (the header is rewritten from file_size on and must have room for them:
// Header::gap = 8 * (levels - 1)), then everything after header_size as one LZMA stream in the
// "alone" form. Without `size_in_stream` the stream's size field is all ones.
struct Compression {
    uint32_t levels = 1;
    bool size_in_stream = true;
    uint32_t dictionary_size = 1 << 16;
    uint32_t preset = 6;
};
std::vector<uint8_t> compress(const std::vector<uint8_t> &raw, const Compression &how = {});
// The stream's output of a compressed bundle (everything after its header_size), decoded by
// liblzma; throws when it cannot be decoded.
std::vector<uint8_t> decompress(const std::vector<uint8_t> &compressed);
// The raw form that reading a compressed bundle works on: its header's bytes, then the output.
std::vector<uint8_t> raw_form(const std::vector<uint8_t> &compressed);
// The position of the header's file_size word (after the two strings).
size_t header_words_at(const std::vector<uint8_t> &file);
uint32_t get_be32(const std::vector<uint8_t> &file, size_t at);
void write_file(const std::filesystem::path &path, const std::vector<uint8_t> &bytes);

} // namespace bb
