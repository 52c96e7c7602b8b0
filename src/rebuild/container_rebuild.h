// The rebuild of a container of several files (-p of the directory that -x -k -j wrote for one):
// each serialized file rebuilt from its own directory, each other file taken from its saved copy,
// the container's table written anew with the files' new offsets and sizes.
#pragma once
#include "base/failure.h"
#include "rebuild/rebuild_image.h"
#include "rebuild/rebuilt_file.h"

// Whether the directory's manifest is a container's: it begins with {"container":
bool holds_container_manifest(const char *directory);
// Writes the container's raw form into `out`. The files keep their order and the bytes between
// them; a file whose size changed moves every byte after it by as much, rounded up to a multiple
// of 4 so that each file keeps its place modulo 4 (values are aligned to positions in the file).
// The header's sizes that gave the file's length (or the length after the header) give the new one.
Result<RebuiltImage> rebuild_container_image(const char *directory, OutputImage &out);
