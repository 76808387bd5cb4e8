#pragma once
// Unpacking an update package: a gzip-compressed tar archive whose content is
// the app folder. Everything is written relative to the descriptor of the
// folder it is unpacked into, never through a link: no absolute path, no "..",
// no device, FIFO or socket, and a hard link only to a file unpacked before.
// Once unpacked, every symbolic link in the app folder is resolved against
// the unpacked tree as the system resolves it (links through links included);
// one that ends outside the app folder, or nowhere, refuses the package.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

namespace orvane::update {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 1ull << 30;  // 1 GiB of file content
  std::size_t max_entries = 100000;
};

// Folders nested deeper than this are refused (no app needs them, and every
// walk over the tree holds one descriptor per level).
inline constexpr std::size_t kMaxPathDepth = 64;

// Unpacks the archive read from `archive` (a descriptor read from offset 0
// on, whatever its own offset) into `into`, an empty folder's descriptor. On
// failure the folder may hold part of the archive; the caller removes it.
Result<std::monostate> unpack_package(int archive, int into, const UnpackLimits& limits = {});

// The path of an archive entry made relative and plain ("a/./b" is "a/b");
// fails for an absolute path, one with a ".." component or one nested deeper
// than kMaxPathDepth. Empty for the folder itself.
Result<std::string> entry_path(std::string_view name);

// The unpacked app inside `unpacked` (a folder's descriptor): the folder
// itself (answered as "") or its top-level folder that holds the app's
// executable `executable_name` as a regular file.
Result<std::string> find_unpacked_app(int unpacked, std::string_view executable_name);

// Resolves every symbolic link of the app folder `app` inside `unpacked`;
// fails for the first that leaves the app folder or leads nowhere.
Result<std::monostate> check_links(int unpacked, std::string_view app);

inline constexpr std::string_view kAppNotInArchive = "binary for the current target not found in the archive";

}  // namespace orvane::update
