/*
 * Unpacks a gzip-compressed tar archive into a folder, finds the app folder in the result and
 * checks its symbolic links. unpack_package reads the headers, turns names into plain relative
 * paths with entry_path and passes them to one Unpacker, which carries the byte total and the
 * folders' pending modes from entry to entry until finish applies them. Folders are opened one
 * component at a time from a root descriptor, so a link made by an earlier entry cannot redirect a
 * later write. The public steps run in order: unpack_package, find_unpacked_app, then check_links,
 * since a link's target may come later in the archive than the link.
 */
#include "update/package_archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "platform/unique_fd.hpp"

namespace orvane::update {
namespace {

using platform::UniqueFd;

// O_NOFOLLOW guards just the last component of a path, so these flags keep links out only when a
// single name is opened at a time.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Links followed at most while resolving one, as the kernel allows (MAXSYMLINKS).
constexpr int kMaxLinkHops = 40;

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive may have no text to give, and the text it gives belongs to the reader, so it is
// copied here before the reader is freed.
std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return std::string("the update archive could not be read: ") + (text ? text : "unknown error");
}

std::string system_error(int error) { return std::strerror(error); }

// Splits at slashes and drops empty parts and ".": "a//./b/" gives {a, b}, while "." or "/" gives
// nothing. A ".." is kept, so callers have to deal with it, and a leading slash is lost without
// notice.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    // npos + 1 wraps to 0, so without this break the last part would be split off again for ever.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// The first `count` parts with slashes between them; `count` may not exceed the number of parts,
// and 0 gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// The archive, read with pread so that the descriptor's own offset is never
// used (the same file may be handed to another process meanwhile).
struct Source {
  // Borrowed from the caller of unpack_package and not closed here.
  int fd;
  off_t offset = 0;
  // libarchive goes on reading the block after the callback has returned, so the buffer has to
  // live as long as the reading does, not just for one call.
  std::unique_ptr<std::array<char, 65536>> buffer = std::make_unique<std::array<char, 65536>>();
};

// libarchive's read callback: answers the number of bytes in `block`, 0 at the end of the file or
// -1 on an error. Each call overwrites the block before it.
la_ssize_t read_source(archive* a, void* user, const void** block) {
  auto& source = *static_cast<Source*>(user);
  while (true) {
    const ssize_t n = ::pread(source.fd, source.buffer->data(), source.buffer->size(), source.offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Stored in the reader so that archive_text can name the cause once libarchive reports the
      // failure.
      archive_set_error(a, errno, "%s", std::strerror(errno));
      return -1;
    }
    source.offset += n;
    *block = source.buffer->data();
    return n;
  }
}

// The folder at `parts[0..count)` under `root`, never through a link;
// missing folders are made (0755) when `create` is set.
Result<UniqueFd> open_folder(int root, const std::vector<std::string>& parts, std::size_t count, bool create) {
  // A duplicate leaves `root` with the caller while `folder` is replaced on the way down, and
  // gives the caller a descriptor of its own even when `count` is 0.
  UniqueFd folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return fail(system_error(errno));
  for (std::size_t i = 0; i < count; ++i) {
    UniqueFd next(::openat(folder.get(), parts[i].c_str(), kFolderFlags));
    if (!next.valid() && errno == ENOENT && create) {
      // EEXIST is no failure here: the open that follows decides whether what is there is a real
      // folder.
      if (::mkdirat(folder.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) return fail(system_error(errno));
      next.reset(::openat(folder.get(), parts[i].c_str(), kFolderFlags));
    }
    // A link where a folder should be fails with ELOOP or ENOTDIR: nothing is
    // ever written through one.
    if (!next.valid()) return fail(system_error(errno));
    folder = std::move(next);
  }
  return folder;
}

// Removes what an earlier entry of the same name left (tar's rule: the last
// entry of a name wins); a folder stays, and only a folder may follow one.
Result<std::monostate> make_room(int parent, const std::string& leaf, bool for_folder) {
  struct stat info {};
  // Looks at the name itself, so a link is judged and removed as a link and its target stays
  // untouched.
  if (::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::monostate{};
    return fail(system_error(errno));
  }
  if (S_ISDIR(info.st_mode)) {
    // The folder keeps its content: a second entry for "a" after "a/b" leaves b in place.
    if (for_folder) return std::monostate{};
    return fail(system_error(EISDIR));
  }
  // Takes away this one name. A file unpacked earlier under another name by a hard link keeps its
  // content, because the new entry gets a new file instead of overwriting the old one.
  if (::unlinkat(parent, leaf.c_str(), 0) != 0) return fail(system_error(errno));
  return std::monostate{};
}

// Writes at a given offset and repeats after a short write: of 10 bytes for offset 100, if 4 are
// taken, the next call writes 6 at 104.
Result<std::monostate> write_all(int fd, const void* data, std::size_t size, off_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  for (std::size_t written = 0; written < size;) {
    const ssize_t n = ::pwrite(fd, bytes + written, size - written, offset + static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes sets no errno, so it is reported as EIO instead of being retried without
    // end.
    if (n <= 0) return fail(system_error(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  return std::monostate{};
}

// Gives access and modification time the same value. A failure is ignored, as a wrong time does
// not spoil the content; an entry without a time keeps that of its writing.
void set_time(int fd, archive_entry* entry) {
  if (!archive_entry_mtime_is_set(entry)) return;
  const timespec when{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  const timespec times[2] = {when, when};
  ::futimens(fd, times);
}

// A folder's mode and time are set once everything inside it is written (a
// read-only folder would refuse its own content otherwise).
struct FolderFixup {
  std::vector<std::string> parts;
  mode_t mode;
  bool has_time;
  timespec time;
};

// Writes the entries of one archive. It shares the reader with unpack_package's loop, so entry
// must be called while the reader stands at that entry's header, and finish once after the last
// entry.
class Unpacker {
 public:
  // Keeps the reader, the root descriptor and the limits by reference or as borrowed values; all
  // three must outlive the Unpacker.
  Unpacker(archive* in, int root, const UnpackLimits& limits) : in_(in), root_(root), limits_(limits) {}

  // `path` must be a non-empty answer of entry_path: the last part is taken without a check, and
  // ".." is not looked for again.
  Result<std::monostate> entry(archive_entry* entry, const std::string& path) {
    const std::vector<std::string> parts = components(path);
    const std::string& leaf = parts.back();
    auto parent = open_folder(root_, parts, parts.size() - 1, true);
    if (!parent) return fail(unpack_text(path, parent.error()));
    // No set-user-id, set-group-id or sticky bits, and nothing writable by others.
    const mode_t mode = archive_entry_perm(entry) & 0755;
    const mode_t type = archive_entry_filetype(entry);

    // libarchive marks a hard link by its target and not by a file type of its own, so this test
    // has to come before those on the type.
    if (const char* hardlink = archive_entry_hardlink(entry)) return link_to(*parent, leaf, path, hardlink);
    if (type == AE_IFDIR) {
      auto room = make_room(parent->get(), leaf, true);
      if (!room) return fail(unpack_text(path, room.error()));
      // 0700 lets later entries be written inside whatever the archive's mode says; finish sets
      // the real one. EEXIST means that make_room found a folder and kept it.
      if (::mkdirat(parent->get(), leaf.c_str(), 0700) != 0 && errno != EEXIST) {
        return fail(unpack_text(path, system_error(errno)));
      }
      folders_.push_back({parts, mode, archive_entry_mtime_is_set(entry) != 0,
                          {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}});
      return std::monostate{};
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target) return fail("the update archive holds a link without a target: " + path);
      auto room = make_room(parent->get(), leaf, false);
      if (!room) return fail(unpack_text(path, room.error()));
      // The target is stored as it stands, since it may name something not unpacked yet;
      // check_links judges it later.
      if (::symlinkat(target, parent->get(), leaf.c_str()) != 0) return fail(unpack_text(path, system_error(errno)));
      return std::monostate{};
    }
    if (type != AE_IFREG) return fail("the update archive holds a device or other special file: " + path);

    auto room = make_room(parent->get(), leaf, false);
    if (!room) return fail(unpack_text(path, room.error()));
    // O_EXCL insists on a new file: make_room has just freed the name, and anything there now, a
    // link included, fails the open. 0600 holds until the content is complete.
    UniqueFd file(
        ::openat(parent->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.valid()) return fail(unpack_text(path, system_error(errno)));
    while (true) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      // Blocks come with their own offset, so the gaps of a sparse file are skipped and remain
      // holes.
      const int read = archive_read_data_block(in_, &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK && read != ARCHIVE_WARN) return fail(archive_text(in_));
      // Counted before the write, so the block that passes the limit does not reach the disk.
      auto counted = count(size);
      if (!counted) return counted;
      auto written = write_all(file.get(), block, size, static_cast<off_t>(offset));
      if (!written) return fail(unpack_text(path, written.error()));
    }
    // A sparse file's last hole.
    if (archive_entry_size_is_set(entry) && ::ftruncate(file.get(), archive_entry_size(entry)) != 0) {
      return fail(unpack_text(path, system_error(errno)));
    }
    // fchmod is not subject to the umask, so the file gets exactly the masked mode: 0666 in the
    // archive becomes 0644, 0777 becomes 0755.
    if (::fchmod(file.get(), mode) != 0) return fail(unpack_text(path, system_error(errno)));
    // Comes after the last write, which would set the modification time anew.
    set_time(file.get(), entry);
    return std::monostate{};
  }

  // Counts file content against the limit, as it is written.
  Result<std::monostate> count(std::uint64_t bytes) {
    // The sum runs over all files of the archive. Reaching the limit exactly is allowed; one byte
    // more fails.
    total_ += bytes;
    if (total_ > limits_.max_total_bytes) {
      return fail("the update archive unpacks to more than " + std::to_string(limits_.max_total_bytes) + " bytes");
    }
    return std::monostate{};
  }

  // The folders' modes and times, deepest first.
  Result<std::monostate> finish() {
    // With "a" and "a/b", b is done first, since a mode on "a" without search permission would bar
    // the way to b. The stable sort keeps entries of equal depth in archive order, so the last one
    // for a folder wins.
    std::stable_sort(folders_.begin(), folders_.end(),
                     [](const FolderFixup& a, const FolderFixup& b) { return a.parts.size() > b.parts.size(); });
    for (const FolderFixup& folder : folders_) {
      // Nothing needs creating: entry made these folders, and make_room does not remove a folder.
      auto fd = open_folder(root_, folder.parts, folder.parts.size(), false);
      if (!fd) return fail(unpack_text(joined(folder.parts, folder.parts.size()), fd.error()));
      if (::fchmod(fd->get(), folder.mode) != 0) {
        return fail(unpack_text(joined(folder.parts, folder.parts.size()), system_error(errno)));
      }
      if (folder.has_time) {
        const timespec times[2] = {folder.time, folder.time};
        ::futimens(fd->get(), times);
      }
    }
    return std::monostate{};
  }

 private:
  static std::string unpack_text(const std::string& path, const std::string& reason) {
    return "could not unpack " + path + ": " + reason;
  }

  // A hard link to a regular file unpacked before, reached without links.
  Result<std::monostate> link_to(const UniqueFd& parent, const std::string& leaf, const std::string& path,
                                 const char* hardlink) {
    // The target of a hard link is a path from the top of the archive, not from the link's folder,
    // so it obeys the same rules as an entry's name. An empty result would be the top folder
    // itself, which cannot be linked to.
    auto target = entry_path(hardlink);
    if (!target || target->empty()) {
      return fail("the update archive holds a link that leaves its folder: " + path + " -> " + hardlink);
    }
    const std::vector<std::string> parts = components(*target);
    auto target_parent = open_folder(root_, parts, parts.size() - 1, false);
    struct stat info {};
    // The order matters: target_parent may be used only once it is known to hold a folder. A
    // symbolic link as target is refused too, because it is not followed here.
    if (!target_parent || ::fstatat(target_parent->get(), parts.back().c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      return fail("the update archive holds a hard link to no file unpacked before it: " + path + " -> " + hardlink);
    }
    auto room = make_room(parent.get(), leaf, false);
    if (!room) return fail(unpack_text(path, room.error()));
    if (::linkat(target_parent->get(), parts.back().c_str(), parent.get(), leaf.c_str(), 0) != 0) {
      return fail(unpack_text(path, system_error(errno)));
    }
    return std::monostate{};
  }

  archive* in_;
  int root_;
  const UnpackLimits& limits_;
  // Bytes of file content so far, over all entries.
  std::uint64_t total_ = 0;
  // In archive order until finish sorts them.
  std::vector<FolderFixup> folders_;
};

// The target of the link at `path` under `root`, or none.
std::optional<std::string> read_link(int root, const std::string& path) {
  // readlinkat cuts a long target without saying so, so a full buffer counts as a failure: 4095
  // bytes are accepted, 4096 are not.
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(root, path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

// Resolves the link at `link` (components under `app`) as the kernel's path
// walk does, with the app folder as the top: "." stays, ".." goes to the
// parent of the folder actually reached (so `x -> .` then `x/x/..` climbs out
// of the folder that holds x), a link's target continues the walk from the
// folder holding the link. Answers what is wrong, or nothing when the walk ends
// at a file or folder inside the app folder.
std::optional<std::string> link_fault(int app, const std::vector<std::string>& link) {
  // `link` needs at least one part. For {lib, cur} the walk starts in {lib}; a target of "../data"
  // empties `at` and then makes it {data}.
  std::vector<std::string> at(link.begin(), link.end() - 1);  // real folders, no links among them
  std::deque<std::string> rest;
  int hops = 0;
  std::string current = joined(link, link.size());
  while (true) {
    // `current` is a link: its target continues the walk.
    if (++hops > kMaxLinkHops) return "it goes round in circles";
    const auto target = read_link(app, current);
    if (!target) return "it cannot be read";
    // Refused wherever it points, even if that is inside the app folder.
    if (target->starts_with('/')) return "it points outside the app folder";
    const auto parts = components(*target);
    // The target goes in front of what was still to be walked: if x points to "d" and the path was
    // "x/c", `rest` held {c} and now holds {d, c}.
    rest.insert(rest.begin(), parts.begin(), parts.end());
    // components() drops "." already.
    bool followed_link = false;
    while (!rest.empty()) {
      const std::string part = std::move(rest.front());
      rest.pop_front();
      if (part == "..") {
        // An empty `at` is the app folder itself, so one more step up would leave it.
        if (at.empty()) return "it points outside the app folder";
        at.pop_back();
        continue;
      }
      // Added before its type is known, since the lookup needs the whole path; taken off again if
      // it proves to be a link, which keeps `at` free of links.
      at.push_back(part);
      const std::string path = joined(at, at.size());
      struct stat info {};
      if (::fstatat(app, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return "it leads nowhere";
      if (S_ISLNK(info.st_mode)) {
        at.pop_back();
        current = path;
        followed_link = true;
        break;
      }
      // A file may only be the last part of the walk.
      if (!S_ISDIR(info.st_mode) && !rest.empty()) return "it leads nowhere";  // a file is no folder
    }
    // All parts are used up with no link left to follow. An empty `at` is fine here: the link then
    // points to the app folder itself.
    if (!followed_link) return std::nullopt;
  }
}

}  // namespace

Result<std::string> entry_path(std::string_view name) {
  if (name.empty()) return fail("the update archive holds an entry without a name");
  // Tested before the split, because components would quietly turn "/etc" into "etc".
  if (name.front() == '/') return fail("the update archive holds an absolute path: " + std::string(name));
  const auto parts = components(name);
  for (const std::string& part : parts) {
    // Refused even where the path would stay inside, as in "a/../b".
    if (part == "..") return fail("the update archive holds a path that leaves its folder: " + std::string(name));
  }
  // The last name counts as a level too: 64 parts pass, 65 fail.
  if (parts.size() > kMaxPathDepth) {
    return fail("the update archive holds a path nested deeper than " + std::to_string(kMaxPathDepth) +
                " folders: " + std::string(name.substr(0, 200)));
  }
  return joined(parts, parts.size());
}

Result<std::monostate> unpack_package(int archive_fd, int into, const UnpackLimits& limits) {
  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return fail("the update archive could not be read: out of memory");
  // With just this filter and this format enabled, libarchive does not recognise archives of other
  // kinds and reports an error.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  Source source{archive_fd};
  if (archive_read_open(in.get(), &source, nullptr, read_source, nullptr) != ARCHIVE_OK) {
    return fail(archive_text(in.get()));
  }

  Unpacker unpacker(in.get(), into, limits);
  std::size_t entries = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(in.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return fail(archive_text(in.get()));
    // Counts each header, including one for the top folder that is skipped below.
    if (++entries > limits.max_entries) {
      return fail("the update archive holds more than " + std::to_string(limits.max_entries) + " entries");
    }
    const char* name = archive_entry_pathname(entry);
    // An entry without a name becomes an empty one, which entry_path refuses.
    auto path = entry_path(name ? name : "");
    if (!path) return fail(path.error());
    if (path->empty()) continue;  // the folder itself
    // An announced size over the limit is refused before anything is read.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > limits.max_total_bytes) {
      return fail("the update archive unpacks to more than " + std::to_string(limits.max_total_bytes) + " bytes");
    }
    auto written = unpacker.entry(entry, *path);
    if (!written) return written;
  }
  // Reached only after the regular end of the archive; on an earlier failure the folders keep
  // their temporary 0700.
  return unpacker.finish();
}

Result<std::string> find_unpacked_app(int unpacked, std::string_view executable_name) {
  const std::string executable(executable_name);
  // The executable must be a regular file its owner may run; a symbolic link of that name does not
  // count.
  const auto holds_app = [&](int folder) {
    struct stat info {};
    return ::fstatat(folder, executable.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & S_IXUSR) != 0;
  };
  // The archive's content is the app folder: one folder at the top, or the
  // folder's entries themselves.
  if (holds_app(unpacked)) return std::string();
  // closedir closes the descriptor it was given, so the listing gets a duplicate. The two share
  // one read position, so listing moves that of `unpacked` as well.
  const int listed = ::fcntl(unpacked, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return fail(std::string(kAppNotInArchive));
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
  if (!listing) {
    ::close(listed);
    return fail(std::string(kAppNotInArchive));
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  // readdir gives no fixed order; sorting makes the answer the same on each run if several folders
  // would fit.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // Files and links fail to open with these flags and are passed over.
    const UniqueFd folder(::openat(unpacked, name.c_str(), kFolderFlags));
    if (folder.valid() && holds_app(folder.get())) return name;
  }
  return fail(std::string(kAppNotInArchive));
}

Result<std::monostate> check_links(int unpacked, std::string_view app_path) {
  // An empty path, as find_unpacked_app answers for an app at the top, gives no parts, and
  // open_folder then answers `unpacked` itself.
  const std::vector<std::string> app_parts = components(app_path);
  auto app = open_folder(unpacked, app_parts, app_parts.size(), false);
  if (!app) return fail("could not read the unpacked update: " + app.error());

  // Every folder of the app, walked without following links.
  std::vector<std::vector<std::string>> folders{{}};
  // A stack of paths relative to the app folder, starting with the empty path of that folder
  // itself, takes the place of recursion.
  while (!folders.empty()) {
    const std::vector<std::string> folder = std::move(folders.back());
    folders.pop_back();
    // Opened anew from the app folder, so waiting folders are held as paths and not as open
    // descriptors.
    auto fd = open_folder(app->get(), folder, folder.size(), false);
    if (!fd) return fail("could not read the unpacked update: " + fd.error());
    const int listed = ::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(listed >= 0 ? ::fdopendir(listed) : nullptr, ::closedir);
    if (!listing) {
      if (listed >= 0) ::close(listed);
      return fail("could not read the unpacked update: " + system_error(errno));
    }
    while (const dirent* entry = ::readdir(listing.get())) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info {};
      if (::fstatat(fd->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::vector<std::string> path = folder;
      path.push_back(name);
      // The type is that of the name itself, so a link to a folder goes to the other branch and
      // cannot lead the walk in a circle.
      if (S_ISDIR(info.st_mode)) {
        folders.push_back(std::move(path));
      } else if (S_ISLNK(info.st_mode)) {
        if (const auto fault = link_fault(app->get(), path)) {
          const auto target = read_link(app->get(), joined(path, path.size()));
          // The message names the link from the top of the archive: link "lib/x" of app folder
          // "App" is shown as "App/lib/x".
          std::vector<std::string> in_archive = app_parts;
          in_archive.insert(in_archive.end(), path.begin(), path.end());
          return fail("the update archive holds a link that leaves its folder: " +
                      joined(in_archive, in_archive.size()) + " -> " + target.value_or("") + " (" + *fault + ")");
        }
      }
    }
  }
  return std::monostate{};
}

}  // namespace orvane::update
