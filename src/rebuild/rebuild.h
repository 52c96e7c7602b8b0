// -p: a bundle rebuilt from the directory that a JSON extraction (-x -j) wrote, into a new file
// beside that directory.
#pragma once
#include "io/console.h"

// Rebuilds the bundle of `directory`. The top of -p: returns 0 once the new file is complete and
// named on the console; else the status of the failure, after its message, with nothing written.
int bundle_rebuild(Console &console, const char *directory);
