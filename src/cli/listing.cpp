// The listing: one line per index entry, on standard output.
#include "cli/listing.h"

#include "base/textfmt_int.h"
#include "dump/discard_writer.h"
#include "dump/dump_name.h"
#include "dump/json_writer.h"
#include "dump/name_writer.h"
#include "dump/node_plans.h"
#include "dump/walk.h"
#include "extract/extraction.h"
#include "io/console.h"
#include "io/interrupt.h"
#include "io/outfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Shown in the type name column of an entry whose type has no tree, and in the name column of a
// name that cannot be read.
constexpr std::string_view kNoTree = "(no type tree)";
constexpr std::string_view kUnreadable = "(missing)";

enum class Name : uint8_t {
    None,      // the root has no member that is a text named m_Name
    Read,      // the text is in `name`
    Unreadable // the walk could not read it from the asset's bytes
};

// Whether the value of `node` is a single text: an "Array" of "char" elements, alone or as the
// one child of structures that hold nothing else (a "string").
bool holds_text(DumpPlans &plans, const bundle_TypeInfo *node) {
    while (plan_of(plans, node).kind == NodeKind::Structure && node->num_sub_elem == 1)
        node = &node->children[0];
    return plan_of(plans, node).kind == NodeKind::Array && node->num_sub_elem == 2 &&
           std::string_view(node->children[1].type_name, node->children[1].type_name_len) == "char";
}

// The first member of the root that is a text named m_Name, or null.
const bundle_TypeInfo *name_member(DumpPlans &plans, const bundle_TypeInfo *root) {
    if (plan_of(plans, root).kind != NodeKind::Structure) return nullptr;
    for (uint32_t i = 0; i < root->num_sub_elem; ++i) {
        const bundle_TypeInfo *member = &root->children[i];
        if (std::string_view(member->identifier, member->identifier_len) == "m_Name" &&
            holds_text(plans, member))
            return member;
    }
    return nullptr;
}

// Reads the object's name: the first member of the asset's root that is a text named m_Name,
// wherever it stands among the members. The members before it are read by the walk's own rules
// as a trial walk reads them, writing nothing (a blob only moves the input); all reads come from
// the asset's own bytes and nothing beyond them, and nothing after the name is read.
Name read_name(DumpState &st, const bundle_TypeInfo *root, uint32_t start, uint32_t len,
               std::string &name) {
    const bundle_TypeInfo *member = name_member(*st.plans, root);
    if (member == nullptr) return Name::None;
    InputStream *fd = st.fd;
    stream_seek_abs(fd, start);
    stream_set_end(fd, uint64_t{start} + len);
    st.open.clear();
    st.empty_budget = kEmptyElementBudget;
    DumpFailure failure;
    DiscardWriter before;
    for (const bundle_TypeInfo *m = root->children; m != member && !failure; ++m)
        failure = bundle_extract_data(st, before, m, 1);
    NameWriter w;
    if (!failure) failure = bundle_extract_data(st, w, member, 1);
    stream_unconfine(fd);
    if (failure) return Name::Unreadable;
    name = std::move(w.text);
    return Name::Read;
}

// Text for a terminal or a tab-separated line: the bytes as they are, but a backslash and the
// control characters, which are escaped (\\, \t, \n, \r, \xHH).
std::string escaped(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string hex8(uint32_t value) {
    char text[10] = {'0', 'x'};
    textfmt::hex8(text + 2, value);
    return {text, sizeof text};
}

std::string decimal(uint32_t value) {
    char text[12];
    return {text, static_cast<size_t>(textfmt::u64_dec(text, value) - text)};
}

std::string signed_decimal(int32_t value) {
    char text[12];
    return {text, static_cast<size_t>(textfmt::i64_dec(text, value) - text)};
}

// The listing's output: standard output through a buffer.
struct Listing {
    OutputFile out;
    bool json = false;
    bool aligned = false;       // a terminal: columns under a heading
    size_t type_name_width = 0; // aligned: the width of the type name column

    void write(std::string_view text) { outfile_write(&out, text.data(), text.size()); }
    // One column of an aligned line: the text, then spaces to `width` and two more.
    void column(std::string_view text, size_t width) {
        write(text);
        outfile_spaces(&out, std::max(width, text.size()) - text.size() + 2);
    }
};

// A container file's name as a JSON member at the end of a line, or as the text of its heading.
std::string container_member(const ListedFile *file) {
    if (file == nullptr) return {};
    return ",\"container_file\":" +
           json_writer::text_json(reinterpret_cast<const unsigned char *>(file->name),
                                  std::strlen(file->name));
}

void write_line(Listing &l, const bundle_AssetIndexEntry *entry, uint32_t start,
                const std::string *type_name, Name state, const std::string &name,
                const ListedFile *file) {
    if (l.json) {
        std::string line = "{\"id\":" + decimal(entry->ID) + ",\"type\":" + decimal(entry->type1) +
                           ",\"type_name\":";
        line += type_name != nullptr ? json_writer::name_string(*type_name) : "null";
        line += ",\"offset\":" + decimal(start) + ",\"length\":" + decimal(entry->len);
        if (state == Name::Read) {
            line += ",\"name\":";
            line += json_writer::text_json(reinterpret_cast<const unsigned char *>(name.data()),
                                           name.size());
        } else if (state == Name::Unreadable) {
            line += ",\"name\":null";
        }
        // After the members the line has always had: the ID as references hold it, and the dump
        // file's name without extension (null without a tree), so that a reference in a JSON
        // dump joins its target's line and file.
        const DumpJoin join = dump_join(entry->ID, type_name != nullptr ? *type_name : "");
        line += ",\"path_id\":" + signed_decimal(join.path_id) + ",\"file\":";
        line += type_name != nullptr ? json_writer::name_string(join.file) : "null";
        line += container_member(file);
        line += "}\n";
        l.write(line);
        return;
    }
    // The text ends at its first zero byte, as in a text dump.
    const std::string shown_name = state == Name::Read         ? escaped(name.c_str())
                                   : state == Name::Unreadable ? std::string(kUnreadable)
                                                               : std::string();
    const std::string shown_type =
        type_name != nullptr ? escaped(*type_name) : std::string(kNoTree);
    if (!l.aligned) {
        l.write(hex8(entry->ID) + '\t' + hex8(entry->type1) + '\t' + shown_type + '\t' +
                hex8(start) + '\t' + hex8(entry->len) + '\t' + shown_name + '\n');
        return;
    }
    l.column(hex8(entry->ID), 10);
    l.column(hex8(entry->type1), 10);
    l.column(shown_type, l.type_name_width);
    l.column(hex8(start), 10);
    l.write(hex8(entry->len));
    if (!shown_name.empty()) l.write("  " + shown_name);
    l.write("\n");
}

// Writes out the lines so far and lets standard output go. Returns false, after the report, when
// some of them did not reach it; a reader that went away (a pipe into head) is its own choice,
// as for the console, unless the run was asked to stop.
bool finish_listing(Console &console, Listing &l, bool stopped) {
    if (outfile_detach(&l.out) || (!stopped && l.out.error == EPIPE)) return true;
    print_err(console, 0, "Couldn't write file %s\n", l.out.name.c_str());
    return false;
}

} // namespace

Result<int> bundle_list_file(Run &run, const Options &opt, const ListedFile &file) {
    Listing l;
    outfile_adopt(&l.out, &run.writer, STDOUT_FILENO, false);
    l.out.name = "(standard output)";
    if (opt.json)
        l.write("{" + container_member(&file).substr(1) + ",\"size\":" + decimal(file.size) +
                ",\"serialized\":false}\n");
    else
        l.write("File: " + escaped(file.name) + " (" + decimal(file.size) +
                " bytes, no serialized file)\n");
    return finish_listing(run.console, l, false) ? 0 : -1;
}

Result<int> bundle_list_assets(Run &run, InputStream *fd, bundle_AssetBundleInfo *b_AssetBundleInfo,
                               const Options &opt, const std::vector<TypeSource> &sources,
                               const ListedFile *file) {
    bundle_AssetFormatTable *b_AssetFormatTable = b_AssetBundleInfo->formatTable;
    bundle_AssetIndexTable *b_AssetIndexTable = b_AssetBundleInfo->indexTable;
    const uint32_t data_base = b_AssetBundleInfo->_filepos + b_AssetBundleInfo->data_ofs_bundledata;
    // The borrowed trees' nodes are numbered after the bundle's own.
    uint32_t nodes = b_AssetFormatTable->first_serial + b_AssetFormatTable->num_nodes;
    for (const TypeSource &source : sources)
        nodes = std::max(nodes, source.table->first_serial + source.table->num_nodes);
    DumpPlans plans;
    plans.nodes.resize(nodes);
    plans.keep_going = opt.keep_going;
    if (opt.keep_going) plans.empty_weights.assign(nodes, kWeightNotKnown);
    // Reads confined to the asset, as with -k: a value that would need bytes beyond it fails; and
    // a trial walk, which writes nothing.
    DumpState st;
    st.fd = fd;
    st.plans = &plans;
    st.outfilename = "";
    st.confined = true;
    st.trial = true;

    Listing l;
    l.json = opt.json;
    l.aligned = !opt.json && isatty(STDOUT_FILENO) != 0;
    outfile_adopt(&l.out, &run.writer, STDOUT_FILENO, false);
    l.out.name = "(standard output)";

    // Each entry's tree: the bundle's own, else the first borrowed one that reads the asset to its
    // end, as the extraction would take it.
    std::vector<const bundle_AssetInfo *> trees(b_AssetIndexTable->num_entries);
    for (uint32_t i = 0; i < b_AssetIndexTable->num_entries; ++i) {
        const bundle_AssetIndexEntry *entry = &b_AssetIndexTable->children[i];
        trees[i] = findassetinfo(b_AssetFormatTable, entry->type1);
        if (trees[i] == nullptr && !sources.empty())
            trees[i] =
                borrow_tree(st, sources, entry->type1, data_base + entry->offset, entry->len).info;
        if (const int signal = interrupted()) {
            finish_listing(run.console, l, true);
            return interrupted_failure(signal);
        }
    }
    const auto type_name = [](const bundle_AssetInfo *info) {
        return std::string(info->child.type_name, info->child.type_name_len);
    };
    if (file != nullptr && !l.json) l.write("File: " + escaped(file->name) + "\n");
    if (l.aligned) {
        l.type_name_width = std::string_view("TYPE NAME").size();
        for (const bundle_AssetInfo *info : trees)
            l.type_name_width =
                std::max(l.type_name_width,
                         info != nullptr ? escaped(type_name(info)).size() : kNoTree.size());
        l.column("ID", 10);
        l.column("TYPE", 10);
        l.column("TYPE NAME", l.type_name_width);
        l.column("OFFSET", 10);
        l.column("LENGTH", 10);
        l.write("NAME\n");
    }

    std::string name;
    for (uint32_t i = 0; i < b_AssetIndexTable->num_entries; ++i) {
        const bundle_AssetIndexEntry *entry = &b_AssetIndexTable->children[i];
        const uint32_t start = data_base + entry->offset;
        const bundle_AssetInfo *info = trees[i];
        std::string shown_type;
        Name state = Name::None;
        if (info != nullptr) {
            shown_type = type_name(info);
            state = read_name(st, &info->child, start, entry->len, name);
        }
        // A name cut short by a signal is not shown as unreadable.
        if (const int signal = interrupted()) {
            finish_listing(run.console, l, true);
            return interrupted_failure(signal);
        }
        write_line(l, entry, start, info != nullptr ? &shown_type : nullptr, state, name, file);
    }

    return finish_listing(run.console, l, false) ? 0 : -1;
}
