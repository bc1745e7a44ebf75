/*
 * Carries out the page's plugin calls, from HTTP fetches and dialogs to updates, credentials and
 * process exit. PluginHost::invoke finds the operation in a table, checks its permission against
 * the manifest and reads the arguments with the helpers below. It then answers at once, hands the
 * reply to the window or posts a task that answers later; wrongly typed arguments are answered
 * before a task is posted. Tasks own copies of their arguments, but a fetch also uses the host
 * itself, which must therefore outlive the tasks of the fetch pool.
 */
#include "shell/plugin_host.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/setup.h"
#include "base/runtime.h"
#include "platform/opener.h"
#include "shell/plugins/credentials.h"
#include "shell/plugins/self_update.h"
#include "shell/test_variables.h"

namespace sessalink::shell {
namespace {

using nlohmann::json;

// The permission each operation needs; an empty one means the operation is not gated.
struct Operation {
    // What follows "plugin:" in the call, compared exactly.
    std::string_view name;
    std::string_view permission;
};

// An operation needs both a row here and a branch in PluginHost::invoke: without the row it is
// answered as not found before any branch is tried.
constexpr std::array operations{
    Operation{"app|version", "core:default"},
    Operation{"sql|load", "sql:allow-load"},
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

// A member the page sent; absent and null both mean "not given".
const json* given(const json& args, std::string_view key) {
    // Arguments that are no object count as all absent: required ones are then reported missing
    // and optional ones take their defaults.
    if (!args.is_object()) return nullptr;
    auto found = args.find(key);
    return found == args.end() || found->is_null() ? nullptr : &*found;
}

std::string wrong_arg(std::string_view key, std::string_view expected) {
    return fmt::format("invalid argument `{}`: expected {}", key, expected);
}

// An absent argument and one of the wrong type give the same error; an empty text is accepted.
Result<std::string> text_arg(const json& args, std::string_view key) {
    const json* value = given(args, key);
    if (!value || !value->is_string()) return fail(fmt::format("missing text argument `{}`", key));
    return value->get<std::string>();
}

Result<std::string> optional_text_arg(const json& args, std::string_view key) {
    const json* value = given(args, key);
    // Absent becomes an empty text, so a caller that must tell the two apart asks given() first,
    // as fetch_request does.
    if (!value) return std::string();
    if (!value->is_string()) return fail(wrong_arg(key, "a text"));
    return value->get<std::string>();
}

// A path cut at a NUL would name another file than the page sent.
Status check_path(std::string_view key, std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return fail(wrong_arg(key, "a path without NUL characters"));
    return {};
}

Result<std::string> path_arg(const json& args, std::string_view key, bool required) {
    auto path = required ? text_arg(args, key) : optional_text_arg(args, key);
    // An optional path that was not sent is empty here and passes the check below.
    if (!path) return path;
    if (auto checked = check_path(key, *path); !checked) return fail(checked.error());
    return path;
}

Result<bool> flag_arg(const json& args, std::string_view key) {
    const json* value = given(args, key);
    if (!value) return false;
    if (!value->is_boolean()) return fail(wrong_arg(key, "true or false"));
    return value->get<bool>();
}

Result<int> exit_code_arg(const json& args) {
    const json* value = given(args, "code");
    if (!value) return 0;
    // The value is compared as 64 bits before it is narrowed: 2147483648, one above the largest
    // 32-bit int, is refused rather than wrapped. 3.0 is refused as well, since JSON reads it as a
    // floating-point number.
    if (!value->is_number_integer() || value->get<std::int64_t>() < std::numeric_limits<int>::min() ||
        value->get<std::int64_t>() > std::numeric_limits<int>::max())
        return fail(wrong_arg("code", "an integer"));
    return static_cast<int>(value->get<std::int64_t>());
}

Result<json> to_reply(const Status& status) {
    if (!status) return fail(status.error());
    // Success without a value reaches the page as null.
    return json();
}

Result<FetchRequest> fetch_request(const json& args) {
    auto url = text_arg(args, "url");
    if (!url) return fail(url.error());
    FetchRequest request{.url = *url};
    // Without this test an absent method would overwrite the one FetchRequest starts with by an
    // empty text.
    if (given(args, "method")) {
        auto method = optional_text_arg(args, "method");
        if (!method) return fail(method.error());
        request.method = *method;
    }
    if (const json* headers = given(args, "headers")) {
        if (!headers->is_object()) return fail(wrong_arg("headers", "an object of texts"));
        for (const auto& [name, value] : headers->items()) {
            // A null header is an error here, unlike a null argument elsewhere, which counts as
            // not given.
            if (!value.is_string()) return fail(wrong_arg("headers", "an object of texts"));
            request.headers.emplace_back(name, value.get<std::string>());
        }
    }
    if (given(args, "body")) {
        auto body = optional_text_arg(args, "body");
        if (!body) return fail(body.error());
        request.body = *body;
    }
    return request;
}

Result<DialogOptions> dialog_options(const json& args) {
    auto directory = flag_arg(args, "directory");
    auto multiple = flag_arg(args, "multiple");
    auto title = optional_text_arg(args, "title");
    auto default_path = path_arg(args, "defaultPath", false);
    // All four arguments are read before any is judged, so with several wrong ones the page hears
    // of the first in this order.
    if (!directory) return fail(directory.error());
    if (!multiple) return fail(multiple.error());
    if (!title) return fail(title.error());
    if (!default_path) return fail(default_path.error());
    return DialogOptions{.directory = *directory, .multiple = *multiple, .title = *title, .default_path = *default_path};
}

json fetch_reply(const FetchResponse& response) {
    json headers = json::object();
    // A header name that comes more than once keeps its last value.
    for (const auto& [name, value] : response.headers) headers[name] = value;
    return {{"status", response.status}, {"url", response.url}, {"headers", headers}, {"body", response.body}};
}

// std::_Exit runs no destructors or atexit handlers and need not flush the streams, so buffered
// output is written first. No other thread can then be caught using objects that an ordinary exit
// would destroy.
[[noreturn]] void exit_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

bool test_events_enabled() {
    const char* value = test_variable("SESSALINK_TEST_EMIT");
    return value && std::string_view(value) == "1";
}

}  // namespace

// The updater is held by a shared pointer that each update task copies, so a running check or
// download keeps it alive by itself.
PluginHost::PluginHost(const Manifest& manifest, WindowServices& window, AppHandlePtr app)
    : manifest_(manifest),
      window_(window),
      app_(std::move(app)),
      fetch_scope_(manifest.http_allow),
      updater_(std::make_shared<Updater>(manifest, running_executable())) {}

void PluginHost::invoke(std::string_view cmd, const json& args, Reply reply) {
    // The caller must have made sure that cmd starts with "plugin:"; the prefix is skipped here
    // without a look. "plugin:sql|load" leaves "sql|load".
    const std::string_view op = cmd.substr(std::string_view("plugin:").size());
    auto known = std::ranges::find(operations, op, &Operation::name);
    // With test events off, test|emit gets the same answer as a name that does not exist.
    if (known == operations.end() || (op == "test|emit" && !test_events_enabled()))
        return reply(fail(fmt::format("Plugin command {} not found", op)));
    // The permission is checked before any argument is read, so a call that is not granted gets
    // this answer whatever it carries.
    if (!known->permission.empty() && !manifest_.allows(known->permission))
        return reply(fail(fmt::format("{} not allowed: the permission {} is not granted", op, known->permission)));

    // Operations that may block run as tasks, so neither the window nor the bridge waits on them;
    // they wait on hosts and programs outside, so apart from the commands' workers.
    auto in_task = [&](auto work, platform::TaskPool& pool = waiting_runtime()) {
        // The reply is moved out of invoke's own parameter, so in_task can be used once per call
        // and nothing after it may answer. The result of work() is the answer, which therefore
        // follows everything the work emits.
        pool.post([work = std::move(work), reply = std::move(reply)]() mutable { reply(work()); });
    };

    if (op == "app|version") return reply(json(manifest_.version));
    if (op == "sql|load") {
        auto db = text_arg(args, "db");
        if (!db) return reply(fail(db.error()));
        // Only names listed in the manifest are accepted. The name selects nothing:
        // confirm_database_open takes no argument, and the page gets its own text back.
        if (std::ranges::find(manifest_.sql_preload, *db) == manifest_.sql_preload.end())
            return reply(fail(fmt::format("Unknown database: {}", *db)));
        if (auto open = confirm_database_open(); !open) return reply(fail(open.error()));
        return reply(json(*db));
    }
    if (op == "http|fetch") {
        auto request = fetch_request(args);
        if (!request) return reply(fail(request.error()));
        // The slot is taken before posting, so a refusal is answered at once and uses no worker.
        // It then moves into the task and stays with it while the fetch runs. Fetches have a pool
        // of their own, so slow hosts do not hold up the credential, opener and update tasks.
        auto slot = fetch_slots_.take(request->url);
        if (!slot) return reply(fail(slot.error()));
        return in_task(
            [this, request = std::move(*request), slot = std::move(*slot)]() -> Result<json> {
                auto response = fetch(fetch_scope_, request);
                if (!response) return fail(response.error());
                return fetch_reply(*response);
            },
            fetch_runtime());
    }
    if (op == "dialog|open") {
        auto options = dialog_options(args);
        if (!options) return reply(fail(options.error()));
        // The window now owns the reply and may answer after this call has returned.
        return window_.open_dialog(std::move(*options), std::move(reply));
    }
    if (op == "opener|open_url" || op == "opener|open_path") {
        const bool url = op == "opener|open_url";
        auto target = url ? text_arg(args, "url") : path_arg(args, "path", true);
        if (!target) return reply(fail(target.error()));
        // Both values are captured by copy, because the task may run after invoke has returned.
        return in_task([url, target = *target] {
            return to_reply(url ? platform::open_url(target) : platform::open_path(target));
        });
    }
    if (op == "process|exit") {
        auto code = exit_code_arg(args);
        if (!code) return reply(fail(code.error()));
        // This does not return, so the page gets no reply to a successful exit.
        exit_now(*code);
    }
    // Whenever restart_application returns, the page is told of a failure.
    if (op == "process|restart") return reply(fail(restart_application().error()));
    if (op == "updater|check") return in_task([updater = updater_] { return updater->check(); });
    // Progress goes out as events while the download runs, and the reply comes last. The task
    // holds its own app handle, and the callback may refer to it because it is used within the
    // call.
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
        const json* payload = given(args, "payload");
        app_->emit(*event, payload ? *payload : json());
        return reply(json());
    }
    // Only the credential operations are left, and all of them need a key.
    auto key = text_arg(args, "key");
    if (!key) return reply(fail(key.error()));
    if (op == "credentials|get")
        return in_task([key = *key]() -> Result<json> {
            auto value = get_credential(key);
            if (!value) return fail(value.error());
            // A credential that does not exist is answered with null, not with an error; a stored
            // empty text comes back as an empty text.
            return *value ? json(**value) : json();
        });
    if (op == "credentials|set") {
        auto value = text_arg(args, "value");
        if (!value) return reply(fail(value.error()));
        return in_task([key = *key, value = *value] { return to_reply(set_credential(key, value)); });
    }
    if (op == "credentials|delete") return in_task([key = *key] { return to_reply(delete_credential(key)); });
    // Reached by an operation that has a row in the table but no branch above. Such a call must
    // also have carried a text key, or it was answered with the missing argument before.
    reply(fail(fmt::format("Plugin command {} has no handler", op)));
}

}  // namespace sessalink::shell
