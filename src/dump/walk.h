// The walk of one asset's bytes under its type info tree. The walk decides what is read, in which
// order, where alignment skips fall and when element lists stop; it hands every value it reads to
// a writer, which formats it. The writer is a template parameter, so that its calls inline into
// the walk's loops; the walk never knows which format it feeds.
//
// A writer W takes these events, in walk order:
//   label(node, level, position)  every node, before anything of its value is read
//   value(type, bits)             a basic value: its bytes as read, zero-extended
//   open_struct()  close_struct(level)   a structure; its children's events come between
//   open_list()    close_list(level)     an element list; its elements' events come between
//   begin_text(utf8)  text_bytes(data, n)  end_text()   a text, all its bytes, in chunks;
//                                 `utf8` says whether they are valid UTF-8 (only worked out when
//                                 W::kChecksTextEncoding is true)
//   blob(name, size)              a blob file, written beside the dump (a trial walk, which
//                                 writes nothing, hands an empty name)
//   reference(file_id, path_id)
//   end_document()                after the root's value
// and, for the elements of a list whose element node is a basic value or a flat structure, runs
// of elements that stand for exactly the events above:
//   runs()                        whether the writer takes runs now
//   begin_values(element, level, type)  values(bits, n)   n elements that are basic values
//   begin_flat(element, level, types)   flats(bits, n)    n flat structure elements: the values
//                                                         of their children, element by element
//   end_run()                     after the last elements of a run
// A writer's label of a run element always carries the level it is given, and no position.
#pragma once
#include "bundle/records.h"
#include "dump/node_plans.h"
#include "io/input_stream.h"

#include <cstdint>
#include <string>
#include <vector>

// What went wrong inside one asset's dump. The walk stops at the first failure and hands it to the
// extraction loop, which reports it and decides what it means for the run.
struct DumpFailure {
    enum Kind : uint8_t {
        None,
        UnknownType,  // a childless node that no handler serves: `text` is its type name
        Shape,        // a node of the wrong shape: `text` is the message
        ZeroAlloc,    // a count whose buffer would be 0 bytes
        NoMemory,     // a count whose buffer could never be had
        BlobOpen,     // the blob file (DumpState::blob_name) cannot be created: `detail` is errno
        WrongEnd,     // the dump ends elsewhere than its asset, or (-k) would need bytes beyond it:
                      // `detail` is that position
        TooManyEmpty, // -k: a list of elements that read no bytes, beyond the asset's budget of
                      // them: `detail` is its count
        Interrupted   // a signal asked the run to stop
    };
    // Sixteen bytes, so that it comes back from the walk's functions in registers.
    const char *text = nullptr;
    uint32_t detail = 0;
    Kind kind = None;

    explicit operator bool() const { return kind != None; }
};

// A node whose value is still open: a structure with children left to dump, or an element list
// with elements left. The walk keeps these on an explicit stack rather than the call stack, so
// that a tree of any depth is walked without exhausting the stack.
struct OpenValue {
    const bundle_TypeInfo *node;
    int64_t level;
    bool is_list;
    uint32_t next_child;   // structures
    int64_t elements_left; // element lists
};

// -k: how many elements that read no bytes (empty structures, and structures made of them, each
// counted) the element lists of one asset may dump. Elements that read bytes need no such bound:
// their reads are confined to the asset, so their lists end with its bytes.
inline constexpr uint64_t kEmptyElementBudget = uint64_t{1} << 20;

// The state of the walk over one asset.
struct DumpState {
    InputStream *fd = nullptr;
    const char *outfilename = nullptr; // the text dump's name; blob file names begin with it
    int outdir = -1;                   // the output directory, where blob files are created
    DumpPlans *plans = nullptr;
    std::vector<OpenValue> open;
    // Reads are confined to the asset (the input's end is its end), with -k and in trial walks: a
    // value that would need bytes beyond it is a failure.
    bool confined = false;
    // A trial walk, which must leave nothing on disk: a blob only moves the input.
    bool trial = false;
    // -k: what is left of the asset's kEmptyElementBudget.
    uint64_t empty_budget = 0;
    std::vector<std::string> short_blobs; // blob files of this asset that could not take all
                                          // their bytes, in order
    std::string blob_name;                // the last blob file's name
};

// Dumps the value that `typeinfo` describes, from the input position, with its label, through
// the writer `w` (TextWriter or JsonWriter; DiscardWriter for trial walks, NameWriter for a
// listing's names; and writers of later stages, which instantiate it themselves). Prints nothing: a
// failure comes back as a value.
template <class W>
DumpFailure bundle_extract_data(DumpState &st, W &w, const bundle_TypeInfo *typeinfo,
                                int64_t indent_level);

struct TextWriter;
struct JsonWriter;
struct DiscardWriter;
struct NameWriter;
extern template DumpFailure bundle_extract_data<TextWriter>(DumpState &, TextWriter &,
                                                            const bundle_TypeInfo *, int64_t);
extern template DumpFailure bundle_extract_data<JsonWriter>(DumpState &, JsonWriter &,
                                                            const bundle_TypeInfo *, int64_t);
extern template DumpFailure bundle_extract_data<DiscardWriter>(DumpState &, DiscardWriter &,
                                                               const bundle_TypeInfo *, int64_t);
extern template DumpFailure bundle_extract_data<NameWriter>(DumpState &, NameWriter &,
                                                            const bundle_TypeInfo *, int64_t);

namespace dump_walk {

inline DumpFailure wrong_end(uint64_t position) {
    return {nullptr, static_cast<uint32_t>(position), DumpFailure::WrongEnd};
}

} // namespace dump_walk
