// Front end: banner, options and the run sequence that reads a bundle's records in file order.
#include "cli/vorkelin.h"

#include "bundle/readers.h"
#include "bundle/records.h"
#include "cli/each_bundle.h"
#include "cli/listing.h"
#include "extract/extraction.h"
#include "io/console.h"
#include "io/progress.h"
#include "rebuild/rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Reads the header, the two container records and the format table of every -t bundle, without
// a parse trace, numbering their nodes from `serial` on. A line naming each file comes before
// anything of it is read, so that the report of a short read stands under the name of the file it
// is about.
Result<std::vector<TypeSource>> read_type_sources(Run &run, const Options &opt, uint32_t serial) {
    Options quiet = opt;
    quiet.verbose = 0;
    // A table that counts no entries reads as empty, and is refused below in words of its own.
    quiet.keep_going = true;
    Console &console = run.console;
    Arena &arena = run.arena;
    std::vector<TypeSource> sources;
    for (const char *name : opt.type_sources) {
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
        if ((*table)->num_entries == 0) return failure_err(-1, 0, "No type trees in %s\n", name);
        serial += (*table)->num_nodes;
        sources.push_back({name, *table});
    }
    return sources;
}

// The trees of the -t bundles, numbered after the bundle's own nodes.
Result<std::vector<TypeSource>> read_type_sources_after(Run &run, const Options &opt,
                                                        const bundle_AssetBundleInfo *info) {
    const bundle_AssetFormatTable *table = info->formatTable;
    return read_type_sources(run, opt, table->first_serial + table->num_nodes);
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
                                                    const Options &opt, BundleRecords *records) {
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

    Result<bundle_AssetFormatTable *> b_AssetFormatTable =
        bundle_read_AssetFormatTable(fd, console, arena, opt);
    if (!b_AssetFormatTable) return b_AssetFormatTable.take_failure();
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
        bundle_read_tables(fd, run.console, run.arena, opt, &records);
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
    Result<bundle_AssetBundleInfo *> info = bundle_read_tables(fd, run.console, run.arena, opt);
    if (!info) return info.take_failure();
    Result<std::vector<TypeSource>> sources = read_type_sources_after(run, opt, *info);
    if (!sources) return sources.take_failure();
    return bundle_list_assets(run, fd, *info, opt, *sources);
}

int vorkelin_main(Run &run, int argc, char **argv) {
    Options opt;
    const int status = parse_options(argc, argv, opt);
    // A listing keeps standard output for itself: the banner and every message go to standard
    // error.
    if (opt.mode == RunMode::List)
        console_open(run.console, run.writer, run.progress, STDERR_FILENO);
    print_start(run.console, opt, argv[0]);
    if (status >= 0) return status;
    switch (opt.mode) {
    case RunMode::Extract:
        // With -k every file named is extracted; otherwise the last one.
        if (opt.keep_going && opt.filenames.size() > 1) return extract_each(run, opt, extract_one);
        return run_status(run.console, bundle_extract(run, opt.filename, opt));
    case RunMode::List:
        return run_status(run.console, bundle_list(run, opt.filename, opt));
    case RunMode::Rebuild:
        return bundle_rebuild(run.console, opt.filename);
    case RunMode::None:
    case RunMode::Check:
        break;
    }
    return 0;
}
