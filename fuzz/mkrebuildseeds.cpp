// Writes the seed corpus of the rebuild fuzz target: generated bundles of every shape the builder
// makes (with missing types, repeated IDs, and -k), each extracted with -j by the program itself,
// in-process, and its directory packed (directory_pack.h).
//
//   mkrebuildseeds <output directory>
#include "asset_values.h"
#include "bundle_builder.h"
#include "cli/vorkelin.h"
#include "directory_pack.h"
#include "io/run.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    fs::create_directories(out);
    const fs::path work = fs::temp_directory_path() / "vorkelin-rebuild-seeds";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::current_path(work);
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const bool keep_going = seed % 2 == 0;
        bb::Bundle b = bb::random_bundle(seed, {.types = 2 + static_cast<uint32_t>(seed % 3),
                                                .assets = 3 + static_cast<uint32_t>(seed % 5),
                                                .missing_types = seed % 3 == 0,
                                                .repeated_ids = seed % 4 == 0});
        bb::write_file("b.bundle", bb::build(b));
        std::vector<std::string> storage{"vorkelin", "-j", "-x", "b.bundle"};
        if (keep_going) storage.push_back("-k");
        std::vector<char *> args;
        for (std::string &a : storage)
            args.push_back(a.data());
        args.push_back(nullptr);
        {
            Run run;
            run_end(run, vorkelin_main(run, static_cast<int>(storage.size()), args.data()));
        }
        const std::string packed = directory_pack::pack(work / "b");
        std::ofstream f(out / ("seed" + std::to_string(seed)), std::ios::binary);
        f.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        fs::remove_all(work / "b");
    }
    fs::remove_all(work);
    return 0;
}
