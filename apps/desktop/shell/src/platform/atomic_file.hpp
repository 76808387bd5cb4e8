#pragma once
// Writing a file whole or not at all. The POSIX backend (atomic_file_posix.cpp)
// serves Linux and macOS alike.
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

namespace orvane::platform {

// Makes the file at `path` hold exactly `contents`: the bytes go to a new
// temporary file in the same folder, which is flushed to the disk and then
// renamed over `path`, so a reader (or a crash) meets the old file or the
// new one, never a part. A file that was there keeps its permissions; a new
// one gets the usual ones (0666 less the umask). A link at `path` is followed:
// the file it names is replaced, the link stays. On failure nothing at
// `path` has changed, no temporary file is left, and the error is the
// system's description of what went wrong ("Permission denied").
Result<std::monostate> write_file_atomically(const std::string& path, std::string_view contents);

}  // namespace orvane::platform
