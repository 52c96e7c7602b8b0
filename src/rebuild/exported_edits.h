// The files that -x -j -e exported beside a document, looked at again by -p: an untouched PNG or
// member's file changes nothing; an edited one becomes the bytes that its document's encoding
// takes instead of the blob's or the member's (DocumentEdits; the member as the kind of the
// entry's type names it in export/asset_kinds.h).
#pragma once
#include "base/failure.h"
#include "rebuild/document_encoder.h"
#include "rebuild/rebuild_input.h"

#include <cstddef>

// What entry i's exported files change; nothing when it has none or they are as exported. An
// edited picture is encoded into its texture's format here: every level of its first image made
// from it, but where the edit did not reach, which keeps its stored bytes; the further images
// kept. Refused, naming the file: a PNG that is damaged or of other dimensions, a picture whose
// blob file was edited too, a texture format that cannot be encoded, transparency painted into a
// format without alpha.
Result<DocumentEdits> exported_edits(const RebuildInput &in, size_t i);
