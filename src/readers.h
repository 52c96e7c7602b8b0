// Record readers: one per record, each taking its fields through the stream readers in file order.
#pragma once
#include "bundle.h"
#include "filefunc.h"

// Returns null (after its message) when the file's signature is not the bundle signature.
bundle_Header *bundle_read_header(InputStream *fd);
bundle_AssetBundle *bundle_read_AssetBundle(InputStream *fd);
bundle_AssetBundleInfo *bundle_read_AssetBundleInfo(InputStream *fd);

bundle_AssetFormatTable *bundle_read_AssetFormatTable(InputStream *fd);
void bundle_read_AssetInfo_into(InputStream *fd, bundle_AssetInfo *obj);
// Reads a node and its whole subtree; `ident_level` is the trace level of the node's heading.
void bundle_read_TypeInfo_into(InputStream *fd, bundle_TypeInfo *obj, int64_t ident_level);

bundle_AssetIndexTable *bundle_read_AssetIndexTable(InputStream *fd);
void bundle_read_AssetIndexEntry_into(InputStream *fd, bundle_AssetIndexEntry *obj,
                                      int64_t ident_level);

inline constexpr uint8_t kBundleSignature[8] = {'U', 'n', 'i', 't', 'y', 'R', 'a', 'w'};
