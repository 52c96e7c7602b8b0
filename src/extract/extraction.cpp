// Extraction: the output directory and the loop over the index entries, which runs the dump walk
// for each asset and decides what a failure inside an asset means.
#include "extract/extraction.h"

#include "export/exporter.h"

#include "base/textfmt_int.h"
#include "dump/discard_writer.h"
#include "dump/dump_name.h"
#include "dump/json_writer.h"
#include "dump/text_writer.h"
#include "dump/walk.h"
#include "io/console.h"
#include "io/hint.h"
#include "io/interrupt.h"
#include "io/memory.h"
#include "io/outfile.h"
#include "io/paths.h"
#include "manifest/canonical_writer.h"
#include "manifest/manifest.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

bundle_AssetInfo *findassetinfo(bundle_AssetFormatTable *b_AssetFormatTable, uint32_t typ) {
    for (uint32_t i = 0; i < b_AssetFormatTable->num_entries; ++i)
        if (b_AssetFormatTable->children[i].typ == typ) return &b_AssetFormatTable->children[i];
    return nullptr;
}

Borrowed borrow_tree(DumpState &st, const std::vector<TypeSource> &sources, uint32_t typ,
                     uint32_t streamstart, uint32_t len) {
    InputStream *fd = st.fd;
    const uint64_t end = uint64_t{streamstart} + len;
    DiscardWriter discard;
    const bool confined = st.confined;
    st.trial = true;
    st.confined = true;
    Borrowed found;
    for (uint32_t s = 0; s < sources.size() && found.info == nullptr; ++s) {
        const bundle_AssetFormatTable *table = sources[s].table;
        for (uint32_t t = 0; t < table->num_entries; ++t) {
            const bundle_AssetInfo *candidate = &table->children[t];
            if (candidate->typ != typ) continue;
            stream_seek_abs(fd, streamstart);
            stream_set_end(fd, end);
            st.open.clear();
            st.empty_budget = kEmptyElementBudget;
            const DumpFailure failure = bundle_extract_data(st, discard, &candidate->child, 0);
            const bool fits = !failure && stream_position(fd) == end;
            stream_unconfine(fd);
            if (fits) {
                found = {candidate, s, t};
                break;
            }
        }
    }
    st.trial = false;
    st.confined = confined;
    return found;
}

namespace {

// Prints what went wrong inside an asset, as the program has always worded it; returns the exit
// status that belongs to it.
int report_failure(Console &console, const DumpFailure &failure, const DumpState &st,
                   uint32_t streamstop) {
    switch (failure.kind) {
    case DumpFailure::UnknownType:
        console_printf(console, "Unknown basic type %s\n", failure.text);
        break;
    case DumpFailure::Shape:
        print_err(console, 0, "%s", failure.text);
        break;
    case DumpFailure::ZeroAlloc:
        console_write(console, kZeroMemoryMessage);
        break;
    case DumpFailure::NoMemory:
        console_write(console, kNoMemoryMessage);
        return 1;
    case DumpFailure::BlobOpen:
        print_err(console, 1, "Writing file %s, %s", st.blob_name.c_str(),
                  std::strerror(static_cast<int>(failure.detail)));
        break;
    case DumpFailure::WrongEnd:
        print_err(console, 1,
                  "Data not successfull read, expected filepos 0x%08X but have 0x%08X\n",
                  streamstop, failure.detail);
        break;
    case DumpFailure::TooManyEmpty:
        print_err(console, 1,
                  "Too many elements that take no bytes: a list of %u passes the limit of %llu "
                  "per asset\n",
                  failure.detail, static_cast<unsigned long long>(kEmptyElementBudget));
        break;
    case DumpFailure::Interrupted:
        return interrupt_status(interrupted());
    case DumpFailure::None:
        break;
    }
    return -1;
}

// "Extracting 0x%08X ofs: 0x%08X len: 0x%08X basetype: 0x%08X\n", once per asset.
void print_progress(Console &console, uint32_t id, uint32_t streamstart, uint32_t len,
                    uint32_t type1) {
    char *const start = console_reserve(console, 80);
    char *p = start;
    std::memcpy(p, "Extracting 0x", 13);
    p = textfmt::hex8(p + 13, id);
    std::memcpy(p, " ofs: 0x", 8);
    p = textfmt::hex8(p + 8, streamstart);
    std::memcpy(p, " len: 0x", 8);
    p = textfmt::hex8(p + 8, len);
    std::memcpy(p, " basetype: 0x", 13);
    p = textfmt::hex8(p + 13, type1);
    *p++ = '\n';
    console_commit(console, static_cast<size_t>(p - start));
}

// What the loop needs for every asset. It owns the output directory's descriptor and the dump's
// buffer, and gives both back on every way out of the loop.
struct Extraction {
    const Options *opt = nullptr;
    Console *console = nullptr;
    OutputWriter *writer = nullptr;
    InputStream *fd = nullptr;
    int outdir = -1; // the output directory, where every file is created
    OutputFile dump;
    TextWriter text;
    JsonWriter json;
    // -j: what each document gives back, and what serves each index entry in the manifest.
    CanonicalWriter canon;
    std::unique_ptr<CompareSink> compare;
    std::vector<EntrySource> sources;
    std::vector<std::string> opened; // the document each entry's dump wrote, if any
    DumpPlans plans;
    DumpState st;
    std::string outfilename;
    bool lost_data = false;                       // a blob file could not take all its bytes
    DumpFailure::Kind failed = DumpFailure::None; // what the walk of the last asset met
    std::vector<EntryService> served;             // what served each index entry so far
    std::unique_ptr<Exporter> exporter;           // -e

    Extraction() = default;
    Extraction(const Extraction &) = delete;
    Extraction &operator=(const Extraction &) = delete;
    ~Extraction() {
        // Pictures still being written reach the output directory whole, whatever ended the run,
        // and one that could not be written is reported before what ended it.
        if (exporter) {
            export_stop(*exporter);
            for (const std::string &message : exporter->messages)
                console_write(*console, message);
            exporter.reset();
        }
        outfile_release(&dump);
        if (outdir >= 0) close(outdir);
    }
};

// Prints what the exporter had to say about the assets so far.
void print_export_messages(Console &console, Exporter &exporter) {
    for (const std::string &message : exporter.messages)
        console_write(console, message);
    exporter.messages.clear();
}

// Dumps one asset into its dump file. Returns 0 when the asset was dumped to its end, else (after
// the report) the exit status that its failure carries.
int dump_asset(Extraction &x, const bundle_AssetIndexEntry *entry, const bundle_AssetInfo *info,
               uint32_t streamstart, uint32_t streamstop) {
    x.outfilename =
        dump_name(entry->ID, std::string_view(info->child.type_name, info->child.type_name_len));
    // A JSON dump is named as the text dump would be, plus ".json"; blob files keep their names.
    const Options &opt = *x.opt;
    Console &console = *x.console;
    const std::string dumpname = opt.json ? x.outfilename + ".json" : x.outfilename;
    if (!outfile_open(&x.dump, x.writer, x.outdir, dumpname.c_str())) {
        const int err = errno;
        print_err(console, 0, "Writing file %s, %s", dumpname.c_str(), std::strerror(err));
        return -1;
    }
    if (opt.json) x.opened.back() = dumpname;
    InputStream *fd = x.fd;
    stream_seek_abs(fd, streamstart);
    if (opt.keep_going) {
        // The dump may read nothing of the next asset.
        stream_set_end(fd, uint64_t{streamstart} + entry->len);
        x.st.empty_budget = kEmptyElementBudget;
    }
    x.st.outfilename = x.outfilename.c_str();
    x.st.open.clear();
    x.st.short_blobs.clear();
    DumpFailure failure;
    if (opt.json) {
        x.json.begin_document();
        x.canon.begin_document(x.compare.get(), fd, streamstart);
        TeeWriter<JsonWriter, CanonicalWriter> both{&x.json, &x.canon};
        failure = bundle_extract_data(x.st, both, &info->child, 0);
    } else {
        failure = bundle_extract_data(x.st, x.text, &info->child, 0);
    }
    stream_unconfine(fd);
    // A blob file that could not take all its bytes is reported, and the dump went on.
    for (const std::string &name : x.st.short_blobs)
        print_err(console, 1, "Couldn't write file %s\n", name.c_str());
    if (!failure) {
        if (opt.json)
            x.json.end_document();
        else
            x.text.end_document();
        // The asset's value must end exactly where the asset does.
        const uint32_t position = stream_position_u32(fd);
        if (position != streamstop) failure = dump_walk::wrong_end(position);
    }
    x.failed = failure.kind;
    int status = failure ? report_failure(console, failure, x.st, streamstop) : 0;
    // The dump keeps what was written, up to the failure.
    const bool written = outfile_close(&x.dump);
    if (!written) {
        print_err(console, 1, "Couldn't write file %s\n", dumpname.c_str());
        if (status == 0) status = -1;
    }
    // -k -j: a document cut short is kept under another name, so that every ".json" file of the
    // directory is a whole document.
    if (opt.json && opt.keep_going && (failure || !written)) {
        const std::string partial = dumpname + ".partial";
        if (renameat(x.outdir, dumpname.c_str(), x.outdir, partial.c_str()) != 0) {
            const int err = errno;
            print_err(console, 1, "Renaming file %s, %s\n", dumpname.c_str(), std::strerror(err));
        }
    }
    // A blob file written short was reported and the dump went on; with -k the asset's bytes are
    // kept as well, and without it the run ends with a failure status once every asset is done.
    if (status == 0 && !x.st.short_blobs.empty()) {
        if (opt.keep_going) status = -1;
        x.lost_data = true;
    }
    // The document serves the entry in a rebuild, unless a blob file of it came out short: then
    // the manifest keeps the asset's bytes.
    if (status == 0 && opt.json && x.st.short_blobs.empty()) {
        EntrySource &source = x.sources.back();
        source.kind = EntrySource::Document;
        source.file = dumpname;
        source.hash = x.canon.finish();
        source.patches = std::move(x.compare->patches);
    }
    return status;
}

// -k: the asset's exact bytes (its span, cut at the end of the file) in a file of its own, named
// after its ID and its place in the index, which no dump or blob file name can take: those have an
// underscore where this has a dot. A file that cannot be written is the failure that ends the run.
Status save_asset(Extraction &x, uint32_t i, const bundle_AssetIndexEntry *entry,
                  uint32_t streamstart) {
    char name[48];
    std::snprintf(name, sizeof name, "%08X.entry%u.asset", entry->ID, i);
    InputStream *fd = x.fd;
    const uint64_t file_size = stream_file_size(fd);
    const uint64_t available =
        streamstart < file_size ? std::min<uint64_t>(entry->len, file_size - streamstart) : 0;
    const int out = file_create(x.outdir, name);
    if (out < 0) {
        const int err = errno;
        return failure_err(-1, 0, "Writing file %s, %s", name, std::strerror(err));
    }
    stream_seek_abs(fd, streamstart);
    const StreamCopy copy = stream_copy_to_fd(fd, out, available);
    if (close(out) != 0 || copy.write_failed || copy.written != available)
        return failure_err(-1, 1, "Couldn't write file %s\n", name);
    if (!x.sources.empty())
        x.sources.back() = EntrySource{EntrySource::Saved, name, {}, -1, 0, {}, {}, {}};
    return {};
}

// The hint for a failure of the walk that ends a run without -k, which would save the asset and
// go on; none for a signal or a file that could not be written.
const char *keep_going_hint(DumpFailure::Kind failed) {
    switch (failed) {
    case DumpFailure::UnknownType:
        return kHintUnknownType;
    case DumpFailure::Shape:
    case DumpFailure::ZeroAlloc:
    case DumpFailure::NoMemory:
    case DumpFailure::WrongEnd:
        return kHintAssetFailed;
    default:
        return nullptr;
    }
}

// After a run that reached the end of the index: assets without a tree, skipped or saved, are
// worth a hint when no -t was given.
void hint_missing_types(Console &console, const Options &opt, uint32_t missing) {
    if (missing == 0 || !opt.type_sources.empty()) return;
    print_hint(console, opt.keep_going ? kHintMissingTypesSaved : kHintMissingTypesSkipped,
               missing);
}

// The bundle's file name without its directories.
const char *base_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

} // namespace

Result<int> bundle_extract_assets(Run &run, const char *filename, InputStream *fd,
                                  const bundle_Header *b_header,
                                  const bundle_AssetBundle *b_AssetBundle,
                                  bundle_AssetBundleInfo *b_AssetBundleInfo, const Options &opt,
                                  const std::vector<TypeSource> &sources,
                                  const CompressedForm *compressed, const ContainerScope *scope) {
    Console &console = run.console;
    bundle_AssetFormatTable *b_AssetFormatTable = b_AssetBundleInfo->formatTable;
    bundle_AssetIndexTable *b_AssetIndexTable = b_AssetBundleInfo->indexTable;
    const uint32_t data_ofs_bundledata =
        b_AssetBundleInfo->_filepos + b_AssetBundleInfo->data_ofs_bundledata;

    Result<std::string> created =
        scope != nullptr ? scope->directory : createoutputdirectory(filename, opt.outdir);
    if (!created) return created.take_failure();
    const std::string &outputdir = *created;
    Extraction x;
    x.opt = &opt;
    x.console = &console;
    x.writer = &run.writer;
    x.fd = fd;
    // Every file is created relative to this descriptor of the output directory.
    x.outdir = open(outputdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (x.outdir < 0) {
        const int err = errno;
        return failure_err(-1, 0, "Opening directory %s, %s\n", outputdir.c_str(),
                           std::strerror(err));
    }
    x.text.out = &x.dump;
    x.json.out = &x.dump;
    x.text.offsets = opt.dumpoffsets;
    // The borrowed trees' nodes are numbered after the bundle's own.
    uint32_t nodes = b_AssetFormatTable->first_serial + b_AssetFormatTable->num_nodes;
    for (const TypeSource &source : sources)
        nodes = std::max(nodes, source.table->first_serial + source.table->num_nodes);
    x.plans.nodes.resize(nodes);
    x.plans.keep_going = opt.keep_going;
    if (opt.keep_going) x.plans.empty_weights.assign(nodes, kWeightNotKnown);
    x.st.fd = fd;
    x.st.outdir = x.outdir;
    x.st.plans = &x.plans;
    x.st.confined = opt.keep_going;
    x.served.reserve(b_AssetIndexTable->num_entries);
    uint32_t dumped = 0, borrowed = 0, saved_failed = 0, saved_missing = 0, skipped = 0;
    if (opt.json) x.compare = std::make_unique<CompareSink>();
    if (opt.export_files) {
        x.exporter = std::make_unique<Exporter>();
        export_start(*x.exporter, x.outdir, b_AssetIndexTable->num_entries, opt.json);
    }
    for (uint32_t i = 0; i < b_AssetIndexTable->num_entries; ++i) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        const bundle_AssetIndexEntry *entry = &b_AssetIndexTable->children[i];
        const uint32_t streamstart = data_ofs_bundledata + entry->offset;
        const uint32_t streamstop = streamstart + entry->len;
        print_progress(console, entry->ID, streamstart, entry->len, entry->type1);
        if (opt.json) {
            x.sources.emplace_back();
            x.opened.emplace_back();
        }
        const bundle_AssetInfo *b_AssetInfo = findassetinfo(b_AssetFormatTable, entry->type1);
        EntryService service{EntryService::OwnTree};
        if (b_AssetInfo != nullptr)
            service.tree = static_cast<uint32_t>(b_AssetInfo - b_AssetFormatTable->children);
        else if (!sources.empty()) {
            const Borrowed lent = borrow_tree(x.st, sources, entry->type1, streamstart, entry->len);
            // A trial cut short by a signal is no verdict on the tree.
            if (const int signal = interrupted()) return interrupted_failure(signal);
            if (lent.info != nullptr) {
                b_AssetInfo = lent.info;
                service = {EntryService::BorrowedTree, lent.source, lent.tree};
                print(console, 0, "Borrowed type info for 0x%08X from %s (format table entry %u)\n",
                      entry->type1, sources[lent.source].filename, lent.tree);
            }
        }
        if (b_AssetInfo == nullptr) {
            print_err(console, 1, "Couldn't find type info for 0x%08X!\n", entry->type1);
            if (!opt.keep_going) {
                x.served.push_back({EntryService::Skipped});
                ++skipped;
                continue;
            }
            if (Status saved = save_asset(x, i, entry, streamstart); !saved)
                return saved.take_failure();
            x.served.push_back({EntryService::SavedRaw});
            ++saved_missing;
            continue;
        }
        const int status = dump_asset(x, entry, b_AssetInfo, streamstart, streamstop);
        if (status == 0) {
            if (x.exporter) {
                export_asset(*x.exporter, x.st, i, entry->ID, &b_AssetInfo->child, streamstart,
                             entry->len, x.outfilename);
                print_export_messages(console, *x.exporter);
            }
            x.served.push_back(service);
            ++dumped;
            if (service.kind == EntryService::BorrowedTree) ++borrowed;
            continue;
        }
        // The failure was reported: without -k it ends the run, with a hint at -k, and with -k the
        // asset is saved. A signal that asked the run to stop ends it in any case.
        if (interrupted()) return Failure{status, {}};
        if (!opt.keep_going) return Failure{status, {}, keep_going_hint(x.failed)};
        if (Status saved = save_asset(x, i, entry, streamstart); !saved)
            return saved.take_failure();
        x.served.push_back({EntryService::SavedRaw});
        ++saved_failed;
    }
    outfile_release(&x.dump);
    if (x.exporter) {
        export_finish(*x.exporter, x.st);
        print_export_messages(console, *x.exporter);
        if (x.exporter->lost_data) x.lost_data = true;
    }
    int status = 0;
    if (opt.json) {
        // Entries of the same ID and type write the same document, and the last one's stays: an
        // earlier entry then keeps its bytes in the manifest.
        std::unordered_map<std::string_view, size_t> last;
        for (size_t i = 0; i < x.opened.size(); ++i)
            if (!x.opened[i].empty()) last[x.opened[i]] = i;
        for (size_t i = 0; i < x.sources.size(); ++i) {
            EntrySource &s = x.sources[i];
            if (s.kind == EntrySource::Document && last[s.file] != i) {
                s.kind = EntrySource::Bytes;
                s.patches.clear();
            }
        }
        // -e: a document says which exported file shows its texture or member, so that -p can put
        // an edited one back. An entry whose document a later one replaced has none.
        for (size_t i = 0; x.exporter && i < x.sources.size(); ++i) {
            const ExportedFile &f = x.exporter->files[i];
            EntrySource &s = x.sources[i];
            if (s.kind != EntrySource::Document || !f.written) continue;
            if (f.kind == ExportedFile::Picture) s.picture = f.picture;
            if (f.kind == ExportedFile::Member) s.text = f.text;
        }
        // A tree lent by a -t file goes into the manifest once; its entries name it.
        std::vector<LentTree> lent;
        for (size_t i = 0; i < x.sources.size(); ++i) {
            const EntryService &service = x.served[i];
            if (x.sources[i].kind != EntrySource::Document ||
                service.kind != EntryService::BorrowedTree)
                continue;
            const LentTree tree{sources[service.source].filename,
                                &sources[service.source].table->children[service.tree]};
            size_t k = 0;
            while (k < lent.size() && lent[k].info != tree.info)
                ++k;
            if (k == lent.size()) lent.push_back(tree);
            x.sources[i].borrowed = static_cast<int64_t>(k);
        }
        ManifestInput in;
        in.bundle_name = base_name(filename);
        in.length = stream_file_size(fd);
        in.keep_going = opt.keep_going;
        in.header = b_header;
        in.bundle = b_AssetBundle;
        in.info = b_AssetBundleInfo;
        in.sources = &x.sources;
        in.lent = &lent;
        in.bundle_input = fd;
        in.compressed = compressed;
        if (scope != nullptr) {
            in.bundle_name = scope->name;
            in.bundle = scope->record;
            in.length = std::min<uint64_t>(in.length, scope->end);
            in.elsewhere = scope->elsewhere;
        }
        if (Status written = manifest_write(run.writer, x.outdir, in); !written) {
            // A manifest cut short is kept under another name, as a cut document is: every
            // ".json" file of the directory is a whole document.
            console_write(console, written.failure().message);
            const std::string partial = std::string(kManifestName) + ".partial";
            renameat(x.outdir, kManifestName, x.outdir, partial.c_str());
            status = -1;
        }
    }
    if (status != 0) return status;
    ExtractionTotals own;
    ExtractionTotals &t = scope != nullptr ? *scope->totals : own;
    t.dumped += dumped;
    t.borrowed += borrowed;
    t.saved_failed += saved_failed;
    t.saved_missing += saved_missing;
    // A file of -e that could not be written whole is a failure, as a short blob is without -k.
    if (x.exporter && x.exporter->lost_data) t.lost_data = true;
    if (scope != nullptr) return saved_failed + saved_missing == 0 ? 0 : 2;
    if (!opt.keep_going) {
        hint_missing_types(console, opt, skipped);
        return x.lost_data ? -1 : 0;
    }
    return extraction_summary(console, opt, t, outputdir);
}

int extraction_summary(Console &console, const Options &opt, const ExtractionTotals &t,
                       const std::string &outputdir) {
    // The summary starts a line of its own, whatever the last message left open.
    console_end_line(console);
    if (opt.type_sources.empty())
        print(console, 0,
              "Summary: %u assets dumped, %u saved after a failure, %u saved for a missing type\n",
              t.dumped, t.saved_failed, t.saved_missing);
    else
        print(console, 0,
              "Summary: %u assets dumped, %u of them with borrowed types, %u saved after a "
              "failure, %u saved for a missing type\n",
              t.dumped, t.borrowed, t.saved_failed, t.saved_missing);
    if (t.files_saved > 0)
        print(console, 0, "Saved %u files of the container as they are\n", t.files_saved);
    // Where the files went, when the command line did not say it plainly.
    if (opt.outdir != nullptr || opt.filenames.size() > 1)
        print(console, 0, "Output directory: %s\n", outputdir.c_str());
    hint_missing_types(console, opt, t.saved_missing);
    if (t.lost_data) return -1;
    return t.saved_failed + t.saved_missing == 0 ? 0 : 2;
}
