// Extraction: the output directory and the loop over the index entries, which runs the dump walk
// for each asset and decides what a failure inside an asset means.
#include "extract.h"

#include "dump_walk.h"
#include "memfunc.h"
#include "messages.h"
#include "outfile.h"
#include "text_writer.h"
#include "textfmt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

bundle_AssetInfo *findassetinfo(bundle_AssetFormatTable *b_AssetFormatTable, uint32_t typ) {
    for (uint32_t i = 0; i < b_AssetFormatTable->num_entries; ++i)
        if (b_AssetFormatTable->children[i].typ == typ) return &b_AssetFormatTable->children[i];
    return nullptr;
}

namespace {

// Claims `name` as the output directory. A name that exists, or that another process creates
// between the presence check and the creation, is taken; any other failure to create it is left
// to show when the program changes into it.
bool claim_directory(const char *name) {
    if (fileordir_present(name)) return false;
    return mkdir(name, 0777) == 0 || errno != EEXIST;
}

} // namespace

char *createoutputdirectory(const char *filename) {
    char *directory = filename_noext(filename);
    if (claim_directory(directory)) return directory;
    const size_t room = std::strlen(directory) + 100;
    auto *altdirectory = static_cast<char *>(memory_alloc_array(room, 1));
    for (unsigned i = 0; i < 100; ++i) {
        std::snprintf(altdirectory, room, "%s.%u", directory, i);
        if (claim_directory(altdirectory)) return altdirectory;
    }
    print_err(0, "Output directory (%s) already exists , max tries reached", altdirectory);
    vorkelin_exit(-1);
}

namespace {

// Prints what went wrong inside an asset, as the program has always worded it; returns the exit
// status that belongs to it.
int report_failure(const DumpFailure &failure, const DumpState &st, uint32_t streamstop) {
    switch (failure.kind) {
    case DumpFailure::UnknownType:
        console_printf("Unknown basic type %s\n", failure.text);
        break;
    case DumpFailure::Shape:
        print_err(0, "%s", failure.text);
        break;
    case DumpFailure::ZeroAlloc:
        console_write("Can't alloc zero or negative memory");
        break;
    case DumpFailure::NoMemory:
        console_write("Can't alloc more memory");
        return 1;
    case DumpFailure::BlobOpen:
        print_err(1, "Writing file %s, %s", st.blob_name.c_str(), std::strerror(failure.error));
        break;
    case DumpFailure::PastEnd:
        print_err(1, "Data not successfull read, expected filepos 0x%08X but have 0x%08X\n",
                  streamstop, failure.position);
        break;
    case DumpFailure::None:
        break;
    }
    return -1;
}

} // namespace

int bundle_extract_assets(const char *filename, InputStream *fd,
                          bundle_AssetBundleInfo *b_AssetBundleInfo) {
    bundle_AssetFormatTable *b_AssetFormatTable = b_AssetBundleInfo->formatTable;
    bundle_AssetIndexTable *b_AssetIndexTable = b_AssetBundleInfo->indexTable;
    const uint32_t data_ofs_bundledata =
        b_AssetBundleInfo->_filepos + b_AssetBundleInfo->data_ofs_bundledata;

    char *outputdir = createoutputdirectory(filename);
    if (chdir(outputdir) != 0) {
        const int err = errno;
        print_err(0, "chdir('%s') failed: %s\n", outputdir, std::strerror(err));
        vorkelin_exit(-1);
    }
    OutputFile dump;
    TextWriter text;
    text.out = &dump;
    text.offsets = dumpoffsets != 0;
    DumpPlans plans;
    plans.nodes.resize(b_AssetFormatTable->num_nodes);
    DumpState st;
    st.fd = fd;
    st.plans = &plans;
    std::string outfilename;
    for (uint32_t i = 0; i < b_AssetIndexTable->num_entries; ++i) {
        const bundle_AssetIndexEntry *entry = &b_AssetIndexTable->children[i];
        const uint32_t streamstart = data_ofs_bundledata + entry->offset;
        const uint32_t streamstop = streamstart + entry->len;
        print(0, "Extracting 0x%08X ofs: 0x%08X len: 0x%08X basetype: 0x%08X\n", entry->ID,
              streamstart, entry->len, entry->type1);
        bundle_AssetInfo *b_AssetInfo = findassetinfo(b_AssetFormatTable, entry->type1);
        if (b_AssetInfo == nullptr) {
            print_err(1, "Couldn't find type info for 0x%08X!\n", entry->type1);
            continue;
        }
        char id[8];
        textfmt::hex8(id, entry->ID);
        outfilename.assign(id, 8);
        outfilename += '_';
        outfilename.append(b_AssetInfo->child.type_name, b_AssetInfo->child.type_name_len);
        if (!outfile_open(&dump, outfilename.c_str())) {
            const int err = errno;
            print_err(0, "Writing file %s, %s", outfilename.c_str(), std::strerror(err));
            vorkelin_exit(-1);
        }
        stream_seek_abs(fd, streamstart);
        st.outfilename = outfilename.c_str();
        st.open.clear();
        const DumpFailure failure = bundle_extract_data(st, text, &b_AssetInfo->child, 0);
        // A failure ends the run; the fatal path writes out and closes the dump file as written.
        if (failure) vorkelin_exit(report_failure(failure, st, streamstop));
        text.end_document();
        const uint32_t position = stream_tell(fd);
        if (position != streamstop) {
            print_err(1, "Data not successfull read, expected filepos 0x%08X but have 0x%08X\n",
                      streamstop, position);
            vorkelin_exit(-1);
        }
        if (!outfile_close(&dump)) {
            print_err(1, "Couldn't write file %s\n", outfilename.c_str());
            vorkelin_exit(-1);
        }
    }
    outfile_release(&dump);
    return 0;
}
