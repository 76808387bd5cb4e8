#pragma once
// A downloaded update package, written to an anonymous file as it arrives
// while its BLAKE2b-512 hash is computed, so that a download holds no more than
// one chunk in memory. A pre-hashed minisign signature is checked against the
// hash alone; a legacy one signs the file itself, which is then read back.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include <orvane/result.hpp>

#include "platform/unique_fd.hpp"

namespace orvane::update {

// The largest package fetched or installed.
inline constexpr std::uint64_t kMaxPackageBytes = 128u * 1024 * 1024;

using Blake2b512 = std::array<std::uint8_t, 64>;

class PackageFile {
 public:
  // `file`: an empty file open for reading and writing that no one else sees
  // (an anonymous file of the installer's choosing).
  explicit PackageFile(platform::UniqueFd file);
  PackageFile(PackageFile&&) noexcept;
  PackageFile& operator=(PackageFile&&) noexcept;
  ~PackageFile();

  // Writes the next bytes and adds them to the hash. Fails once `finish` has
  // been called, or when the file cannot be written (a full disk).
  Result<std::monostate> append(std::span<const std::uint8_t> bytes);
  // Ends writing; the hash is final from here on.
  void finish();

  bool finished() const { return finished_; }
  std::uint64_t size() const { return size_; }
  // The hash of everything appended; all zeros before `finish`.
  const Blake2b512& blake2b() const { return digest_; }
  int fd() const { return file_.get(); }

  // The whole file, mapped read-only for as long as the mapping lives.
  class Mapping {
   public:
    Mapping(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    Mapping(Mapping&& other) noexcept;
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping();
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

   private:
    const std::uint8_t* data_;
    std::size_t size_;
  };
  Result<Mapping> map() const;

 private:
  struct HashState;

  platform::UniqueFd file_;
  std::unique_ptr<HashState> hash_;
  std::uint64_t size_ = 0;
  bool finished_ = false;
  Blake2b512 digest_{};
};

}  // namespace orvane::update
