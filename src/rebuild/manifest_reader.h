// The manifest read back (-p): the whole document parsed into a JSON value, then mapped onto the
// records through their descriptions (manifest/record_json.h) and onto the trees, the index with
// what serves each entry, the lent trees and the raw runs. A refusal names the place: the JSON
// pointer of the value, and its line.
#pragma once
#include "base/failure.h"
#include "bundle/compressed_form.h"
#include "bundle/records.h"
#include "manifest/layout.h"
#include "manifest/manifest.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Bytes of the file that no record and no asset produces.
struct RawRun {
    uint64_t at = 0;
    uint64_t zeros = 0; // a run of zero bytes; else `bytes`
    std::string bytes;
};

struct Manifest {
    uint32_t version = 0;
    std::string bundle_name;
    uint64_t length = 0;
    bool keep_going = false;
    std::optional<CompressedForm> compressed; // the form to write the bundle in, when compressed
    bundle_Header header{};
    bundle_AssetBundle bundle{};
    bundle_AssetBundleInfo info{};
    SizeRelation sizes[kSizeFields] = {};
    bundle_AssetFormatTable table{}; // its entries are `types`
    std::vector<bundle_AssetInfo> types;
    std::vector<bundle_AssetIndexEntry> entries;
    std::vector<EntrySource> sources; // one per entry
    std::vector<LentTree> lent;
    std::vector<RawRun> raw;

    // Storage of the records' strings, the lent trees' entries and the trees' nodes.
    std::deque<std::string> strings;
    std::deque<bundle_AssetInfo> lent_entries;
    std::vector<std::unique_ptr<bundle_TypeInfo[]>> node_arrays;
    uint32_t num_nodes = 0;
};

// Reads the manifest of the directory `dirfd`, which messages call `shown` (the directory's name
// and the manifest's).
Result<Manifest> manifest_read(int dirfd, const std::string &shown);

// The manifest of a container of several files (manifest.h), read back.
struct ContainerManifest {
    std::string bundle_name;
    uint64_t length = 0;
    uint32_t header_size = 0;
    std::optional<CompressedForm> compressed;
    std::vector<ContainerManifestFile> files;
    std::vector<RawRun> raw;
};
Result<ContainerManifest> container_manifest_read(int dirfd, const std::string &shown);
