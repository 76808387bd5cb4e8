#include "update/package_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <vector>

namespace orvane::update {
namespace {

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return std::string("the update archive could not be read: ") + (text ? text : "unknown error");
}

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

}  // namespace

Result<std::string> entry_path(std::string_view name) {
  if (name.empty()) return fail("the update archive holds an entry without a name");
  if (name.front() == '/') return fail("the update archive holds an absolute path: " + std::string(name));
  std::string out;
  for (std::string_view part : components(name)) {
    if (part == "..") return fail("the update archive holds a path that leaves its folder: " + std::string(name));
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

bool link_stays_inside(std::string_view link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // Resolve the target from the link's own folder, one component at a time.
  std::vector<std::string_view> at = components(link);
  if (!at.empty()) at.pop_back();
  for (std::string_view part : components(target)) {
    if (part != "..") {
      at.push_back(part);
    } else if (at.empty()) {
      return false;
    } else {
      at.pop_back();
    }
  }
  return true;
}

Result<std::monostate> unpack_package(std::span<const std::uint8_t> bytes, const std::filesystem::path& into,
                                      const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!in || !out) return fail("the update archive could not be read: out of memory");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Owners are not restored: files belong to whoever installs. The checks
  // below come first; libarchive's own secure modes back them up.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return fail(archive_text(in.get()));

  const std::string root = into.string();
  std::uint64_t total = 0;
  std::size_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(archive_text(in.get()));
    if (++entries > limits.max_entries) {
      return fail("the update archive holds more than " + std::to_string(limits.max_entries) + " entries");
    }

    const char* name = archive_entry_pathname(entry);
    auto path = entry_path(name ? name : "");
    if (!path) return fail(path.error());
    if (path->empty()) continue;  // the folder itself

    const mode_t type = archive_entry_filetype(entry);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink) {
      auto target = entry_path(hardlink);
      if (!target || target->empty()) {
        return fail("the update archive holds a link that leaves its folder: " + *path + " -> " + hardlink);
      }
      archive_entry_set_hardlink(entry, (root + "/" + *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(*path, target)) {
        return fail("the update archive holds a link that leaves its folder: " + *path + " -> " +
                    (target ? target : ""));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return fail("the update archive holds a device or other special file: " + *path);
    }

    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      total += static_cast<std::uint64_t>(archive_entry_size(entry));
      if (total > limits.max_total_bytes) {
        return fail("the update archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes");
      }
    }
    // No set-user-id, set-group-id or sticky bits, and nothing writable by others.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (root + "/" + *path).c_str());

    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      const char* text = archive_error_string(out.get());
      return fail("could not unpack " + *path + ": " + (text ? text : "unknown error"));
    }
    if (archive_entry_size(entry) > 0 && !hardlink) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      while (true) {
        const int read = archive_read_data_block(in.get(), &block, &size, &offset);
        if (read == ARCHIVE_EOF) break;
        if (read != ARCHIVE_OK && read != ARCHIVE_WARN) return fail(archive_text(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          const char* text = archive_error_string(out.get());
          return fail("could not unpack " + *path + ": " + (text ? text : "unknown error"));
        }
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      const char* text = archive_error_string(out.get());
      return fail("could not unpack " + *path + ": " + (text ? text : "unknown error"));
    }
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    const char* text = archive_error_string(out.get());
    return fail(std::string("could not unpack the update: ") + (text ? text : "unknown error"));
  }
  return std::monostate{};
}

Result<std::filesystem::path> find_unpacked_app(const std::filesystem::path& unpacked,
                                                std::string_view executable_name) {
  std::error_code error;
  const auto holds_app = [&](const std::filesystem::path& folder) {
    const auto status = std::filesystem::symlink_status(folder / executable_name, error);
    return std::filesystem::is_regular_file(status) &&
           (status.permissions() & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
  };
  // The archive's content is the app folder: one folder at the top, or the
  // folder's entries themselves.
  if (holds_app(unpacked)) return unpacked;
  for (const auto& entry : std::filesystem::directory_iterator(unpacked, error)) {
    if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
    if (holds_app(entry.path())) return entry.path();
  }
  return fail(std::string(kAppNotInArchive));
}

}  // namespace orvane::update
