/*
 * Turns download chunks into JSON events for a sink: the first chunk sends Started with the total
 * size, or null without a usable header, and every chunk sends Progress with its own length, not a
 * running sum.
 */
#include "update/download_events.hpp"

namespace orvane::update {

std::optional<std::uint64_t> content_length_of(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  std::string_view text = *header;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Within the integers a JSON number carries exactly (2^53).
  if (text.empty() || text.size() > 15) return std::nullopt;
  // Fifteen digits reach at most 999999999999999, below 2^53 (9007199254740992), so the sum cannot
  // overflow. Signs and inner spaces are refused.
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

void DownloadEvents::chunk(const std::optional<std::string>& content_length_header, std::size_t length) {
  if (!started_) {
    started_ = true;
    const auto total = content_length_of(content_length_header);
    sink_({{"event", "Started"},
           {"data", {{"contentLength", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}}}});
  }
  sink_({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
}

void DownloadEvents::finished() { sink_({{"event", "Finished"}}); }

}  // namespace orvane::update
