// The names of files in the directory being rebuilt, as the manifest and the documents give them.
#pragma once
#include <string>

// A name that stays inside the directory: not empty, no path, not "." or "..", no zero byte.
inline bool plain_file_name(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}
