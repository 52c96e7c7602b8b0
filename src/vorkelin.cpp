// Front end: banner, options and the run sequence that reads a bundle's records in file order.
#include "vorkelin.h"

#include "bundle.h"
#include "console.h"
#include "exit_path.h"
#include "extract.h"
#include "progress.h"
#include "readers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Tracks the latest successful bundle_open without owning it; bundle_close frees the stream.
InputStream *current_input = nullptr;
}

InputStream *bundle_current_input() {
    return current_input;
}

InputStream *bundle_open(const char *filename) {
    auto *fd = new InputStream;
    if (!stream_open(fd, filename)) {
        // Saved at once, because later library calls may overwrite errno before the message is
        // built.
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
    current_input = fd;
    return fd;
}

void bundle_close(InputStream *fd) {
    stream_close(fd);
    // Closing an older stream leaves a more recently opened one registered.
    if (current_input == fd) current_input = nullptr;
    delete fd;
}

int bundle_extract(const char *filename, const Options &opt) {
    InputStream *fd = bundle_open(filename);
    progress_start(stream_file_size(fd));
    bundle_Header *b_header = bundle_read_header(fd, opt);
    if (b_header == nullptr) {
        print_err(0, "Can't read header\n");
        // This call must not return, since the next step dereferences b_header.
        vorkelin_exit(-1);
    }
    stream_seek_abs(fd, b_header->header_size);
    bundle_AssetBundle *b_AssetBundle = bundle_read_AssetBundle(fd, opt);
    // The offset counts from the asset bundle's own position: with _filepos 64 and an offset of
    // 32, reading resumes at byte 96.
    stream_seek_abs(fd, b_AssetBundle->_filepos + b_AssetBundle->data_ofs_bundleinfo);
    bundle_AssetBundleInfo *b_AssetBundleInfo = bundle_read_AssetBundleInfo(fd, opt);

    // From here to the index table there are no seeks, so each read starts where the previous one
    // left the stream.
    bundle_AssetFormatTable *b_AssetFormatTable = bundle_read_AssetFormatTable(fd, opt);
    b_AssetBundleInfo->formatTable = b_AssetFormatTable;

    unsigned char zero_word[4];
    if (stream_read(fd, zero_word, sizeof zero_word) != sizeof zero_word) {
        print_err(0, "Unexpected EOF\n");
        vorkelin_exit(-1);
    }
    uint32_t temp;
    // Copying avoids an unaligned or aliased read, and a test against zero gives the same answer
    // in either byte order.
    std::memcpy(&temp, zero_word, sizeof temp);
    if (temp != 0) {
        print_err(0, "Can't find padding after AssetFormatTable");
        vorkelin_exit(-1);
    }

    bundle_AssetIndexTable *b_AssetIndexTable = bundle_read_AssetIndexTable(fd, opt);
    b_AssetBundleInfo->indexTable = b_AssetIndexTable;

    // Both tables must be attached to the info by now, and the status is kept so the stream can be
    // closed before returning.
    const int status = bundle_extract_assets(filename, fd, b_AssetBundleInfo, opt);
    bundle_close(fd);
    return status;
}

int vorkelin_main(int argc, char **argv) {
    print_banner();
    Options opt;
    // A negative status means carry on; zero or above ends the program with that value.
    if (const int status = parse_options(argc, argv, opt); status >= 0) return status;
    if (opt.mode == RunMode::Extract) return bundle_extract(opt.filename, opt);
    return 0;
}
