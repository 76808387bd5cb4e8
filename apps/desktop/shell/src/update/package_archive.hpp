#pragma once
// Unpacking an update package: a gzip-compressed tar archive whose content is
// the app folder. Every entry must stay inside the folder it is unpacked into:
// no absolute path, no "..", no link that points outside, no device, FIFO or
// socket. Nothing is written outside `into`.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

namespace orvane::update {

struct UnpackLimits {
  std::uint64_t max_total_bytes = 1ull << 30;  // 1 GiB of file content
  std::size_t max_entries = 100000;
};

// Unpacks into `into`, an empty folder that exists. On failure the folder may
// hold part of the archive; the caller removes it.
Result<std::monostate> unpack_package(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
                                      const UnpackLimits& limits = {});

// The path of an archive entry made relative and plain ("a/./b" is "a/b");
// fails for an absolute path or one with a ".." component. Empty for the
// folder itself.
Result<std::string> entry_path(std::string_view name);

// Whether a symbolic link at `link` (an entry path) with this target stays
// inside the folder.
bool link_stays_inside(std::string_view link, std::string_view target);

// The unpacked app: `unpacked` itself or its top-level folder that holds the app's
// executable `executable_name` as a regular file.
Result<std::filesystem::path> find_unpacked_app(const std::filesystem::path& unpacked,
                                                std::string_view executable_name);

inline constexpr std::string_view kAppNotInArchive = "binary for the current target not found in the archive";

}  // namespace orvane::update
