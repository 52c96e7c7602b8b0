// Path helpers, and the claim of a free name for a new output: the output directory, and the file
// that a rebuild writes.
#pragma once
#include "base/failure.h"

#include <cstdint>
#include <string>

// The path without the extension of its last component. The extension begins at the component's
// last '.' that has some other character before it within the component: "data.old/level" and
// ".hidden" have none, "x.y.z" gives "x.y".
std::string filename_noext(const char *file);
// 1 when a file or directory of that name exists or cannot be examined, 0 when it does not exist.
int fileordir_present(const char *filedir);

// What became of a claim of a free name.
struct NameClaim {
    enum Outcome : uint8_t {
        Made,     // `name` is the new output's
        Refused,  // `name` could not be made: `error` is the errno of the refusal
        Exhausted // every name was taken; `name` is the last one tried
    };
    Outcome outcome = Exhausted;
    std::string name;
    int error = 0;
};

// Claims the first free name of `stem + ext`, then `stem.0 + ext` to `stem.99 + ext`, for a new
// directory, or (with `existing`) for the complete file `existing`, which then takes that name
// and loses its own. A name is claimed atomically (mkdir, a hard link), so that two runs never
// share one, and nothing that exists is ever replaced. A name that exists, or that another process
// takes between the look and the claim, is taken: the next one is tried.
NameClaim claim_free_name(const std::string &stem, const std::string &ext,
                          const char *existing = nullptr);
// "<what> (<name>) already exists , max tries reached": the report of an exhausted claim.
std::string claim_exhausted_text(const char *what, const std::string &name);

// Creates the output directory of the bundle `filename` and returns its name. Without `outdir`
// (-d) it goes beside the bundle: the path without its extension, else that name followed by .0
// to .99. With `outdir`, that directory itself when it can be created; when it exists already, the
// same names inside it, from the bundle's name without its directory part. A directory that
// cannot be made, and a claim that finds every name taken, are failures.
Result<std::string> createoutputdirectory(const char *filename, const char *outdir);
