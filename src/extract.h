// Extraction: the type-driven value dumper, its handlers and the loop that writes one dump file
// per indexed asset.
#pragma once
#include "bundle.h"
#include "filefunc.h"

#include <vector>

// A node whose value text is still open: a structure with children left to dump, or an element
// list with elements left. The dumper keeps these on an explicit stack rather than the call
// stack, so that a tree of any depth is walked without exhausting the stack.
struct bundle_OpenValue {
    const bundle_TypeInfo *node;
    int64_t level;
    bool is_list;
    uint32_t next_child;   // structures
    int64_t elements_left; // element lists
};

// The dump stream: the dump file and the values whose text is still open.
struct bundle_DumpStream {
    OutputFile file;
    std::vector<bundle_OpenValue> open;
};

using bundle_extract_handler = void (*)(InputStream *fd, bundle_DumpStream *fdout,
                                        const char *outfilename, const bundle_TypeInfo *typeinfo,
                                        int64_t indent_level);

// Dumps the value that `typeinfo` describes, from the input position, with its label.
void bundle_extract_data(InputStream *fd, bundle_DumpStream *fdout, const char *outfilename,
                         const bundle_TypeInfo *typeinfo, int64_t indent_level);

void bundle_extract_data_SInt32(InputStream *, bundle_DumpStream *, const char *,
                                const bundle_TypeInfo *, int64_t);
void bundle_extract_data_SInt16(InputStream *, bundle_DumpStream *, const char *,
                                const bundle_TypeInfo *, int64_t);
void bundle_extract_data_SInt8(InputStream *, bundle_DumpStream *, const char *,
                               const bundle_TypeInfo *, int64_t);
void bundle_extract_data_UInt32(InputStream *, bundle_DumpStream *, const char *,
                                const bundle_TypeInfo *, int64_t);
void bundle_extract_data_UInt16(InputStream *, bundle_DumpStream *, const char *,
                                const bundle_TypeInfo *, int64_t);
void bundle_extract_data_UInt8(InputStream *, bundle_DumpStream *, const char *,
                               const bundle_TypeInfo *, int64_t);
void bundle_extract_data_char(InputStream *, bundle_DumpStream *, const char *,
                              const bundle_TypeInfo *, int64_t);
void bundle_extract_data_int(InputStream *, bundle_DumpStream *, const char *,
                             const bundle_TypeInfo *, int64_t);
void bundle_extract_data_float(InputStream *, bundle_DumpStream *, const char *,
                               const bundle_TypeInfo *, int64_t);
void bundle_extract_data_bool(InputStream *, bundle_DumpStream *, const char *,
                              const bundle_TypeInfo *, int64_t);
void bundle_extract_data_array(InputStream *, bundle_DumpStream *, const char *,
                               const bundle_TypeInfo *, int64_t);
void bundle_extract_data_TypelessData(InputStream *, bundle_DumpStream *, const char *,
                                      const bundle_TypeInfo *, int64_t);
void bundle_extract_data_PPtr(InputStream *, bundle_DumpStream *, const char *,
                              const bundle_TypeInfo *, int64_t);

// The first format-table entry whose type number is `typ`, or null.
bundle_AssetInfo *findassetinfo(bundle_AssetFormatTable *b_AssetFormatTable, uint32_t typ);
// Creates the output directory beside the bundle and returns its name.
char *createoutputdirectory(const char *filename);
void bundle_extract_assets(const char *filename, InputStream *fd,
                           bundle_AssetBundleInfo *b_AssetBundleInfo);
