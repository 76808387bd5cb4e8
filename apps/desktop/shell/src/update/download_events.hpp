#pragma once
// The download events sent to the console while a package arrives:
//   {"event":"Started","data":{"contentLength":N|null}}  once, with the first chunk
//   {"event":"Progress","data":{"chunkLength":N}}        for every chunk, the first included
//   {"event":"Finished"}                                 once the whole package is in
// An empty body therefore gives only "Finished".
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane::update {

// The package size from the Content-Length header: its text as a whole number
// of bytes, or none when the header is missing or not a number.
std::optional<std::uint64_t> content_length_of(const std::optional<std::string>& header);

using EventSink = std::function<void(const nlohmann::json& event)>;

// Turns the chunks of one download into events.
class DownloadEvents {
 public:
  explicit DownloadEvents(EventSink sink) : sink_(std::move(sink)) {}

  void chunk(const std::optional<std::string>& content_length_header, std::size_t length);
  void finished();

 private:
  EventSink sink_;
  bool started_ = false;
};

}  // namespace orvane::update
