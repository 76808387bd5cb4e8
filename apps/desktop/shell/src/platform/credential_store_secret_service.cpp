// The credential store on Linux: items of the freedesktop Secret Service
// (gnome-keyring, KWallet and others), reached through libsecret.
//
// One secret is one item with the attributes `service` and `account` under
// the generic schema, stored in the default collection. The schema does not
// match on its name, so items that other tools store with the same two
// attributes (`secret-tool store service … account …`) are found as well.
//
// libsecret's synchronous calls run their own main context on the calling
// thread and share one connection to the service per process, so they may be
// made from several worker threads at once.
#include <libsecret/secret.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace orvane::platform {
namespace {

const SecretSchema kSchema = [] {
  SecretSchema schema{};
  schema.name = "org.freedesktop.Secret.Generic";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
  schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
  return schema;
}();

// The attribute libsecret adds to every item stored under a schema.
constexpr const char* kSchemaAttribute = "xdg:schema";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct TableUnref {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct ItemListFree {
  void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;
using ItemListPtr = std::unique_ptr<GList, ItemListFree>;
using CollectionPtr = std::unique_ptr<SecretCollection, ObjectUnref>;

// Failures that mean the store cannot be reached or used at all: no session
// bus, no Secret Service on it, no default collection, a locked collection
// or an unlock prompt that was dismissed. The service answering with an
// error of its own is a plain failure.
bool is_unavailable(const GError& error) {
  if (error.domain == SECRET_ERROR) {
    return error.code == SECRET_ERROR_IS_LOCKED || error.code == SECRET_ERROR_NO_SUCH_OBJECT;
  }
  if (error.domain == G_IO_ERROR) {
    // Transport failures; DBUS_ERROR is a remote error without a local name.
    return error.code != G_IO_ERROR_DBUS_ERROR;
  }
  if (error.domain == G_DBUS_ERROR) {
    switch (error.code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_IO_ERROR:
      case G_DBUS_ERROR_BAD_ADDRESS:
      case G_DBUS_ERROR_ACCESS_DENIED:
      case G_DBUS_ERROR_AUTH_FAILED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_DISCONNECTED:
      // No default collection (its creation prompt was refused), or a
      // service that is not a Secret Service.
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_INTERFACE:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FORK_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
      case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
      case G_DBUS_ERROR_SPAWN_FILE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
      default:
        return false;
    }
  }
  return false;
}

StoreError to_store_error(ErrorPtr error) {
  // Remote errors arrive as "GDBus.Error:org.freedesktop.…: text"; keep the text.
  g_dbus_error_strip_remote_error(error.get());
  std::string message = error->message != nullptr ? error->message : "";
  if (message.empty()) message = "error code " + std::to_string(error->code);
  return StoreError{is_unavailable(*error) ? StoreError::Kind::Unavailable
                                           : StoreError::Kind::Failure,
                    std::move(message)};
}

StoreError unavailable(std::string message) {
  return StoreError{StoreError::Kind::Unavailable, std::move(message)};
}

// An item found by a search can be deleted by a concurrent call before it
// is loaded; the service then answers that there is no such object.
bool is_vanished_item(const GError* error) {
  return g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
}

// Runs `call` (which sets its GError** argument on failure) again while it
// fails only because an item it found vanished meanwhile; a few tries settle
// any race between calls.
template <class Call>
auto retry_over_vanished_items(Call call, GError** error) {
  constexpr int kTries = 5;
  for (int attempt = 1;; ++attempt) {
    auto result = call(error);
    if (*error == nullptr || attempt == kTries || !is_vanished_item(*error)) return result;
    g_clear_error(error);
  }
}

// Attribute values travel as D-Bus strings and C strings: they must be UTF-8
// and hold no NUL, which would otherwise cut the name short and address
// another item.
StoreResult<void> check_attribute(std::string_view name, std::string_view value) {
  if (value.find('\0') != std::string_view::npos) {
    return std::unexpected(StoreError{StoreError::Kind::Failure,
                                      "the " + std::string(name) + " name contains a NUL character"});
  }
  if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) {
    return std::unexpected(StoreError{StoreError::Kind::Failure,
                                      "the " + std::string(name) + " name is not valid UTF-8"});
  }
  return {};
}

StoreResult<void> check_attributes(std::string_view service, std::string_view account) {
  if (auto checked = check_attribute("service", service); !checked) return checked;
  return check_attribute("account", account);
}

bool has_only_our_attributes(SecretItem* item, const std::string& service,
                             const std::string& account) {
  TablePtr attributes(secret_item_get_attributes(item));
  const auto equals = [&](const char* name, const char* expected) {
    const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), name));
    return value != nullptr && std::string_view(value) == expected;
  };
  return g_hash_table_size(attributes.get()) == 3 && equals("service", service.c_str()) &&
         equals("account", account.c_str()) && equals(kSchemaAttribute, kSchema.name);
}

class SecretServiceStore final : public CredentialStore {
 public:
  StoreResult<std::optional<SecretBytes>> read(std::string_view service,
                                               std::string_view account) override {
    if (auto checked = check_attributes(service, account); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    const std::string s(service), a(account);
    GError* raw_error = nullptr;
    ValuePtr value(retry_over_vanished_items(
        [&](GError** error) {
          return secret_password_lookup_binary_sync(&kSchema, nullptr, error, "service", s.c_str(),
                                                    "account", a.c_str(), nullptr);
        },
        &raw_error));
    if (raw_error != nullptr) return std::unexpected(to_store_error(ErrorPtr(raw_error)));
    if (!value) return absent_or_locked(s, a);
    gsize length = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(secret_value_get(value.get(), &length));
    return std::optional<SecretBytes>(SecretBytes(data, data + length));
  }

  // Stores with "replace", which overwrites our own item in place, then
  // removes any other item with the same service and account (another
  // program's, or one in another collection) so that exactly one is left.
  StoreResult<void> write(std::string_view service, std::string_view account,
                          std::span<const unsigned char> secret) override {
    if (auto checked = check_attributes(service, account); !checked) return checked;
    const std::string s(service), a(account);
    const std::string label = "Orvane Business Console: " + a;
    static constexpr char kEmpty[] = "";
    const char* data = secret.empty() ? kEmpty : reinterpret_cast<const char*>(secret.data());
    ValuePtr value(secret_value_new(data, static_cast<gssize>(secret.size()), "text/plain"));

    GError* raw_error = nullptr;
    if (!secret_password_store_binary_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           value.get(), nullptr, &raw_error, "service", s.c_str(),
                                           "account", a.c_str(), nullptr)) {
      return std::unexpected(to_store_error(ErrorPtr(raw_error)));
    }
    return remove_duplicates(s, a);
  }

  StoreResult<void> remove(std::string_view service, std::string_view account) override {
    if (auto checked = check_attributes(service, account); !checked) return checked;
    const std::string s(service), a(account);
    auto secrets = connect();
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    auto items = find_items(secrets->get(), s, a);
    if (!items) return std::unexpected(std::move(items.error()));
    return delete_items(items->get(), nullptr);
  }

 private:
  static StoreResult<ServicePtr> connect() {
    GError* raw_error = nullptr;
    ServicePtr secrets(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw_error));
    if (!secrets) return std::unexpected(to_store_error(ErrorPtr(raw_error)));
    return secrets;
  }

  // Every item with the service and account, in any collection, whoever
  // stored it. Locked ones are included and stay locked.
  static StoreResult<ItemListPtr> find_items(SecretService* secrets, const std::string& service,
                                             const std::string& account) {
    TablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    GError* raw_error = nullptr;
    ItemListPtr items(retry_over_vanished_items(
        [&](GError** error) {
          return secret_service_search_sync(secrets, &kSchema, attributes.get(), SECRET_SEARCH_ALL,
                                            nullptr, error);
        },
        &raw_error));
    if (raw_error != nullptr) return std::unexpected(to_store_error(ErrorPtr(raw_error)));
    return items;
  }

  // libsecret's lookup answers "nothing" both when no item exists and when
  // every matching item is locked and stays locked (the unlock prompt was
  // dismissed or could not be shown). Only the first is a missing item.
  static StoreResult<std::optional<SecretBytes>> absent_or_locked(const std::string& service,
                                                                  const std::string& account) {
    auto secrets = connect();
    if (!secrets) return std::unexpected(std::move(secrets.error()));
    auto items = find_items(secrets->get(), service, account);
    if (!items) return std::unexpected(std::move(items.error()));
    for (GList* node = items->get(); node != nullptr; node = node->next) {
      if (secret_item_get_locked(static_cast<SecretItem*>(node->data))) {
        return std::unexpected(unavailable("the collection holding the item is locked"));
      }
    }
    return std::optional<SecretBytes>();
  }

  static StoreResult<void> delete_items(GList* items, GList* kept) {
    for (GList* node = items; node != nullptr; node = node->next) {
      if (node == kept) continue;
      GError* raw_error = nullptr;
      if (!secret_item_delete_sync(static_cast<SecretItem*>(node->data), nullptr, &raw_error)) {
        ErrorPtr error(raw_error);
        // Gone already: a concurrent write or delete got there first.
        if (is_vanished_item(error.get())) continue;
        return std::unexpected(to_store_error(std::move(error)));
      }
    }
    return {};
  }

  static StoreResult<void> remove_duplicates(const std::string& service,
                                             const std::string& account) {
    auto secrets = connect();
    if (!secrets) return std::unexpected(std::move(secrets.error()));

    GError* raw_error = nullptr;
    CollectionPtr collection(secret_collection_for_alias_sync(
        secrets->get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw_error));
    if (raw_error != nullptr) return std::unexpected(to_store_error(ErrorPtr(raw_error)));
    if (!collection) return std::unexpected(unavailable("there is no default collection"));
    const std::string ours_prefix =
        std::string(g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection.get()))) + "/";

    auto items = find_items(secrets->get(), service, account);
    if (!items) return std::unexpected(std::move(items.error()));

    // The item just stored is the one in the default collection with exactly
    // our attributes. A service that adds attributes of its own leaves none
    // recognisable; then nothing is removed rather than risk removing it.
    const auto is_ours = [&](SecretItem* item) {
      const std::string_view path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
      return path.starts_with(ours_prefix) && has_only_our_attributes(item, service, account);
    };
    GList* kept = items->get();
    while (kept != nullptr && !is_ours(static_cast<SecretItem*>(kept->data))) kept = kept->next;
    if (kept == nullptr) return {};
    return delete_items(items->get(), kept);
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_credential_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace orvane::platform
