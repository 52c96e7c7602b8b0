// Front end: banner, options and the run sequence that reads a bundle's records in file order.
#include "vorkelin.h"

#include "bundle.h"
#include "extract.h"
#include "memfunc.h"
#include "messages.h"
#include "progress.h"
#include "readers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
InputStream *current_input = nullptr;
}

InputStream *bundle_current_input() {
    return current_input;
}

void usage(const char *name) {
    console_printf(
        "Usage: %s <options> file\n -x extract file\n -v verbose\n -vv extra verbose\n -o "
        "dump offsets\n \n",
        name);
}

InputStream *bundle_open(const char *filename) {
    auto *fd = static_cast<InputStream *>(memory_alloc(sizeof(InputStream)));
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
    current_input = fd;
    return fd;
}

void bundle_close(InputStream *fd) {
    stream_close(fd);
    if (current_input == fd) current_input = nullptr;
}

int bundle_extract(const char *filename) {
    InputStream *fd = bundle_open(filename);
    progress_start(fd->file_size);
    bundle_Header *b_header = bundle_read_header(fd);
    if (b_header == nullptr) {
        print_err(0, "Can't read header\n");
        vorkelin_exit(-1);
    }
    stream_seek_abs(fd, b_header->header_size);
    bundle_AssetBundle *b_AssetBundle = bundle_read_AssetBundle(fd);
    stream_seek_abs(fd, b_AssetBundle->_filepos + b_AssetBundle->data_ofs_bundleinfo);
    bundle_AssetBundleInfo *b_AssetBundleInfo = bundle_read_AssetBundleInfo(fd);

    bundle_AssetFormatTable *b_AssetFormatTable = bundle_read_AssetFormatTable(fd);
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

    bundle_AssetIndexTable *b_AssetIndexTable = bundle_read_AssetIndexTable(fd);
    b_AssetBundleInfo->indexTable = b_AssetIndexTable;

    const int status = bundle_extract_assets(filename, fd, b_AssetBundleInfo);
    bundle_close(fd);
    return status;
}

int vorkelin_main(int argc, char **argv) {
    console_printf("vorkelin 0.1\n");
    console_printf("----------------------------------\n");
    int extractimport = 0;
    char *filename = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (arg[0] != '-') {
            // Only the last file name counts; earlier copies are simply left behind.
            filename = strdup(arg);
            if (filename == nullptr) {
                console_write("Can't alloc more memory");
                vorkelin_exit(1);
            }
            memory_adopt(filename);
            continue;
        }
        switch (arg[1]) {
        case 'c':
            extractimport = 2;
            break;
        case 'h':
            usage(argv[0]);
            break;
        case 'j':
            jsondump = 1;
            break;
        case 'k':
            keepgoing = 1;
            break;
        case 'o':
            dumpoffsets = 1;
            break;
        case 'v':
            verbose = 20;
            if (arg[2] == 'v') verbose += 10;
            break;
        case 'x':
            extractimport = 1;
            break;
        default:
            console_printf("Unknown option %s \n", arg);
            return 1;
        }
    }
    if (filename == nullptr) {
        console_printf("Missing filename \n");
        return 1;
    }
    if (extractimport == 1) return bundle_extract(filename);
    return 0;
}
