// The files of a container: the asset bundle record names the first, and counts them all; the
// further ones follow it. Most bundles hold one file, the serialized file whose info record the
// asset bundle record leads to; whole game builds hold several (serialized files, libraries,
// resources).
#pragma once
#include "bundle/records.h"
#include "io/input_stream.h"

#include <cstdint>
#include <string>
#include <vector>

struct ContainerFile {
    const char *name = nullptr;
    uint32_t position = 0; // in the bundle: the asset bundle record's position plus the offset
    uint32_t size = 0;
};

// The container's files in the record's order.
std::vector<ContainerFile> container_files(const bundle_AssetBundle &b);

// Whether the file is a serialized file: it lies within the bundle, and its first 20 bytes read as
// an info record whose sizes and offsets fit the file (the data offset past the info record and
// within the file, the two sizes within the file). A library or a resource file fails this
// almost always: its first words are no such sizes.
bool holds_serialized_file(const InputStream *fd, const ContainerFile &f);

// The file's name as the name of a file or directory inside the output directory: path
// separators, control characters and the characters some file systems refuse become '_', names
// that are empty or all dots get a '_' in front, and long names are cut to 200 bytes.
std::string container_file_dirent(const char *name);
