#include "update/verify.hpp"

namespace orvane::update {

Result<minisign::Signature> verify_package(std::string_view public_key_base64, std::string_view signature_base64,
                                           std::span<const std::uint8_t> package) {
  if (public_key_base64.empty()) return fail(std::string(kNoPublicKey));
  const auto key_file = minisign::base64_decode(public_key_base64);
  if (!key_file) return fail(std::string(minisign::kInvalidEncoding));
  auto key = minisign::read_public_key(*key_file);
  if (!key) return fail(key.error());

  const auto signature_file = minisign::base64_decode(signature_base64);
  if (!signature_file) return fail(std::string(kSignatureNotDecoded));
  auto signature = minisign::read_signature(*signature_file);
  if (!signature) return fail(signature.error());

  auto verified = minisign::verify(*key, *signature, package);
  if (!verified) return fail(verified.error());
  return std::move(*signature);
}

}  // namespace orvane::update
