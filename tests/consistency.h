// The check that a plain dump and a dump with input positions (-o) say the same: runs of list
// elements are only taken without -o, so the two outputs come from different code for the same
// values. Shared by the tests and the fuzz target.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace consistency {

// The text with every "@0x" followed by eight upper-case hexadecimal digits removed.
std::string strip_positions(std::string_view text);

// Compares the output directory of a plain run with that of a run with -o: the same file names,
// blob files equal, dump files equal once positions are removed from both. Returns "" when they
// agree, else a description of the first difference.
std::string compare_trees(const std::filesystem::path &plain,
                          const std::filesystem::path &with_offsets);

} // namespace consistency
