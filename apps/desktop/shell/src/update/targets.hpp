#pragma once
// The target keys this build looks up in a manifest's `platforms` object:
// operating system and processor of the build, first in the key of the
// app-folder package form, then plain.
#include <array>
#include <string_view>

namespace orvane::update {

#if defined(__APPLE__) && defined(__aarch64__)
inline constexpr std::array<std::string_view, 2> kTargetKeys{"darwin-aarch64-app", "darwin-aarch64"};
#elif defined(__linux__) && defined(__x86_64__)
inline constexpr std::array<std::string_view, 2> kTargetKeys{"linux-x86_64-app", "linux-x86_64"};
#elif defined(__linux__) && defined(__aarch64__)
inline constexpr std::array<std::string_view, 2> kTargetKeys{"linux-aarch64-app", "linux-aarch64"};
#else
#error "no update target keys for this operating system and processor"
#endif

}  // namespace orvane::update
