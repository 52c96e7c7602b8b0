// A folder of bundles as a library of type trees (-t DIR): the files below it that are bundles.
#pragma once
#include "base/failure.h"

#include <string>
#include <vector>

// Every regular file below `directory` (at any depth; a link to a file counts, a link to a
// directory is not followed) that begins with the bundle signature, sorted by path byte for byte.
// Files that cannot be opened or read are passed over, as are subdirectories that may not be
// entered; a `directory` that cannot be read, or another error while reading it, is the failure.
Result<std::vector<std::string>> library_bundles(const char *directory);
