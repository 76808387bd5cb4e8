/*
 * Turns the body of an update response into a `Manifest` and picks from it the package for one of
 * the given targets. `read_manifest` checks the version, the notes and the date at once, but keeps
 * a `platforms` object unread; `choose_package` later reads the entries it needs. In the flat form
 * the package is checked straight away, and `choose_package` relies on that. Both forms go through
 * `read_entry`, whose prefix puts the full path of a member into error messages. The first problem
 * found ends the reading with its message.
 */
#include "update/manifest.hpp"

#include <orvane/json.hpp>
#include <orvane/log.hpp>
#include <orvane/url.hpp>

namespace orvane::update {
namespace {

constexpr std::string_view kLogTarget = "orvane_updater";

using Json = nlohmann::json;

std::string not_set(std::string_view field) {
  return "the `" + std::string(field) + "` field was not set on the updater response";
}

std::string invalid_type(std::string_view field, const Json& value, std::string_view expected) {
  return "invalid type for `" + std::string(field) + "`: expected " + std::string(expected) + ", found " +
         value.type_name();
}

std::string invalid_value(std::string_view field, std::string_view reason) {
  return "invalid value for `" + std::string(field) + "`: " + std::string(reason);
}

// An optional text member: absent and null read as none.
Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key, std::string_view field) {
  // Three outcomes: a failure for a wrong type, success holding none, and success holding the
  // text. Callers therefore test the result first and the optional inside it second.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return fail(invalid_type(field, *it, "a string"));
  return it->get<std::string>();
}

// A package address: an absolute URL whose scheme the HTTP client fetches.
Result<std::string> package_url(std::string text, std::string_view field) {
  const auto parsed = url::parse(text);
  if (!parsed) return fail(invalid_value(field, parsed.error().description));
  if (parsed->scheme() != "https" && parsed->scheme() != "http") {
    return fail(invalid_value(field, "the scheme `" + parsed->scheme() + "` is not supported (expected https)"));
  }
  // The parser's serialised form is returned, which may differ in spelling from the text received.
  return parsed->href();
}

// A missing `url` or `signature` is no failure here: the flat form rejects it, while
// `choose_package` moves on to the next target. A member that is present but malformed does fail.
Result<PackageEntry> read_entry(const Json& object, std::string_view prefix) {
  PackageEntry entry;
  const std::string url_field = std::string(prefix) + "url";
  auto url = optional_text(object, "url", url_field);
  if (!url) return fail(url.error());
  if (*url) {
    auto checked = package_url(std::move(**url), url_field);
    if (!checked) return fail(checked.error());
    entry.url = std::move(*checked);
  }
  auto signature = optional_text(object, "signature", std::string(prefix) + "signature");
  if (!signature) return fail(signature.error());
  entry.signature = std::move(*signature);
  return entry;
}

bool digits(std::string_view text, std::size_t from, std::size_t count) {
  // A text that is too short gives false rather than a read past its end, which lets callers test
  // positions in order and stop at the first mismatch.
  if (text.size() < from + count) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Does no checks of its own: `digits` must have accepted the same range. The ranges used have at
// most four digits, so `int` cannot overflow.
int number(std::string_view text, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

}  // namespace

// RFC 3339, section 5.6:
//   date-time = full-date "T" full-time
//   full-date = date-fullyear "-" date-month "-" date-mday
//   full-time = partial-time time-offset
//   partial-time = time-hour ":" time-minute ":" time-second [time-secfrac]
//   time-offset = "Z" / time-numoffset ; time-numoffset = ("+" / "-") time-hour ":" time-minute
// "T" and "Z" may be lower case (section 5.6, NOTE).
Result<std::string> read_rfc3339(std::string_view text) {
  // The copy has the same length as `text`, so a position found in one is valid in the other; only
  // the two letters are changed.
  std::string out(text);
  // full-date: 4DIGIT "-" 2DIGIT "-" 2DIGIT
  if (!digits(text, 0, 4) || text.size() < 10 || text[4] != '-' || !digits(text, 5, 2) || text[7] != '-' ||
      !digits(text, 8, 2)) {
    return fail("expected a date of the form YYYY-MM-DD");
  }
  const int year = number(text, 0, 4);
  const int month = number(text, 5, 2);
  const int mday = number(text, 8, 2);
  // Section 5.7: the day counts of each month, February by the leap-year rule of Appendix C.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Must come before the day check, which uses `month - 1` as an index into `kDays`.
  if (month < 1 || month > 12) return fail("month out of range");
  if (mday < 1 || mday > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return fail("day out of range");

  if (text.size() < 11 || (text[10] != 'T' && text[10] != 't')) return fail("expected `T` after the date");
  out[10] = 'T';
  // partial-time: 2DIGIT ":" 2DIGIT ":" 2DIGIT
  if (!digits(text, 11, 2) || text.size() < 19 || text[13] != ':' || !digits(text, 14, 2) || text[16] != ':' ||
      !digits(text, 17, 2)) {
    return fail("expected a time of the form HH:MM:SS");
  }
  if (number(text, 11, 2) > 23 || number(text, 14, 2) > 59) return fail("time out of range");
  if (number(text, 17, 2) > 60) return fail("second out of range");  // 60: a leap second
  // The date takes 10 characters, the "T" one and the time 8, so the optional fraction or the
  // offset starts at 19.
  std::size_t at = 19;
  // time-secfrac: "." 1*DIGIT
  if (at < text.size() && text[at] == '.') {
    const std::size_t start = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    // Rejects a lone point, as in "12:00:00.Z"; the number of digits after it is not limited.
    if (at == start) return fail("expected digits after the decimal point");
  }
  // time-offset
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    out[at] = 'Z';
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    // An offset such as "+05:30" takes six characters: the sign at `at`, the colon at `at + 3` and
    // the minutes at `at + 4`.
    if (!digits(text, at + 1, 2) || text.size() < at + 6 || text[at + 3] != ':' || !digits(text, at + 4, 2)) {
      return fail("expected an offset of the form +HH:MM");
    }
    if (number(text, at + 1, 2) > 23 || number(text, at + 4, 2) > 59) return fail("offset out of range");
    at += 6;
  } else {
    return fail("expected a time offset (`Z` or +HH:MM)");
  }
  if (at != text.size()) return fail("unexpected text after the time offset");
  return out;
}

Result<Manifest> read_manifest(std::string_view body) {
  auto parsed = json::read(body);
  if (!parsed || !parsed->is_object()) {
    const std::string detail = parsed ? "expected an object, found " + std::string(parsed->type_name())
                                      : "error decoding response body: " + parsed.error();
    log::event(log::Level::Error, kLogTarget, "the update manifest could not be read", {{"detail", detail}});
    return fail(std::string(kManifestUnreadable));
  }
  const Json& object = *parsed;
  Manifest manifest;

  // `version`, or `name` in its place: a semantic version, optionally after a "v".
  const auto version_member = object.contains("version") ? object.find("version") : object.find("name");
  if (version_member == object.end() || version_member->is_null()) return fail(not_set("version"));
  if (!version_member->is_string()) return fail(invalid_type("version", *version_member, "a string"));
  // A reference into `parsed`, valid because `parsed` is not moved from until the end of the
  // function.
  const std::string& version_text = version_member->get_ref<const std::string&>();
  // Checked before parsing, so the parser does not get a longer text; exactly `kMaxVersionLength`
  // bytes still pass.
  if (version_text.size() > kMaxVersionLength) {
    return fail(invalid_value("version", "longer than " + std::to_string(kMaxVersionLength) + " characters"));
  }
  auto version = parse_version(strip_leading_v(version_text));
  if (!version) return fail(invalid_value("version", version.error()));
  manifest.version = std::move(*version);

  auto notes = optional_text(object, "notes", "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_text(object, "pub_date", "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date) {
    auto date = read_rfc3339(**pub_date);
    if (!date) return fail(invalid_value("pub_date", date.error()));
    manifest.pub_date = std::move(*date);
  }

  const auto platforms = object.find("platforms");
  if (platforms != object.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail(invalid_type("platforms", *platforms, "an object"));
    // Copied rather than moved, since `raw` must still hold the complete object.
    manifest.platforms = *platforms;
  } else {
    // The flat form: one package for every target.
    auto entry = read_entry(object, "");
    if (!entry) return fail(entry.error());
    // A flat manifest without either member is refused here, which allows `choose_package` to
    // dereference both without a test.
    if (!entry->url) return fail(not_set("url"));
    if (!entry->signature) return fail(not_set("signature"));
    manifest.flat = std::move(*entry);
  }

  // Has to be the last use of `parsed`: `object`, `version_text` and the iterators all refer into
  // it.
  manifest.raw = std::move(*parsed);
  return manifest;
}

Result<Package> choose_package(const Manifest& manifest, std::span<const std::string_view> targets) {
  // Expects a manifest from `read_manifest`: without `platforms`, both flat members are known to
  // be set.
  if (!manifest.platforms) return Package{*manifest.flat.url, *manifest.flat.signature};
  // The order of `targets` is the order of preference. An entry that is absent, null or lacks a
  // member is passed over, but a malformed one ends the search, even if a later target would have
  // matched.
  for (std::string_view target : targets) {
    const auto it = manifest.platforms->find(target);
    if (it == manifest.platforms->end() || it->is_null()) continue;
    const std::string key(target);
    if (!it->is_object()) return fail(invalid_type("platforms." + key, *it, "an object"));
    auto entry = read_entry(*it, "platforms." + key + ".");
    if (!entry) return fail(entry.error());
    if (entry->url && entry->signature) return Package{*entry->url, *entry->signature};
  }
  // Lists the targets in the order tried: for `a` and `b` the message contains `["a", "b"]`, and
  // for an empty span `[]`.
  std::string tried;
  for (std::string_view target : targets) {
    if (!tried.empty()) tried += ", ";
    tried += "\"" + std::string(target) + "\"";
  }
  return fail("None of the fallback platforms `[" + tried + "]` were found in the response `platforms` object");
}

}  // namespace orvane::update
