// The settings of a run: what the command line asked for, as one record that every stage reads.
// Filled once by the command line, then only read.
#pragma once
#include <cstdint>
#include <vector>

// What the run does.
enum class RunMode : uint8_t {
    None,    // no mode option: banner only
    Extract, // -x
    Check,   // -c: accepted, does nothing
    List,    // -l: one line per index entry, nothing written to disk
    Rebuild, // -p: the file name is a directory written by -x -j
    Help,    // --help: every option, one line each, on standard output; nothing else
    Version  // --version: the name and version on standard output; nothing else
};

// Why parsing stopped short of a run.
enum class OptionError : uint8_t {
    None,
    Unknown,          // an option whose second character means nothing: `error_arg`
    MissingFilename,  // no argument that is not an option
    MissingDirectory, // -d as the last argument
    MissingTypeSource // -t as the last argument
};

// Every setting the command line makes. Filled once by parse_options, then only read.
struct Options {
    RunMode mode = RunMode::None;
    int verbose = 0;                     // 0, 20 (-v) or 30 (-vv); the parse trace shows above 20
    bool dumpoffsets = false;            // -o: dump labels carry input positions
    bool keep_going = false;             // -k: a failing asset is saved and the run goes on
    bool json = false;                   // -j: dump files are JSON documents
    bool export_files = false;           // -e: pictures, texts and models beside the dumps
    const char *filename = nullptr;      // the last argument that is not an option
    std::vector<const char *> filenames; // every such argument, in order
    // -t: bundles whose format tables lend trees to assets whose type the bundle lacks, in the
    // order given.
    std::vector<const char *> type_sources;
    const char *outdir = nullptr; // -d DIRECTORY: where the output directory goes
    // What parsing met, printed after the banner by print_start: the usage text once per -h,
    // then the error that stopped it, if any.
    unsigned help_requests = 0;
    OptionError error = OptionError::None;
    const char *error_arg = nullptr;
    // Arguments of several option letters (-xkj), of which only the second character counted:
    // each gets a hint on standard error.
    std::vector<const char *> crowded_options;
};

// Whether a compressed bundle is read (in its raw form): with -k and with -l. The strict run reads
// raw bundles only.
inline bool reads_compressed(const Options &opt) {
    return opt.keep_going || opt.mode == RunMode::List;
}

// Whether the record readers print their parse trace.
inline bool tracing(const Options &opt) {
    return opt.verbose > 20;
}
