/*
 * Writes a package's bytes to a file while feeding them to a running BLAKE2b hash. Calls to append
 * come first; finish then fixes the digest and makes append fail, and map gives a read-only view
 * of the bytes counted so far.
 */
#include "update/package_file.hpp"

#include <sodium.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace orvane::update {

struct PackageFile::HashState {
  crypto_generichash_state state;
};

PackageFile::PackageFile(platform::UniqueFd file) : file_(std::move(file)), hash_(std::make_unique<HashState>()) {
  // sodium_init picks the fastest implementations; should it fail, the
  // portable ones stay in use, which hash the same.
  [[maybe_unused]] const int initialised = sodium_init();
  // No key, and a length of 64 bytes that must be the same in crypto_generichash_final.
  crypto_generichash_init(&hash_->state, nullptr, 0, digest_.size());
}

// Defaulted here, where HashState is complete, as unique_ptr needs for deleting it.
PackageFile::PackageFile(PackageFile&&) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&&) noexcept = default;
PackageFile::~PackageFile() = default;

Result<std::monostate> PackageFile::append(std::span<const std::uint8_t> bytes) {
  if (finished_) return fail("the update package was already complete");
  for (std::size_t written = 0; written < bytes.size();) {
    // size_ and the hash move on only after all bytes are stored, so a failed append leaves both
    // as they were.
    const ssize_t n = ::pwrite(file_.get(), bytes.data() + written, bytes.size() - written,
                               static_cast<off_t>(size_ + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("could not store the update package: ") + std::strerror(n < 0 ? errno : EIO));
    written += static_cast<std::size_t>(n);
  }
  crypto_generichash_update(&hash_->state, bytes.data(), bytes.size());
  size_ += bytes.size();
  return std::monostate{};
}

void PackageFile::finish() {
  // The hash state may be finalised just once, so a second call does nothing.
  if (finished_) return;
  finished_ = true;
  crypto_generichash_final(&hash_->state, digest_.data(), digest_.size());
}

// Empties `other`, so that the mapping is not released twice.
PackageFile::Mapping::Mapping(Mapping&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PackageFile::Mapping::~Mapping() {
  if (data_ && size_ > 0) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Result<PackageFile::Mapping> PackageFile::map() const {
  // mmap refuses a length of 0.
  if (size_ == 0) return Mapping(nullptr, 0);
  void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file_.get(), 0);
  if (data == MAP_FAILED) return fail(std::string("could not read the update package back: ") + std::strerror(errno));
  ::madvise(data, size_, MADV_SEQUENTIAL);
  return Mapping(static_cast<const std::uint8_t*>(data), size_);
}

}  // namespace orvane::update
