// Front end: banner, options and the run sequence that reads a bundle's records in file order.
#include "cli/vorkelin.h"

#include "bundle/readers.h"
#include "bundle/records.h"
#include "cli/each_bundle.h"
#include "cli/listing.h"
#include "cli/tree_library.h"
#include "extract/extraction.h"
#include "io/console.h"
#include "io/hint.h"
#include "io/memory.h"
#include "io/progress.h"
#include "manifest/manifest.h"
#include "rebuild/rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A bundle open for the length of a scope, closed on every way out of it.
struct OpenBundle {
    Run &run;
    InputStream in;

    explicit OpenBundle(Run &r) : run(r) {}
    OpenBundle(const OpenBundle &) = delete;
    OpenBundle &operator=(const OpenBundle &) = delete;
    ~OpenBundle() { bundle_close(run, &in); }
};

// A copy of `name` that lasts as long as the run: the name of a bundle of a -t folder, which the
// borrowed-type lines and the manifest name.
Result<const char *> kept_name(Arena &arena, const std::string &name) {
    Result<void *> block = memory_keep(arena, name.size() + 1);
    if (!block) return block.take_failure();
    char *kept = static_cast<char *>(*block);
    std::memcpy(kept, name.c_str(), name.size() + 1);
    return kept;
}

// The bundles that -t names, in order: a file as it is, and for a directory the bundles below it,
// in name order. Notes whether a directory was among them.
Result<std::vector<const char *>> type_source_names(Arena &arena, const Options &opt,
                                                    bool &library) {
    std::vector<const char *> names;
    for (const char *name : opt.type_sources) {
        struct stat st {};
        if (stat(name, &st) != 0 || !S_ISDIR(st.st_mode)) {
            names.push_back(name);
            continue;
        }
        library = true;
        Result<std::vector<std::string>> bundles = library_bundles(name);
        if (!bundles) return bundles.take_failure();
        for (const std::string &bundle : *bundles) {
            Result<const char *> kept = kept_name(arena, bundle);
            if (!kept) return kept.take_failure();
            names.push_back(*kept);
        }
    }
    return names;
}

// Reads the header, the two container records and the format table of every -t bundle, without
// a parse trace, numbering their nodes from `serial` on. A line naming each file comes before
// anything of it is read, so that the report of a short read stands under the name of the file it
// is about. A bundle whose type table is empty is passed over with a warning: a folder of bundles
// may hold some without trees. Any other failure (a file that is not a bundle, most likely a
// mistyped name) ends the run. When a folder was named or a bundle passed over, a line counts
// what was read.
Result<std::vector<TypeSource>> read_type_sources(Run &run, const Options &opt, uint32_t serial) {
    Options quiet = opt;
    quiet.verbose = 0;
    // A table that counts no entries reads as empty, and is passed over below.
    quiet.keep_going = true;
    Console &console = run.console;
    Arena &arena = run.arena;
    bool library = false;
    Result<std::vector<const char *>> names = type_source_names(arena, opt, library);
    if (!names) return names.take_failure();
    std::vector<TypeSource> sources;
    uint32_t trees = 0, skipped = 0;
    for (const char *name : *names) {
        print(console, 0, "Reading type trees from %s\n", name);
        OpenBundle source(run);
        if (Status opened = bundle_open(run, &source.in, name); !opened)
            return opened.take_failure();
        InputStream *fd = &source.in;
        Result<bundle_Header *> header = bundle_read_header(fd, console, arena, quiet);
        if (!header) return header.take_failure();
        if (*header == nullptr) return failure_err(-1, 0, "Can't read type trees from %s\n", name);
        stream_seek_abs(fd, (*header)->header_size);
        Result<bundle_AssetBundle *> record = bundle_read_AssetBundle(fd, console, arena, quiet);
        if (!record) return record.take_failure();
        stream_seek_abs(fd, (*record)->_filepos + (*record)->data_ofs_bundleinfo);
        if (Result<bundle_AssetBundleInfo *> info =
                bundle_read_AssetBundleInfo(fd, console, arena, quiet);
            !info)
            return info.take_failure();
        Result<bundle_AssetFormatTable *> table =
            bundle_read_AssetFormatTable(fd, console, arena, quiet, serial);
        if (!table) return table.take_failure();
        if ((*table)->num_entries == 0) {
            print_warn(console, 0, "No type trees in %s, skipped\n", name);
            ++skipped;
            continue;
        }
        serial += (*table)->num_nodes;
        trees += (*table)->num_entries;
        sources.push_back({name, *table});
    }
    if (library || skipped > 0)
        print(console, 0, "Read %u type trees from %zu bundles; skipped %u without type trees\n",
              trees, sources.size(), skipped);
    return sources;
}

// The trees of the -t bundles, numbered after the bundle's own nodes.
Result<std::vector<TypeSource>> read_type_sources_after(Run &run, const Options &opt,
                                                        const bundle_AssetBundleInfo *info) {
    const bundle_AssetFormatTable *table = info->formatTable;
    return read_type_sources(run, opt, table->first_serial + table->num_nodes);
}

// -p: the rebuild, and when it fails on a name that is no directory, or on a directory without a
// manifest, a hint that the rebuild starts from what -x -j writes.
int rebuild_from(Console &console, const char *directory) {
    const int status = bundle_rebuild(console, directory);
    struct stat st {};
    if (status == 0 || stat(directory, &st) != 0) return status;
    if (!S_ISDIR(st.st_mode)) {
        print_hint(console, "%s", kHintNotADirectory);
    } else {
        const std::string manifest = std::string(directory) + "/" + kManifestName;
        if (access(manifest.c_str(), F_OK) != 0 && errno == ENOENT)
            print_hint(console, kHintNoManifest, directory);
    }
    return status;
}

// One bundle of several (-x -k): the run sequence, its failure reported.
int extract_one(Run &run, const char *filename, const Options &opt) {
    return run_status(run.console, bundle_extract(run, filename, opt));
}

} // namespace

Status bundle_open(Run &run, InputStream *fd, const char *filename) {
    Result<int> opened = stream_open(fd, run.arena, filename);
    if (!opened) return opened.take_failure();
    if (const int err = *opened; err == ESPIPE)
        return failure_err(-1, 0,
                           "Opening file %s, %s: the bundle is read at positions, so it can't come "
                           "from a pipe; save it to a file first",
                           filename, std::strerror(err));
    else if (err != 0)
        return failure_err(-1, 0, "Opening file %s, %s", filename, std::strerror(err));
    stream_note_progress(fd, &run.progress.position);
    run.open_inputs.push_back(fd);
    return {};
}

void bundle_close(Run &run, InputStream *fd) {
    stream_close(fd);
    std::erase(run.open_inputs, fd);
}

Result<bundle_AssetBundleInfo *> bundle_read_tables(InputStream *fd, Console &console, Arena &arena,
                                                    const Options &opt, bool empty_types_ok,
                                                    BundleRecords *records) {
    Result<bundle_Header *> b_header = bundle_read_header(fd, console, arena, opt);
    if (!b_header) return b_header.take_failure();
    if (*b_header == nullptr) return failure_err(-1, 0, "Can't read header\n");
    stream_seek_abs(fd, (*b_header)->header_size);
    Result<bundle_AssetBundle *> b_AssetBundle = bundle_read_AssetBundle(fd, console, arena, opt);
    if (!b_AssetBundle) return b_AssetBundle.take_failure();
    stream_seek_abs(fd, (*b_AssetBundle)->_filepos + (*b_AssetBundle)->data_ofs_bundleinfo);
    Result<bundle_AssetBundleInfo *> b_AssetBundleInfo =
        bundle_read_AssetBundleInfo(fd, console, arena, opt);
    if (!b_AssetBundleInfo) return b_AssetBundleInfo;

    // The table is read as -k reads it, a table of no entries as empty, so that what refuses one
    // (without -k or a listing) can say what gets past it; the refusal is the same.
    Options types_opt = opt;
    types_opt.keep_going = true;
    Result<bundle_AssetFormatTable *> b_AssetFormatTable =
        bundle_read_AssetFormatTable(fd, console, arena, types_opt);
    if (!b_AssetFormatTable) return b_AssetFormatTable.take_failure();
    if ((*b_AssetFormatTable)->num_entries == 0 && !opt.keep_going && !empty_types_ok) {
        Failure refused = memory_refused_zero();
        refused.hint = kHintNoTypeTrees;
        return refused;
    }
    (*b_AssetBundleInfo)->formatTable = *b_AssetFormatTable;

    unsigned char zero_word[4];
    if (stream_read(fd, zero_word, sizeof zero_word) != sizeof zero_word)
        return failure_err(-1, 0, "Unexpected EOF\n");
    uint32_t temp;
    std::memcpy(&temp, zero_word, sizeof temp);
    if (temp != 0) return failure_err(-1, 0, "Can't find padding after AssetFormatTable");

    Result<bundle_AssetIndexTable *> b_AssetIndexTable =
        bundle_read_AssetIndexTable(fd, console, arena, opt);
    if (!b_AssetIndexTable) return b_AssetIndexTable.take_failure();
    (*b_AssetBundleInfo)->indexTable = *b_AssetIndexTable;
    if (records != nullptr) *records = {*b_header, *b_AssetBundle};
    return b_AssetBundleInfo;
}

Result<int> bundle_extract(Run &run, const char *filename, const Options &opt) {
    OpenBundle bundle(run);
    InputStream *fd = &bundle.in;
    if (Status opened = bundle_open(run, fd, filename); !opened) return opened.take_failure();
    progress_start(run.progress, stream_file_size(fd));
    BundleRecords records;
    Result<bundle_AssetBundleInfo *> info =
        bundle_read_tables(fd, run.console, run.arena, opt, false, &records);
    if (!info) return info.take_failure();
    Result<std::vector<TypeSource>> sources = read_type_sources_after(run, opt, *info);
    if (!sources) return sources.take_failure();
    return bundle_extract_assets(run, filename, fd, records.header, records.bundle, *info, opt,
                                 *sources);
}

Result<int> bundle_list(Run &run, const char *filename, const Options &opt) {
    OpenBundle bundle(run);
    InputStream *fd = &bundle.in;
    if (Status opened = bundle_open(run, fd, filename); !opened) return opened.take_failure();
    // A listing needs no type tree: every entry of a bundle without them is listed.
    Result<bundle_AssetBundleInfo *> info =
        bundle_read_tables(fd, run.console, run.arena, opt, true);
    if (!info) return info.take_failure();
    Result<std::vector<TypeSource>> sources = read_type_sources_after(run, opt, *info);
    if (!sources) return sources.take_failure();
    return bundle_list_assets(run, fd, *info, opt, *sources);
}

int vorkelin_main(Run &run, int argc, char **argv) {
    Options opt;
    const int status = parse_options(argc, argv, opt);
    // --help and --version print what they were asked for on standard output, and nothing else.
    if (opt.mode == RunMode::Help) {
        print_help(run.console, argv[0]);
        return 0;
    }
    if (opt.mode == RunMode::Version) {
        print_version(run.console);
        return 0;
    }
    // A listing keeps standard output for itself: the banner and every message go to standard
    // error.
    if (opt.mode == RunMode::List)
        console_open(run.console, run.writer, run.progress, STDERR_FILENO);
    print_start(run.console, opt, argv[0]);
    print_command_line_hints(run.console, opt);
    if (status >= 0) return status;
    switch (opt.mode) {
    case RunMode::Extract:
        // With -k every file named is extracted; otherwise the last one.
        if (opt.keep_going && opt.filenames.size() > 1) return extract_each(run, opt, extract_one);
        if (opt.filenames.size() > 1)
            print_hint(run.console, kHintLastBundleExtracted, opt.filename);
        return run_status(run.console, bundle_extract(run, opt.filename, opt));
    case RunMode::List:
        if (opt.filenames.size() > 1) print_hint(run.console, kHintLastBundleListed, opt.filename);
        return run_status(run.console, bundle_list(run, opt.filename, opt));
    case RunMode::Rebuild:
        if (opt.filenames.size() > 1)
            print_hint(run.console, kHintLastDirectoryRebuilt, opt.filename);
        return rebuild_from(run.console, opt.filename);
    case RunMode::None:
    case RunMode::Check: // accepted, and does nothing
        print_hint(run.console, "%s", kHintNothingDone);
        break;
    case RunMode::Help:
    case RunMode::Version:
        break;
    }
    return 0;
}
