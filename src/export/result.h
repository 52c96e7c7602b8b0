// What a call of the export library gives back: a value, or the message that says why not.
// Nothing in the library ends the process; the caller decides what a failure means.
#pragma once

#include <string>

namespace texture {

template <typename T> struct Result {
    T value{};
    std::string error; // empty when the call succeeded; never empty on a failure
    bool ok() const { return error.empty(); }
};

} // namespace texture
