// The command line: the banner, the usage text and one options record that the run is given.
#pragma once
#include <cstdint>
#include <vector>

// What the run does.
enum class RunMode : uint8_t {
    None,    // no mode option: banner only
    Extract, // -x
    Check    // -c: accepted, does nothing
};

// Every setting the command line makes. Filled once by parse_options, then only read.
struct Options {
    RunMode mode = RunMode::None;
    int verbose = 0;                // 0, 20 (-v) or 30 (-vv); the parse trace shows above 20
    bool dumpoffsets = false;       // -o: dump labels carry input positions
    bool keep_going = false;        // -k: a failing asset is saved and the run goes on
    bool json = false;              // -j: dump files are JSON documents
    const char *filename = nullptr; // the last argument that is not an option
    // -t: bundles whose format tables lend trees to assets whose type the bundle lacks, in the
    // order given.
    std::vector<const char *> type_sources;
};

// Whether the record readers print their parse trace.
inline bool tracing(const Options &opt) {
    return opt.verbose > 20;
}

// Writes the two banner lines.
void print_banner();
void usage(const char *name);
// Parses the arguments in order, each taking effect at once (-h prints the usage text there).
// Returns -1 when the run goes on, else the exit status of an option error, after its message.
int parse_options(int argc, char **argv, Options &opt);
