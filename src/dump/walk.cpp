// The walk of one asset's bytes under its type info tree, instantiated for the dump's own writers:
// text, JSON, the trial walks' discard writer and the listing's name writer.
#include "dump/walk_impl.h"

#include "dump/discard_writer.h"
#include "dump/json_writer.h"
#include "dump/name_writer.h"
#include "dump/text_writer.h"

template DumpFailure bundle_extract_data<TextWriter>(DumpState &, TextWriter &,
                                                     const bundle_TypeInfo *, int64_t);
template DumpFailure bundle_extract_data<JsonWriter>(DumpState &, JsonWriter &,
                                                     const bundle_TypeInfo *, int64_t);
template DumpFailure bundle_extract_data<DiscardWriter>(DumpState &, DiscardWriter &,
                                                        const bundle_TypeInfo *, int64_t);
template DumpFailure bundle_extract_data<NameWriter>(DumpState &, NameWriter &,
                                                     const bundle_TypeInfo *, int64_t);
