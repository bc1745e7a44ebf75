/*
 * Keeps credentials in the desktop's Secret Service through libsecret's blocking calls, each item
 * found by its schema and a single "key" attribute.
 */
#include <libsecret/secret.h>

#include <fmt/format.h>

#include "shell/plugins/credentials_backends.h"

namespace sessalink::shell::secret_service {
namespace {

const SecretSchema* schema() {
    // The entry with a null name ends the attribute list.
    static const SecretSchema value = {
        "com.sessalink.desktop.Credential",
        SECRET_SCHEMA_NONE,
        {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &value;
}

// Takes ownership of the error and frees it, so callers pass a non-null error and don't touch it
// afterwards.
std::string take_error(GError* error) {
    std::string message = fmt::format("Secret Service is not available: {}", error->message);
    g_error_free(error);
    return message;
}

}  // namespace

Result<std::optional<std::string>> get(std::string_view key) {
    GError* error = nullptr;
    const std::string name(key);
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "key", name.c_str(), nullptr);
    // The error is tested first, because a null secret without an error just means that nothing is
    // stored under this key.
    if (error) return fail(take_error(error));
    if (!secret) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
}

Status set(std::string_view key, std::string_view value) {
    GError* error = nullptr;
    const std::string name(key), secret(value), label = fmt::format("Sessalink: {}", key);
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                               "key", name.c_str(), nullptr);
    if (error) return fail(take_error(error));
    return {};
}

Status remove(std::string_view key) {
    GError* error = nullptr;
    const std::string name(key);
    // The result is ignored: it is also false when no item matched, so removing an absent key
    // succeeds and only a reported error counts.
    secret_password_clear_sync(schema(), nullptr, &error, "key", name.c_str(), nullptr);
    if (error) return fail(take_error(error));
    return {};
}

}  // namespace sessalink::shell::secret_service
