#include "files/csv_export.hpp"

#include <memory>

#include <orvane/log.hpp>

#include "platform/atomic_file.hpp"

namespace orvane::files {

std::string save_failure(const std::string& reason) { return "Could not save the file: " + reason; }

void export_csv(CsvExport request, platform::SaveDialog& dialog, Runtime& runtime,
                std::function<void(Result<nlohmann::json>)> reply) {
  // The text is handed from thread to thread, never copied.
  auto contents = std::make_shared<std::string>(std::move(request.contents));
  platform::SaveRequest ask{"Export CSV", std::move(request.file_name), "CSV files", "*.csv"};
  dialog.choose(std::move(ask), [contents, &runtime, reply = std::move(reply)](platform::SaveChoice choice) {
    if (!choice) return reply(fail(save_failure(choice.error())));
    if (!*choice) return reply(nlohmann::json(nullptr));
    std::string path = std::move(**choice);
    runtime.spawn_blocking(
        [contents, path, reply] {
          auto written = platform::write_file_atomically(path, *contents);
          if (!written) {
            log::event(log::Level::Warn, "orvane_desktop", "export not written", {{"error", written.error()}});
            return reply(fail(save_failure(written.error())));
          }
          reply(nlohmann::json(path));
        },
        [reply](std::string why) { reply(fail(save_failure(why))); });
  });
}

}  // namespace orvane::files
