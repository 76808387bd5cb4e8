#include "update/semver.hpp"

#include <algorithm>

namespace orvane::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view text) { return !text.empty() && std::ranges::all_of(text, is_digit); }

// <numeric identifier> ::= "0" | <positive digit> | <positive digit> <digits>
bool is_numeric_identifier(std::string_view text) {
  return all_digits(text) && (text.size() == 1 || text.front() != '0');
}

// <alphanumeric identifier>: identifier characters with at least one non-digit.
bool is_alphanumeric_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_identifier_char) && !all_digits(text);
}

// Splits at dots; every piece must satisfy `valid`.
template <class Valid>
Result<std::vector<std::string>> identifiers(std::string_view text, std::string_view what, Valid valid) {
  std::vector<std::string> out;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (piece.empty()) return fail("empty identifier in the " + std::string(what));
    if (!valid(piece)) return fail("invalid identifier `" + std::string(piece) + "` in the " + std::string(what));
    out.emplace_back(piece);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

// Digit strings without leading zeros: the shorter is smaller, then digit by digit.
std::strong_ordering compare_numbers(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Section 11.4.1 to 11.4.3, for one pair of identifiers.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  // 11.4.1 Identifiers consisting of only digits are compared numerically.
  if (a_numeric && b_numeric) {
    // Build identifiers may carry leading zeros; they do not change the number.
    const auto strip = [](std::string_view s) {
      const std::size_t first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view("0") : s.substr(first);
    };
    return compare_numbers(strip(a), strip(b));
  }
  // 11.4.3 Numeric identifiers always have lower precedence than non-numeric identifiers.
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // 11.4.2 Identifiers with letters or hyphens are compared lexically in ASCII sort order.
  return a.compare(b) <=> 0;
}

// Section 11.4: identifier by identifier from left to right until a difference
// is found; 11.4.4 a larger set of fields has a higher precedence than a
// smaller set, if all of the preceding identifiers are equal.
std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifiers(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

}  // namespace

std::string Version::text() const {
  std::string out = major + "." + minor + "." + patch;
  if (!pre_release.empty()) out += "-" + joined(pre_release);
  if (!build.empty()) out += "+" + joined(build);
  return out;
}

std::string_view strip_leading_v(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

// <valid semver> ::= <version core> ["-" <pre-release>] ["+" <build>]
Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return fail("empty version");
  Version version;

  // <build> ::= <dot-separated build identifiers>, after the first "+".
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    auto build = identifiers(text.substr(plus + 1), "build metadata", [](std::string_view piece) {
      return all_digits(piece) || is_alphanumeric_identifier(piece);
    });
    if (!build) return fail(build.error());
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }

  // <pre-release> ::= <dot-separated pre-release identifiers>, after the first "-".
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), "pre-release", [](std::string_view piece) {
      return is_numeric_identifier(piece) || is_alphanumeric_identifier(piece);
    });
    if (!pre) return fail(pre.error());
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }

  // <version core> ::= <major> "." <minor> "." <patch>, each a numeric identifier.
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return fail("expected major.minor.patch");
  const std::string_view numbers[] = {text.substr(0, first), text.substr(first + 1, second - first - 1),
                                      text.substr(second + 1)};
  std::string* const core[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!all_digits(numbers[i])) return fail("expected major.minor.patch");
    if (!is_numeric_identifier(numbers[i])) return fail("leading zero in `" + std::string(numbers[i]) + "`");
    *core[i] = std::string(numbers[i]);
  }
  return version;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  // 11.1-11.2 Major, minor, and patch versions are always compared numerically,
  // from left to right; the first difference decides.
  if (const auto order = compare_numbers(a.major, b.major); order != 0) return order;
  if (const auto order = compare_numbers(a.minor, b.minor); order != 0) return order;
  if (const auto order = compare_numbers(a.patch, b.patch); order != 0) return order;
  // 11.3 When major, minor, and patch are equal, a pre-release version has lower
  // precedence than a normal version.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // 11.4 Two pre-release versions with the same core compare identifier by identifier.
  if (const auto order = compare_identifier_lists(a.pre_release, b.pre_release); order != 0) return order;
  // Equal precedence. Build metadata: none ranks below some; two sets compare
  // like pre-release identifiers, and finally as text so that only identical
  // versions are equal.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (const auto order = compare_identifier_lists(a.build, b.build); order != 0) return order;
  return joined(a.build).compare(joined(b.build)) <=> 0;
}

}  // namespace orvane::update
