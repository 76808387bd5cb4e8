#include "main/services.hpp"

#include <algorithm>

#include "app/app_config.hpp"

namespace orvane::services {
namespace {

std::string_view facility_of(std::string_view operation) { return operation.substr(0, operation.find('.')); }

// A member of another type counts as absent: {"title": 5} gives the fallback, not an error.
std::string text_member(const commands::Json& args, const char* key, std::string fallback = {}) {
  if (args.is_object()) {
    const auto it = args.find(key);
    if (it != args.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

// The pointer leads into `args` and holds only as long as they do. A member that is JSON null
// still gives a pointer, which lets callers tell null from absent.
const commands::Json* member(const commands::Json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  const auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// Whether `text` (valid UTF-8, as every JSON text the bridge reads) holds
// from 1 to `most` characters, none of them a control character (C0, DEL,
// C1) or a line or paragraph separator.
bool plain_text(std::string_view text, std::size_t most) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the sequence, and the mask drops its length bits. For
    // U+2028, bytes E2 80 A8, the length is 3 and the mask 0x0f: c goes from 2 to 0x80 to 0x2028.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029) return false;
    ++characters;
    i += length;
  }
  return characters >= 1 && characters <= most;
}

void preference_call(std::string_view operation, const commands::Json& args, platform::StateFile* state,
                     const commands::Reply& reply) {
  if (!state) return reply(fail("The app keeps no preferences in this build."));
  const commands::Json* key = member(args, "key");
  if (!key || !key->is_string()) return reply(fail(std::string(operation) + " needs a key."));
  if (operation == "app.preference_get") {
    auto value = state->preference(key->get<std::string>());
    if (!value) return reply(fail(value.error()));
    // The outer result says whether the read worked, the inner optional whether the key has a
    // value; a key without one is answered with null, not an error.
    return reply(*value ? commands::Json(**value) : commands::Json(nullptr));
  }
  const commands::Json* value = member(args, "value");
  // Only an explicit null forgets the key. A call that leaves `value` out is refused, so a
  // forgotten argument erases nothing.
  if (!value || !(value->is_string() || value->is_null())) {
    return reply(fail("app.preference_set needs a value: text, or null to forget the key."));
  }
  auto kept = state->set_preference(key->get<std::string>(), value->is_null()
                                                                 ? std::nullopt
                                                                 : std::optional<std::string>(value->get<std::string>()));
  if (!kept) return reply(fail(kept.error()));
  reply(commands::Json(nullptr));
}

}  // namespace

Result<std::string> window_title_of(const commands::Json& args) {
  const commands::Json* title = member(args, "title");
  if (!title || !title->is_string() || !plain_text(title->get_ref<const std::string&>(), kMaxTitleLength)) {
    return fail("window.set_title needs a title of 1 to 200 characters without control characters.");
  }
  return title->get<std::string>();
}

Result<std::string> clipboard_text_of(const commands::Json& args) {
  const commands::Json* text = member(args, "text");
  if (!text || !text->is_string() || text->get_ref<const std::string&>().size() > kMaxClipboardBytes) {
    return fail("clipboard.write_text needs a text of at most 1 MiB.");
  }
  return text->get<std::string>();
}

Result<platform::MenuRequest> menu_request_of(const commands::Json& args) {
  const char* shape =
      "menu.popup needs 1 to 32 items, each with an id of 1 to 64 characters and a label of 1 to 100 characters, "
      "without control characters.";
  const commands::Json* items = member(args, "items");
  if (!items || !items->is_array() || items->empty() || items->size() > kMaxMenuItems) return fail(shape);
  platform::MenuRequest request;
  for (const commands::Json& item : *items) {
    const commands::Json* id = member(item, "id");
    const commands::Json* label = member(item, "label");
    if (!id || !id->is_string() || !plain_text(id->get_ref<const std::string&>(), kMaxMenuIdLength) || !label ||
        !label->is_string() || !plain_text(label->get_ref<const std::string&>(), kMaxMenuLabelLength)) {
      return fail(shape);
    }
    // Compares with the items already taken, so the second of two equal ids fails the whole menu;
    // with 32 items at most that is 496 comparisons.
    for (const platform::MenuItem& before : request.items) {
      if (before.id == id->get_ref<const std::string&>()) return fail("menu.popup needs a different id for each item.");
    }
    request.items.push_back({id->get<std::string>(), label->get<std::string>()});
  }
  const commands::Json* x = member(args, "x");
  const commands::Json* y = member(args, "y");
  // One coordinate alone is refused, and so is a null one, since member reports it as present.
  // With neither, `at` keeps its initial value. Zero and fractions pass.
  if (x || y) {
    if (!x || !y || !x->is_number() || !y->is_number() || x->get<double>() < 0 || y->get<double>() < 0) {
      return fail("menu.popup takes x and y together, as numbers of 0 or more.");
    }
    request.at = std::pair{x->get<double>(), y->get<double>()};
  }
  return request;
}

Service core_service(update::UpdateClient* updates, platform::StateFile* state) {
  return {"", [updates, state](std::string_view operation, const commands::Json& args, platform::ShellServices& shell,
                               commands::Reply reply) {
            if (operation == "app.version") return reply(commands::Json(config::kVersion));
            if (operation == "app.name") return reply(commands::Json(config::kProductName));
            if (operation == "app.preference_get" || operation == "app.preference_set") {
              return preference_call(operation, args, state, reply);
            }
            if (operation == "menu.popup") {
              auto request = menu_request_of(args);
              if (!request) return reply(fail(request.error()));
              return shell.popup_menu(std::move(*request), std::move(reply));
            }
            if (operation == "clipboard.write_text") {
              auto text = clipboard_text_of(args);
              if (!text) return reply(fail(text.error()));
              return shell.write_clipboard(std::move(*text), std::move(reply));
            }
            if (operation == "window.set_title") {
              auto title = window_title_of(args);
              if (!title) return reply(fail(title.error()));
              return shell.set_title(std::string(config::kMainWindowLabel), std::move(*title), std::move(reply));
            }
            if (operation == "resources.close") {
              if (updates && args.is_object() && args.contains("rid") && args["rid"].is_number_unsigned()) {
                updates->release(args["rid"].get<std::uint64_t>());
              }
              return reply(commands::Json(nullptr));
            }
            if (facility_of(operation) == "window") {
              return shell.window_query(std::string(config::kMainWindowLabel), std::string(operation),
                                        std::move(reply));
            }
            reply(fail("Command " + std::string(operation) + " not found"));
          }};
}

Service dialog_service() {
  return {"dialog", [](std::string_view, const commands::Json& args, platform::ShellServices& shell,
                       commands::Reply reply) {
            platform::DialogRequest request;
            request.title = text_member(args, "title", std::string(config::kProductName));
            request.message = text_member(args, "message");
            request.kind = text_member(args, "kind", "info");
            if (args.is_object() && args.contains("buttons") && args["buttons"].is_array()) {
              for (const auto& label : args["buttons"]) {
                if (label.is_string()) request.buttons.push_back(label.get<std::string>());
              }
            }
            // Filled in before the roles are checked, so a dialog without buttons may still name
            // "OK" as its default or cancel button.
            if (request.buttons.empty()) request.buttons.push_back("OK");
            request.default_button = text_member(args, "defaultButton");
            request.cancel_button = text_member(args, "cancelButton");
            // An empty role means none was named; any other must match a label exactly. Buttons
            // Yes and No with cancelButton "Cancel" fail here, before a dialog is asked for.
            for (const auto* role : {&request.default_button, &request.cancel_button}) {
              if (!role->empty() && std::find(request.buttons.begin(), request.buttons.end(), *role) ==
                                        request.buttons.end()) {
                return reply(fail("The dialog has no button \"" + *role + "\"."));
              }
            }
            shell.message_dialog(std::move(request), std::move(reply));
          }};
}

Service process_service() {
  return {"process", [](std::string_view operation, const commands::Json& args, platform::ShellServices& shell,
                        commands::Reply reply) {
            // A restart answers only when it fails; otherwise the process is replaced.
            if (operation == "process.restart") return shell.restart(std::move(reply));
            // A code that is missing, a text or a fraction such as 1.5 becomes 0.
            const int code = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                                 ? args["code"].get<int>()
                                 : 0;
            // Replies first, since nothing can be answered once the process has ended.
            reply(commands::Json(nullptr));
            shell.exit(code);
          }};
}

// True means a handler took the call and its reply, not that the operation succeeded; on false the
// reply has not been used.
bool run(const std::vector<Service>& services, std::string_view operation, const commands::Json& args,
         platform::ShellServices& shell, commands::Reply reply) {
  const std::string_view facility = facility_of(operation);
  const Service* core = nullptr;
  for (const Service& service : services) {
    if (service.facility == facility) {
      service.handler(operation, args, shell, std::move(reply));
      return true;
    }
    // Only remembered, as a later service may match the facility exactly: a core placed early in
    // the list does not take another service's calls.
    if (service.facility.empty()) core = &service;
  }
  if (!core) return false;
  core->handler(operation, args, shell, std::move(reply));
  return true;
}

}  // namespace orvane::services
