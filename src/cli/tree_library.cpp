// The bundles of a folder that -t names.
#include "cli/tree_library.h"

#include "bundle/readers.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

// Walks a directory tree and collects the regular files whose first bytes equal kBundleSignature,
// so that names and extensions play no part in the choice.
bool begins_with_signature(const std::string &path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path has become a FIFO.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    unsigned char head[sizeof kBundleSignature];
    const ssize_t n = pread(fd, head, sizeof head, 0);
    close(fd);
    // A short file or a failed read is rejected before memcmp could look at unfilled bytes.
    return n == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kBundleSignature, sizeof head) == 0;
}

} // namespace

Result<std::vector<std::string>> library_bundles(const char *directory) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied,
                                        ec);
    if (ec)
        return failure_err(-1, 0, "Opening directory %s, %s\n", directory, ec.message().c_str());
    std::vector<std::string> bundles;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Separate from ec, so an entry whose type can't be read is passed over without ending the
        // walk.
        std::error_code kind;
        if (it->is_regular_file(kind) && begins_with_signature(it->path().string()))
            bundles.push_back(it->path().string());
    }
    if (ec)
        return failure_err(-1, 0, "Reading directory %s, %s\n", directory, ec.message().c_str());
    // Directory order is unspecified; sorting makes the result repeatable.
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}
