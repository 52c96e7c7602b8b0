// Record readers: one per record, each taking its fields through the field readers in file order
// and, with -vv, tracing them.
#pragma once
#include "base/settings.h"
#include "bundle/records.h"
#include "io/input_stream.h"

// Returns null (after its message) when the file's signature is not the bundle signature.
bundle_Header *bundle_read_header(InputStream *fd, const Options &opt);
bundle_AssetBundle *bundle_read_AssetBundle(InputStream *fd, const Options &opt);
bundle_AssetBundleInfo *bundle_read_AssetBundleInfo(InputStream *fd, const Options &opt);

// Reads the table; its nodes are numbered from `first_serial` on.
bundle_AssetFormatTable *bundle_read_AssetFormatTable(InputStream *fd, const Options &opt,
                                                      uint32_t first_serial = 0);
// Reads an entry; its nodes are numbered on from `serial`, which is left past the last of them.
void bundle_read_AssetInfo_into(InputStream *fd, const Options &opt, bundle_AssetInfo *obj,
                                uint32_t &serial);
// Reads a node and its whole subtree; `ident_level` is the trace level of the node's heading.
void bundle_read_TypeInfo_into(InputStream *fd, const Options &opt, bundle_TypeInfo *obj,
                               int64_t ident_level, uint32_t &serial);

bundle_AssetIndexTable *bundle_read_AssetIndexTable(InputStream *fd, const Options &opt);
void bundle_read_AssetIndexEntry_into(InputStream *fd, const Options &opt,
                                      bundle_AssetIndexEntry *obj, int64_t ident_level);

inline constexpr uint8_t kBundleSignature[8] = {'U', 'n', 'i', 't', 'y', 'R', 'a', 'w'};
