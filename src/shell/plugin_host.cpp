#include "shell/plugin_host.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "app/runtime.h"
#include "app/setup.h"
#include "platform/opener.h"
#include "shell/plugins/credentials.h"
#include "shell/plugins/self_update.h"

namespace sessalink::shell {
namespace {

using nlohmann::json;

// The permission each operation needs; an empty one means the operation is not gated.
struct Operation {
    std::string_view name;
    std::string_view permission;
};

constexpr std::array operations{
    Operation{"app|version", "core:default"},
    Operation{"sql|load", "sql:allow-load"},
    Operation{"app|version", "core:default"},
    Operation{"http|fetch", "http:default"},
    Operation{"dialog|open", "dialog:allow-open"},
    Operation{"opener|open_url", "shell:allow-open"},
    Operation{"opener|open_path", "shell:allow-open"},
    Operation{"process|exit", "process:allow-exit"},
    Operation{"process|restart", "process:allow-restart"},
    Operation{"updater|check", "updater:allow-check"},
    Operation{"updater|download_and_install", "updater:allow-download-and-install"},
    Operation{"window|set_theme", "core:window:allow-set-theme"},
    Operation{"credentials|get", ""},
    Operation{"credentials|set", ""},
    Operation{"credentials|delete", ""},
    Operation{"test|emit", ""},
};

Result<std::string> text_arg(const json& args, std::string_view key) {
    auto found = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || found == args.end() || !found->is_string())
        return fail(fmt::format("missing text argument `{}`", key));
    return found->get<std::string>();
}

Result<json> to_reply(const Status& status) {
    if (!status) return fail(status.error());
    return json();
}

Result<FetchRequest> fetch_request(const json& args) {
    auto url = text_arg(args, "url");
    if (!url) return fail(url.error());
    FetchRequest request{.url = *url};
    if (args.contains("method")) request.method = args["method"].get<std::string>();
    if (args.contains("headers") && args["headers"].is_object())
        for (const auto& [name, value] : args["headers"].items()) request.headers.emplace_back(name, value.get<std::string>());
    if (args.contains("body") && args["body"].is_string()) request.body = args["body"].get<std::string>();
    return request;
}

json fetch_reply(const FetchResponse& response) {
    json headers = json::object();
    for (const auto& [name, value] : response.headers) headers[name] = value;
    return {{"status", response.status}, {"url", response.url}, {"headers", headers}, {"body", response.body}};
}

[[noreturn]] void exit_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool test_events_enabled() {
    const char* value = std::getenv("SESSALINK_TEST_EMIT");
    return value && std::string_view(value) == "1";
}

}  // namespace

PluginHost::PluginHost(const Manifest& manifest, WindowServices& window, AppHandlePtr app)
    : manifest_(manifest), window_(window), app_(std::move(app)), fetch_scope_(manifest.http_allow),
      updater_(std::make_shared<Updater>(manifest, running_executable())) {}

void PluginHost::invoke(std::string_view cmd, const json& args, Reply reply) {
    const std::string_view op = cmd.substr(std::string_view("plugin:").size());
    auto known = std::ranges::find(operations, op, &Operation::name);
    if (known == operations.end() || (op == "test|emit" && !test_events_enabled()))
        return reply(fail(fmt::format("Plugin command {} not found", op)));
    if (!known->permission.empty() && !manifest_.allows(known->permission))
        return reply(fail(fmt::format("{} not allowed: the permission {} is not granted", op, known->permission)));

    // Operations that may block run as tasks, so neither the window nor the bridge waits on them.
    auto in_task = [&](auto work) {
        asio::post(runtime(), [work = std::move(work), reply = std::move(reply)]() mutable { reply(work()); });
    };

    if (op == "app|version") return reply(json(manifest_.version));
    if (op == "sql|load") {
        auto db = text_arg(args, "db");
        if (!db) return reply(fail(db.error()));
        if (std::ranges::find(manifest_.sql_preload, *db) == manifest_.sql_preload.end())
            return reply(fail(fmt::format("Unknown database: {}", *db)));
        if (auto open = confirm_database_open(); !open) return reply(fail(open.error()));
        return reply(json(*db));
    }
    if (op == "app|version") return reply(json(manifest_.version));
    if (op == "http|fetch") {
        auto request = fetch_request(args);
        if (!request) return reply(fail(request.error()));
        return in_task([this, request = std::move(*request)]() -> Result<json> {
            auto response = fetch(fetch_scope_, request);
            if (!response) return fail(response.error());
            return fetch_reply(*response);
        });
    }
    if (op == "dialog|open") {
        DialogOptions options{.directory = args.value("directory", false), .multiple = args.value("multiple", false),
                              .title = args.value("title", ""), .default_path = args.value("defaultPath", "")};
        return window_.open_dialog(std::move(options), std::move(reply));
    }
    if (op == "opener|open_url" || op == "opener|open_path") {
        auto target = text_arg(args, op == "opener|open_url" ? "url" : "path");
        if (!target) return reply(fail(target.error()));
        const bool url = op == "opener|open_url";
        return in_task([url, target = *target] {
            return to_reply(url ? platform::open_url(target) : platform::open_path(target));
        });
    }
    if (op == "process|exit") exit_now(args.value("code", 0));
    if (op == "process|restart") return reply(fail(restart_application().error()));
    if (op == "updater|check") return in_task([updater = updater_] { return updater->check(); });
    if (op == "updater|download_and_install")
        return in_task([updater = updater_, app = app_] {
            return to_reply(updater->download_and_install(
                [&app](const CommandValue& event) { app->emit(update_progress_event, event); }));
        });
    if (op == "window|set_theme") {
        auto theme = text_arg(args, "theme");
        if (!theme) return reply(fail(theme.error()));
        return reply(to_reply(window_.set_theme(*theme)));
    }
    if (op == "test|emit") {
        auto event = text_arg(args, "event");
        if (!event) return reply(fail(event.error()));
        app_->emit(*event, args.value("payload", json()));
        return reply(json());
    }
    auto key = text_arg(args, "key");
    if (!key) return reply(fail(key.error()));
    if (op == "credentials|get")
        return in_task([key = *key]() -> Result<json> {
            auto value = get_credential(key);
            if (!value) return fail(value.error());
            return *value ? json(**value) : json();
        });
    if (op == "credentials|set") {
        auto value = text_arg(args, "value");
        if (!value) return reply(fail(value.error()));
        return in_task([key = *key, value = *value] { return to_reply(set_credential(key, value)); });
    }
    return in_task([key = *key] { return to_reply(delete_credential(key)); });
}

}  // namespace sessalink::shell
