/*
 * Decides whether a downloaded package may be installed and, if so, unpacks it. Checking and
 * unpacking both use the same PackageFile, and the first step that fails ends the work with its
 * error text.
 */
#include "update/verify.hpp"

#include "update/package_archive.hpp"

namespace orvane::update {

Result<std::monostate> verify_package(const Release& release, const PackageFile& package) {
  // The hash and the mapping used below must cover the whole package, so an unfinished one is
  // refused first.
  if (!package.finished()) return fail("the update package is not complete");
  // 1. The key.
  if (release.public_key.empty()) return fail(std::string(kNoPublicKey));
  // Decoding yields the contents of a key file, which still has to be parsed for the key itself.
  const auto key_file = minisign::base64_decode(release.public_key);
  if (!key_file) return fail(std::string(minisign::kInvalidEncoding));
  auto key = minisign::read_public_key(*key_file);
  if (!key) return fail(key.error());

  // 2. The signature.
  const auto signature_file = minisign::base64_decode(release.signature);
  if (!signature_file) return fail(std::string(kSignatureNotDecoded));
  auto signature = minisign::read_signature(*signature_file);
  if (!signature) return fail(signature.error());

  // 3. The package: its hash, or for a legacy signature the file itself.
  if (minisign::is_prehashed(*signature)) {
    // A pre-hashed signature covers the BLAKE2b digest, so the file need not be read again.
    auto verified = minisign::verify(*key, *signature, package.blake2b());
    if (!verified) return fail(verified.error());
  } else {
    auto mapped = package.map();
    if (!mapped) return fail(mapped.error());
    auto verified = minisign::verify(*key, *signature, mapped->bytes());
    if (!verified) return fail(verified.error());
  }

  // 4. The version it was signed for.
  return minisign::check_signed_version(signature->trusted_comment, release.announced, release.installed);
}

Result<std::string> stage_package(const Release& release, const PackageFile& package, int staging,
                                  std::string_view executable_name) {
  // Must come before unpacking, so that nothing from an unverified package reaches `staging`.
  auto verified = verify_package(release, package);
  if (!verified) return fail(verified.error());
  auto unpacked = unpack_package(package.fd(), staging);
  if (!unpacked) return fail(unpacked.error());
  auto app = find_unpacked_app(staging, executable_name);
  if (!app) return fail(app.error());
  // Needs the app path found above. On failure this function itself removes nothing from
  // `staging`.
  auto links = check_links(staging, *app);
  if (!links) return fail(links.error());
  return *app;
}

}  // namespace orvane::update
