#pragma once
// Fixtures of the update tests: temporary folders, throwaway minisign keys
// made by the real minisign program, tar.gz archives written entry by entry,
// package files, and a scripted HTTP server on loopback that can send slowly,
// stall or break a body.
#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.hpp"
#include "update/package_file.hpp"

namespace update_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, std::string_view content, fs::perms perms = fs::perms::owner_read |
                                                                                      fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, perms);
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An anonymous file holding `bytes`.
inline orvane::platform::UniqueFd file_with(std::string_view bytes) {
  orvane::platform::UniqueFd fd(::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return fd;
}

// A downloaded package holding `bytes`, complete.
inline orvane::update::PackageFile package_of(std::string_view bytes) {
  orvane::update::PackageFile package(
      orvane::platform::UniqueFd(::open(fs::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)));
  (void)package.append({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  package.finish();
  return package;
}

// A folder's descriptor.
inline orvane::platform::UniqueFd folder_fd(const fs::path& path) {
  return orvane::platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A fresh folder, removed with its content at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-update-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Standard Base64 with padding.
inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
  }
  return out;
}

// A throwaway key pair made by minisign, without a password.
struct KeyPair {
  fs::path public_file;
  fs::path secret_file;
  std::string public_base64() const { return base64(read_file(public_file)); }
};

inline KeyPair make_keys(const fs::path& dir, const std::string& name) {
  KeyPair keys{dir / (name + ".pub"), dir / (name + ".key")};
  run("minisign -G -W -f -p " + quoted(keys.public_file) + " -s " + quoted(keys.secret_file) + " >/dev/null 2>&1");
  return keys;
}

// Signs `file` with minisign and answers the Base64 of the signature file.
inline std::string sign(const KeyPair& keys, const fs::path& file, const std::string& trusted_comment,
                        bool legacy = false) {
  const fs::path signature = file.string() + ".minisig";
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(keys.secret_file) + " -m " + quoted(file) +
      " -x " + quoted(signature) + " -t '" + trusted_comment + "' >/dev/null 2>&1");
  return base64(read_file(signature));
}

// One entry of a test archive.
struct Entry {
  std::string path;
  enum Kind { File, Dir, Symlink, Hardlink, CharDevice, Fifo } kind = File;
  std::string content = {};  // file content, or the link target
  unsigned mode = 0644;
};

// A gzip-compressed tar (pax) archive of the entries, in memory.
inline std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_set_bytes_in_last_block(a, 1);  // no zero padding after the gzip stream
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* user, const void* buffer, size_t length) -> la_ssize_t {
        static_cast<std::string*>(user)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const Entry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case Entry::Dir: archive_entry_set_filetype(entry, AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case Entry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case Entry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case Entry::Fifo: archive_entry_set_filetype(entry, AE_IFIFO); break;
    }
    archive_write_header(a, entry);
    if (e.kind == Entry::File) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// The files of an app folder at a version.
inline std::vector<Entry> app_entries(const std::string& top, const std::string& version) {
  const std::string prefix = top.empty() ? "" : top + "/";
  std::vector<Entry> entries;
  if (!top.empty()) entries.push_back({top, Entry::Dir, "", 0755});
  entries.push_back({prefix + "orvane-desktop", Entry::File, "#!/bin/sh\necho " + version + "\n", 0755});
  entries.push_back({prefix + "com.orvane.console.desktop.desktop", Entry::File, "[Desktop Entry]\n", 0644});
  entries.push_back({prefix + "icons", Entry::Dir, "", 0755});
  entries.push_back({prefix + "icons/32x32.png", Entry::File, "png " + version, 0644});
  entries.push_back({prefix + "VERSION", Entry::File, version, 0644});
  return entries;
}

// Writes an installed app folder at a version.
inline void install_app(const fs::path& folder, const std::string& version) {
  for (const Entry& e : app_entries("", version)) {
    if (e.kind == Entry::Dir) fs::create_directories(folder / e.path);
    else write_file(folder / e.path, e.content, static_cast<fs::perms>(e.mode));
  }
}

// Every path under `folder` with its kind and content, one line each: equal
// listings mean byte-for-byte equal folders.
inline std::string listing(const fs::path& folder) {
  std::vector<std::string> lines;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const auto status = it->symlink_status();
    std::string line = fs::relative(it->path(), folder).string() + " " +
                       std::to_string(static_cast<unsigned>(status.permissions()));
    if (fs::is_symlink(status)) line += " -> " + fs::read_symlink(it->path()).string();
    else if (fs::is_regular_file(status)) line += " = " + read_file(it->path());
    else if (fs::is_directory(status)) line += "/";
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

// A scripted HTTP/1.1 server on a loopback address (127.0.0.1 unless given):
// each connection gets the next response of the script (the last one repeats).
// A response can send its first bytes one at a time, slowly, as a poor link
// does, and can stop after part of its body and then stall or close, as a
// broken network does.
class ScriptedServer {
 public:
  struct Response {
    std::string head;   // status line and headers, without the final blank line
    std::string body;
    std::size_t send_bytes = std::string::npos;  // of the body; the rest is never sent
    bool stall = false;                           // after sending: keep the connection open, silent
    std::size_t trickle_bytes = 0;                // the body's first bytes, one every `trickle_every`
    std::chrono::milliseconds trickle_every{0};
  };

  explicit ScriptedServer(std::vector<Response> script = {}, std::string address_text = "127.0.0.1")
      : script_(std::move(script)), address_(std::move(address_text)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, address_.c_str(), &address.sin_addr);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }

  // Replaces the script; the next connection gets its first response.
  void script(std::vector<Response> responses) {
    std::lock_guard lock(mutex_);
    script_ = std::move(responses);
    next_ = 0;
  }

  std::string url(const std::string& path = "/") const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // When the last byte of a body went out.
  std::chrono::steady_clock::time_point last_sent() {
    std::lock_guard lock(mutex_);
    return last_sent_;
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      Response r;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!script_.empty()) r = script_[std::min(next_++, script_.size() - 1)];
      }
      const std::string head = r.head + "\r\n\r\n";
      ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
      const std::size_t count = std::min(r.send_bytes, r.body.size());
      for (std::size_t sent = 0; sent < count && !stopping_;) {
        const bool trickling = sent < r.trickle_bytes;
        if (trickling && sent > 0) std::this_thread::sleep_for(r.trickle_every);
        const std::size_t chunk = trickling ? 1 : std::min<std::size_t>(count - sent, 8192);
        const ssize_t n = ::send(client, r.body.data() + sent, chunk, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
        std::lock_guard lock(mutex_);
        last_sent_ = std::chrono::steady_clock::now();
      }
      while (r.stall && !stopping_) {
        char byte;
        if (::recv(client, &byte, 1, MSG_DONTWAIT) == 0) break;  // the client gave up
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::close(client);
    }
  }

  std::vector<Response> script_;
  std::string address_;
  std::chrono::steady_clock::time_point last_sent_{};
  std::size_t next_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

inline std::string ok_head(std::size_t length, const std::string& type = "application/octet-stream") {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
         "\r\nConnection: close";
}

}  // namespace update_test
