// Front end: banner, options and the run sequence that reads a bundle's records in file order.
#include "cli/vorkelin.h"

#include "bundle/readers.h"
#include "bundle/records.h"
#include "cli/each_bundle.h"
#include "cli/listing.h"
#include "extract/extraction.h"
#include "io/console.h"
#include "io/exit_path.h"
#include "io/progress.h"
#include "rebuild/rebuild.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The bundles open now: the one being extracted, and a -t bundle while its tables are read.
std::vector<InputStream *> &open_inputs() {
    static std::vector<InputStream *> inputs;
    return inputs;
}

// Reads the header, the two container records and the format table of every -t bundle, without
// a parse trace, numbering their nodes from `serial` on. A line naming each file comes before
// anything of it is read: the record readers end the run themselves at a short read, and their
// report then stands under the name of the file it is about.
std::vector<TypeSource> read_type_sources(const Options &opt, uint32_t serial) {
    Options quiet = opt;
    quiet.verbose = 0;
    // A table that counts no entries reads as empty, and is refused below in words of its own.
    quiet.keep_going = true;
    std::vector<TypeSource> sources;
    for (const char *name : opt.type_sources) {
        print(0, "Reading type trees from %s\n", name);
        InputStream *fd = bundle_open(name);
        bundle_Header *header = bundle_read_header(fd, quiet);
        if (header == nullptr) {
            print_err(0, "Can't read type trees from %s\n", name);
            vorkelin_exit(-1);
        }
        stream_seek_abs(fd, header->header_size);
        bundle_AssetBundle *record = bundle_read_AssetBundle(fd, quiet);
        stream_seek_abs(fd, record->_filepos + record->data_ofs_bundleinfo);
        bundle_read_AssetBundleInfo(fd, quiet);
        bundle_AssetFormatTable *table = bundle_read_AssetFormatTable(fd, quiet, serial);
        bundle_close(fd);
        if (table->num_entries == 0) {
            print_err(0, "No type trees in %s\n", name);
            vorkelin_exit(-1);
        }
        serial += table->num_nodes;
        sources.push_back({name, table});
    }
    return sources;
}

} // namespace

InputStream *bundle_current_input() {
    return open_inputs().empty() ? nullptr : open_inputs().back();
}

InputStream *bundle_open(const char *filename) {
    auto *fd = new InputStream;
    if (!stream_open(fd, filename)) {
        const int err = errno;
        if (err == ESPIPE)
            print_err(0,
                      "Opening file %s, %s: the bundle is read at positions, so it can't come "
                      "from a pipe; save it to a file first",
                      filename, std::strerror(err));
        else
            print_err(0, "Opening file %s, %s", filename, std::strerror(err));
        vorkelin_exit(-1);
    }
    open_inputs().push_back(fd);
    return fd;
}

void bundle_close(InputStream *fd) {
    stream_close(fd);
    std::erase(open_inputs(), fd);
    delete fd;
}

bundle_AssetBundleInfo *bundle_read_tables(InputStream *fd, const Options &opt,
                                           BundleRecords *records) {
    bundle_Header *b_header = bundle_read_header(fd, opt);
    if (b_header == nullptr) {
        print_err(0, "Can't read header\n");
        vorkelin_exit(-1);
    }
    stream_seek_abs(fd, b_header->header_size);
    bundle_AssetBundle *b_AssetBundle = bundle_read_AssetBundle(fd, opt);
    stream_seek_abs(fd, b_AssetBundle->_filepos + b_AssetBundle->data_ofs_bundleinfo);
    bundle_AssetBundleInfo *b_AssetBundleInfo = bundle_read_AssetBundleInfo(fd, opt);

    bundle_AssetFormatTable *b_AssetFormatTable = bundle_read_AssetFormatTable(fd, opt);
    b_AssetBundleInfo->formatTable = b_AssetFormatTable;

    unsigned char zero_word[4];
    if (stream_read(fd, zero_word, sizeof zero_word) != sizeof zero_word) {
        print_err(0, "Unexpected EOF\n");
        vorkelin_exit(-1);
    }
    uint32_t temp;
    std::memcpy(&temp, zero_word, sizeof temp);
    if (temp != 0) {
        print_err(0, "Can't find padding after AssetFormatTable");
        vorkelin_exit(-1);
    }

    bundle_AssetIndexTable *b_AssetIndexTable = bundle_read_AssetIndexTable(fd, opt);
    b_AssetBundleInfo->indexTable = b_AssetIndexTable;
    if (records != nullptr) *records = {b_header, b_AssetBundle};
    return b_AssetBundleInfo;
}

int bundle_extract(const char *filename, const Options &opt) {
    InputStream *fd = bundle_open(filename);
    progress_start(stream_file_size(fd));
    BundleRecords records;
    bundle_AssetBundleInfo *b_AssetBundleInfo = bundle_read_tables(fd, opt, &records);
    const bundle_AssetFormatTable *b_AssetFormatTable = b_AssetBundleInfo->formatTable;
    const std::vector<TypeSource> sources =
        read_type_sources(opt, b_AssetFormatTable->first_serial + b_AssetFormatTable->num_nodes);
    const int status = bundle_extract_assets(filename, fd, records.header, records.bundle,
                                             b_AssetBundleInfo, opt, sources);
    bundle_close(fd);
    return status;
}

int bundle_list(const char *filename, const Options &opt) {
    InputStream *fd = bundle_open(filename);
    bundle_AssetBundleInfo *b_AssetBundleInfo = bundle_read_tables(fd, opt);
    const bundle_AssetFormatTable *b_AssetFormatTable = b_AssetBundleInfo->formatTable;
    const std::vector<TypeSource> sources =
        read_type_sources(opt, b_AssetFormatTable->first_serial + b_AssetFormatTable->num_nodes);
    const int status = bundle_list_assets(fd, b_AssetBundleInfo, opt, sources);
    bundle_close(fd);
    return status;
}

int vorkelin_main(int argc, char **argv) {
    Options opt;
    const int status = parse_options(argc, argv, opt);
    // A listing keeps standard output for itself: the banner and every message go to standard
    // error.
    if (opt.mode == RunMode::List) console_use_stderr();
    print_start(opt, argv[0]);
    if (status >= 0) return status;
    switch (opt.mode) {
    case RunMode::Extract:
        // With -k every file named is extracted; otherwise the last one.
        if (opt.keep_going && opt.filenames.size() > 1) return extract_each(opt, bundle_extract);
        return bundle_extract(opt.filename, opt);
    case RunMode::List:
        return bundle_list(opt.filename, opt);
    case RunMode::Rebuild:
        return bundle_rebuild(opt.filename);
    case RunMode::None:
    case RunMode::Check:
        break;
    }
    return 0;
}
