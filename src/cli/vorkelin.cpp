// Front end: banner, options and the run sequence that reads a bundle's records in file order.
#include "cli/vorkelin.h"

#include "bundle/compressed_form.h"
#include "bundle/container.h"
#include "bundle/readers.h"
#include "bundle/records.h"
#include "cli/each_bundle.h"
#include "cli/listing.h"
#include "cli/tree_library.h"
#include "extract/extraction.h"
#include "io/console.h"
#include "io/hint.h"
#include "io/interrupt.h"
#include "io/memory.h"
#include "io/outfile.h"
#include "io/paths.h"
#include "io/progress.h"
#include "io/temp_file.h"
#include "manifest/manifest.h"
#include "rebuild/rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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

// Reads the header, the two container records and the format table of every -t bundle, once for
// the whole run and before any bundle of it, without a parse trace, numbering their nodes from 0
// on (a bundle's own nodes come after them). A line naming each file comes before
// anything of it is read, so that the report of a short read stands under the name of the file it
// is about. A bundle whose type table is empty is passed over with a warning: a folder of bundles
// may hold some without trees. Any other failure (a file that is not a bundle, most likely a
// mistyped name) ends the run. When a folder was named or a bundle passed over, a line counts
// what was read.
Result<TreeLibrary> read_type_sources(Run &run, const Options &opt) {
    uint32_t serial = 0;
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
        // A library of trees may be kept compressed: its trees are read from the raw form.
        if (Status opened = bundle_open(run, &source.in, name, {true, decompress_dirs(opt, name)});
            !opened)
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
    if (library || skipped > 0) {
        // On a line of its own, whatever a source's header warning left open.
        console_end_line(console);
        print(console, 0, "Read %u type trees from %zu bundles; skipped %u without type trees\n",
              trees, sources.size(), skipped);
    }
    return TreeLibrary{std::move(sources), serial};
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
int extract_one(Run &run, const char *filename, const Options &opt, const TreeLibrary &library) {
    return run_status(run.console, bundle_extract(run, filename, opt, library));
}

} // namespace

Status bundle_open(Run &run, InputStream *fd, const char *filename, const OpenForm &form) {
    Result<int> opened = stream_open(fd, run.arena, filename);
    if (!opened) return opened.take_failure();
    if (const int err = *opened; err == ESPIPE)
        return failure_err(-1, 0,
                           "Opening file %s, %s: the bundle is read at positions, so it can't come "
                           "from a pipe; save it to a file first",
                           filename, std::strerror(err));
    else if (err != 0)
        return failure_err(-1, 0, "Opening file %s, %s", filename, std::strerror(err));
    uint8_t first[8];
    if (form.decompress && stream_read_at(fd, first, sizeof first, 0) == sizeof first &&
        is_compressed_signature(first)) {
        Result<CompressedForm> read =
            compressed_form_read(stream_descriptor(fd), stream_file_size(fd), filename);
        if (!read) return read.take_failure();
        Result<int> temp = temp_file_create(form.temp_dirs);
        if (!temp) return temp.take_failure();
        Status decompressed =
            compressed_form_decompress(stream_descriptor(fd), *temp, *read, filename, nullptr);
        if (!decompressed) {
            close(*temp);
            return decompressed;
        }
        Result<int> reopened = stream_open_fd(fd, run.arena, *temp, true);
        if (!reopened) return reopened.take_failure();
        if (*reopened != 0)
            return failure_err(-1, 0, "Opening the decompressed form of %s, %s", filename,
                               std::strerror(*reopened));
        if (form.compressed != nullptr) *form.compressed = std::move(*read);
    }
    stream_note_progress(fd, &run.progress.position);
    run.open_inputs.push_back(fd);
    return {};
}

std::vector<std::string> decompress_dirs(const Options &opt, const char *filename) {
    std::vector<std::string> dirs;
    if (opt.mode == RunMode::Extract) {
        // Beside the output, where the run writes anyway.
        if (opt.outdir != nullptr) dirs.emplace_back(opt.outdir);
        const char *slash = std::strrchr(filename, '/');
        if (slash == nullptr)
            dirs.emplace_back(".");
        else
            dirs.emplace_back(filename, slash == filename ? 1 : slash - filename);
    }
    dirs.emplace_back(); // the directory of temporary files
    return dirs;
}

void bundle_close(Run &run, InputStream *fd) {
    stream_close(fd);
    std::erase(run.open_inputs, fd);
}

Result<BundleRecords> bundle_read_container(InputStream *fd, Console &console, Arena &arena,
                                            const Options &opt, bool every_file) {
    Result<bundle_Header *> b_header = bundle_read_header(fd, console, arena, opt);
    if (!b_header) return b_header.take_failure();
    if (*b_header == nullptr) {
        Failure refused = failure_err(-1, 0, "Can't read header\n");
        uint8_t first[8];
        if (stream_read_at(fd, first, sizeof first, 0) == sizeof first &&
            is_compressed_signature(first))
            refused.hint = kHintCompressed;
        return refused;
    }
    stream_seek_abs(fd, (*b_header)->header_size);
    Result<bundle_AssetBundle *> b_AssetBundle = bundle_read_AssetBundle(fd, console, arena, opt);
    if (!b_AssetBundle) return b_AssetBundle.take_failure();
    if (every_file) {
        Status more = bundle_read_AssetBundleEntries(fd, console, arena, opt, *b_AssetBundle);
        if (!more) return more.take_failure();
    }
    return BundleRecords{*b_header, *b_AssetBundle};
}

Result<bundle_AssetBundleInfo *> bundle_read_serialized(InputStream *fd, Console &console,
                                                        Arena &arena, const Options &opt,
                                                        bool empty_types_ok,
                                                        uint32_t first_serial) {
    Result<bundle_AssetBundleInfo *> b_AssetBundleInfo =
        bundle_read_AssetBundleInfo(fd, console, arena, opt);
    if (!b_AssetBundleInfo) return b_AssetBundleInfo;

    // The table is read as -k reads it, a table of no entries as empty, so that what refuses one
    // (without -k or a listing) can say what gets past it; the refusal is the same.
    Options types_opt = opt;
    types_opt.keep_going = true;
    Result<bundle_AssetFormatTable *> b_AssetFormatTable =
        bundle_read_AssetFormatTable(fd, console, arena, types_opt, first_serial);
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
    return b_AssetBundleInfo;
}

namespace {

// A file of a container of several, with what was read of it.
struct FileOfContainer {
    ContainerFile file;
    std::string dirent;                     // its name in the output directory
    bundle_AssetBundleInfo *info = nullptr; // a serialized file's tables; null for another file
    bundle_AssetBundle record{};            // the record of one file that stands for it
};

// The files of a container of several, in order, each serialized one with its tables read (in
// file order, as -vv traces them). Their directory entries are distinct, and none is the
// manifest's name.
Result<std::vector<FileOfContainer>>
read_container_files(InputStream *fd, Run &run, const Options &opt, const bundle_AssetBundle &b,
                     bool empty_types_ok, uint32_t first_serial) {
    std::vector<FileOfContainer> files;
    std::vector<std::string> taken{kManifestName};
    for (const ContainerFile &f : container_files(b)) {
        FileOfContainer &c = files.emplace_back();
        c.file = f;
        c.dirent = container_file_dirent(f.name);
        for (int k = 2; std::find(taken.begin(), taken.end(), c.dirent) != taken.end(); ++k)
            c.dirent = container_file_dirent(f.name) + " (" + std::to_string(k) + ")";
        taken.push_back(c.dirent);
        c.record = b;
        c.record.unk = 1;
        c.record.name = const_cast<char *>(f.name);
        c.record.data_ofs_bundleinfo = f.position - b._filepos;
        c.record.size = f.size;
        c.record.num_more = 0;
        c.record.more = nullptr;
        if (!holds_serialized_file(fd, f)) continue;
        stream_seek_abs(fd, f.position);
        Result<bundle_AssetBundleInfo *> info =
            bundle_read_serialized(fd, run.console, run.arena, opt, empty_types_ok, first_serial);
        if (!info) return info.take_failure();
        c.info = *info;
    }
    return files;
}

// Saves a file of the container that is no serialized file, byte for byte, as `name` in `dir`.
Status save_container_file(InputStream *fd, const std::string &dir, const FileOfContainer &c) {
    const int dirfd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0)
        return failure_err(-1, 0, "Opening directory %s, %s\n", dir.c_str(), std::strerror(errno));
    const int out = file_create(dirfd, c.dirent.c_str());
    const int create_err = errno;
    close(dirfd);
    const std::string shown = dir + "/" + c.dirent;
    if (out < 0)
        return failure_err(-1, 0, "Couldn't write file %s, %s\n", shown.c_str(),
                           std::strerror(create_err));
    stream_seek_abs(fd, c.file.position);
    const StreamCopy copied = stream_copy_to_fd(fd, out, c.file.size);
    const int copy_err = errno;
    const bool closed = close(out) == 0;
    if (copied.write_failed || !closed)
        return failure_err(-1, 0, "Couldn't write file %s, %s\n", shown.c_str(),
                           std::strerror(copied.write_failed ? copy_err : errno));
    if (copied.written != c.file.size)
        return failure_err(-1, 0,
                           "Couldn't write file %s, the bundle ends after %llu of its %u "
                           "bytes\n",
                           shown.c_str(), static_cast<unsigned long long>(copied.written),
                           c.file.size);
    return {};
}

// -x -k of a container of several files: each serialized file into a directory of its own inside
// the output directory, every other file saved as it is beside them, one summary for all.
Result<int> extract_container(Run &run, const char *filename, InputStream *fd,
                              const BundleRecords &records, const Options &opt,
                              const TreeLibrary &library, const CompressedForm *compressed) {
    Result<std::vector<FileOfContainer>> files =
        read_container_files(fd, run, opt, *records.bundle, false, library.end_serial);
    if (!files) return files.take_failure();
    Result<std::string> created = createoutputdirectory(filename, opt.outdir);
    if (!created) return created.take_failure();
    const std::string &outputdir = *created;
    ExtractionTotals totals;
    int worst = 0;
    for (const FileOfContainer &c : *files) {
        if (const int signal = interrupted()) return interrupted_failure(signal);
        if (c.info == nullptr) {
            print(run.console, 0, "Container file %s: no serialized file, saved as it is\n",
                  c.file.name);
            Status saved = save_container_file(fd, outputdir, c);
            if (!saved) {
                console_write(run.console, saved.failure().message);
                totals.lost_data = true;
                continue;
            }
            ++totals.files_saved;
            continue;
        }
        print(run.console, 0, "Container file %s\n", c.file.name);
        const std::string dir = outputdir + "/" + c.dirent;
        if (mkdir(dir.c_str(), 0777) != 0)
            return failure_err(-1, 0, "Creating directory %s, %s\n", dir.c_str(),
                               std::strerror(errno));
        ContainerScope scope;
        scope.directory = dir;
        scope.name = c.dirent.c_str();
        scope.record = &c.record;
        scope.end = uint64_t{c.file.position} + c.file.size;
        scope.elsewhere = {records.bundle->_filepos + record_size(c.record), c.file.position};
        scope.totals = &totals;
        Result<int> status = bundle_extract_assets(run, filename, fd, records.header, &c.record,
                                                   c.info, opt, library.sources, nullptr, &scope);
        if (!status) return status.take_failure();
        if (status_rank(*status) > status_rank(worst)) worst = *status;
    }
    if (opt.json) {
        std::vector<ContainerManifestFile> listed;
        for (const FileOfContainer &c : *files)
            listed.push_back({c.file.name, c.file.position - records.bundle->_filepos, c.file.size,
                              c.dirent, c.info != nullptr});
        ContainerManifestInput in;
        const char *slash = std::strrchr(filename, '/');
        in.bundle_name = slash == nullptr ? filename : slash + 1;
        in.length = stream_file_size(fd);
        in.header_size = records.bundle->_filepos;
        in.files = &listed;
        in.compressed = compressed;
        in.bundle_input = fd;
        const int dirfd = open(outputdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        Status written = dirfd < 0 ? Status(failure_err(-1, 0, "Opening directory %s, %s\n",
                                                        outputdir.c_str(), std::strerror(errno)))
                                   : container_manifest_write(run.writer, dirfd, in);
        if (dirfd >= 0) close(dirfd);
        if (!written) {
            console_write(run.console, written.failure().message);
            totals.lost_data = true;
        }
    }
    const int status = extraction_summary(run.console, opt, totals, outputdir);
    return status_rank(worst) > status_rank(status) ? worst : status;
}

} // namespace

Result<int> bundle_extract(Run &run, const char *filename, const Options &opt,
                           const TreeLibrary &library) {
    OpenBundle bundle(run);
    InputStream *fd = &bundle.in;
    CompressedForm compressed;
    if (Status opened =
            bundle_open(run, fd, filename,
                        {reads_compressed(opt), decompress_dirs(opt, filename), &compressed});
        !opened)
        return opened.take_failure();
    progress_start(run.progress, stream_file_size(fd));
    const CompressedForm *form = stream_decompressed(fd) ? &compressed : nullptr;
    Result<BundleRecords> records =
        bundle_read_container(fd, run.console, run.arena, opt, reads_compressed(opt));
    if (!records) return records.take_failure();
    if (records->bundle->num_more > 0)
        return extract_container(run, filename, fd, *records, opt, library, form);
    const bundle_AssetBundle *b = records->bundle;
    stream_seek_abs(fd, b->_filepos + b->data_ofs_bundleinfo);
    Result<bundle_AssetBundleInfo *> info =
        bundle_read_serialized(fd, run.console, run.arena, opt, false, library.end_serial);
    if (!info) return info.take_failure();
    return bundle_extract_assets(run, filename, fd, records->header, records->bundle, *info, opt,
                                 library.sources, form);
}

Result<int> bundle_list(Run &run, const char *filename, const Options &opt,
                        const TreeLibrary &library) {
    OpenBundle bundle(run);
    InputStream *fd = &bundle.in;
    if (Status opened =
            bundle_open(run, fd, filename, {reads_compressed(opt), decompress_dirs(opt, filename)});
        !opened)
        return opened.take_failure();
    Result<BundleRecords> records =
        bundle_read_container(fd, run.console, run.arena, opt, reads_compressed(opt));
    if (!records) return records.take_failure();
    if (records->bundle->num_more > 0) {
        // Each file of the container under its name.
        Result<std::vector<FileOfContainer>> files =
            read_container_files(fd, run, opt, *records->bundle, true, library.end_serial);
        if (!files) return files.take_failure();
        for (const FileOfContainer &c : *files) {
            const ListedFile listed{c.file.name, c.file.size, c.info == nullptr};
            Result<int> status = c.info != nullptr ? bundle_list_assets(run, fd, c.info, opt,
                                                                        library.sources, &listed)
                                                   : bundle_list_file(run, opt, listed);
            if (!status || *status != 0) return status;
        }
        return 0;
    }
    // A listing needs no type tree: every entry of a bundle without them is listed.
    const bundle_AssetBundle *b = records->bundle;
    stream_seek_abs(fd, b->_filepos + b->data_ofs_bundleinfo);
    Result<bundle_AssetBundleInfo *> info =
        bundle_read_serialized(fd, run.console, run.arena, opt, true, library.end_serial);
    if (!info) return info.take_failure();
    return bundle_list_assets(run, fd, *info, opt, library.sources);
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
    // The trees of -t, read once for every bundle of the run.
    TreeLibrary library;
    if ((opt.mode == RunMode::Extract || opt.mode == RunMode::List) && !opt.type_sources.empty()) {
        Result<TreeLibrary> read = read_type_sources(run, opt);
        if (!read) return run_status(run.console, read.take_failure());
        library = std::move(*read);
    }
    switch (opt.mode) {
    case RunMode::Extract:
        // With -k every file named is extracted; otherwise the last one.
        if (opt.keep_going && opt.filenames.size() > 1)
            return extract_each(run, opt, library, extract_one);
        if (opt.filenames.size() > 1)
            print_hint(run.console, kHintLastBundleExtracted, opt.filename);
        return run_status(run.console, bundle_extract(run, opt.filename, opt, library));
    case RunMode::List:
        if (opt.filenames.size() > 1) print_hint(run.console, kHintLastBundleListed, opt.filename);
        return run_status(run.console, bundle_list(run, opt.filename, opt, library));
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
