// Record readers: one per record, each taking its fields through the field readers in file order
// and, with -vv, tracing them on the console. Records and their strings come from the run's arena.
// A reader returns its record, or the failure that ends the run (a short read's end-of-file
// report, memory that cannot be had, a signal that asked the run to stop).
#pragma once
#include "base/failure.h"
#include "base/settings.h"
#include "bundle/records.h"
#include "io/console.h"
#include "io/input_stream.h"
#include "io/memory.h"

// Null (after its message) when the file's signature is not the bundle signature.
Result<bundle_Header *> bundle_read_header(InputStream *fd, Console &console, Arena &arena,
                                           const Options &opt);
Result<bundle_AssetBundle *> bundle_read_AssetBundle(InputStream *fd, Console &console,
                                                     Arena &arena, const Options &opt);
// Reads the further files of a container that `b` counts (its unk, less its own), right after it.
// A count whose entries cannot fit between the record and the first file's bytes is taken for no
// count: nothing more is read.
Status bundle_read_AssetBundleEntries(InputStream *fd, Console &console, Arena &arena,
                                      const Options &opt, bundle_AssetBundle *b);
Result<bundle_AssetBundleInfo *> bundle_read_AssetBundleInfo(InputStream *fd, Console &console,
                                                             Arena &arena, const Options &opt);

// Reads the table; its nodes are numbered from `first_serial` on.
Result<bundle_AssetFormatTable *> bundle_read_AssetFormatTable(InputStream *fd, Console &console,
                                                               Arena &arena, const Options &opt,
                                                               uint32_t first_serial = 0);
// Reads an entry; its nodes are numbered on from `serial`, which is left past the last of them.
Status bundle_read_AssetInfo_into(InputStream *fd, Console &console, Arena &arena,
                                  const Options &opt, bundle_AssetInfo *obj, uint32_t &serial);
// Reads a node and its whole subtree; `ident_level` is the trace level of the node's heading.
Status bundle_read_TypeInfo_into(InputStream *fd, Console &console, Arena &arena,
                                 const Options &opt, bundle_TypeInfo *obj, int64_t ident_level,
                                 uint32_t &serial);

Result<bundle_AssetIndexTable *> bundle_read_AssetIndexTable(InputStream *fd, Console &console,
                                                             Arena &arena, const Options &opt);
Status bundle_read_AssetIndexEntry_into(InputStream *fd, Console &console, const Options &opt,
                                        bundle_AssetIndexEntry *obj, int64_t ident_level);

inline constexpr uint8_t kBundleSignature[8] = {'U', 'n', 'i', 't', 'y', 'R', 'a', 'w'};
