#include "shell/window_gtk.h"
#include "shell/window_module.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "logs/app_log.h"
#include "platform/opener.h"
#include "shell/page_files.h"
#include "shell/run.h"
#include "shell/test_variables.h"
#include "shell/window_theme.h"

namespace sessalink::shell {
namespace {

constexpr const char* app_origin = "app://localhost";

// Runs `work` on the GTK main context; safe to call from any thread and never waits.
void post_to_main(std::function<void()> work) {
    auto* task = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

constexpr Logger window_log("sessalink_desktop::window");

bool is_app_uri(std::string_view uri) { return uri.starts_with("app://localhost/") || uri == app_origin; }

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, GObjectUnref>;

using Header = std::pair<const char*, const char*>;

// Setting the headers replaces the content type given to the response, and with nosniff a style
// sheet without a type is refused: the type goes into the headers as well.
void finish_request(WebKitURISchemeRequest* request, GInputStream* body, std::size_t size, int status,
                    const std::string& content_type, std::initializer_list<Header> headers) {
    Owned<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(body, static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* all = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(all, "Content-Type", content_type.c_str());
    soup_message_headers_append(all, "X-Content-Type-Options", "nosniff");
    for (const auto& [name, value] : headers) soup_message_headers_append(all, name, value);
    webkit_uri_scheme_response_set_http_headers(response.get(), all);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_app_file(WebKitURISchemeRequest* request) {
    const PageFile file = page_file(webkit_uri_scheme_request_get_path(request));
    Owned<GInputStream> stream(
        g_memory_input_stream_new_from_data(file.data.data(), static_cast<gssize>(file.data.size()), nullptr));
    const std::string policy(content_security_policy);
    finish_request(request, stream.get(), file.data.size(), 200, std::string(file.content_type),
                   {{"Content-Security-Policy", policy.c_str()}});
}

// The page's calls on app:// go to this path, as they go to the browser bridge's.
constexpr std::string_view call_path = "/ipc";

struct Refusal {
    int status;
    const char* text;
    const char* reason;
};

constexpr Refusal not_from_app_page{403, "Forbidden", "the view does not show the app's page"};
constexpr Refusal not_a_post{405, "Method Not Allowed", "a call is a POST"};
constexpr Refusal too_large{413, "Payload Too Large", "the body is larger than a call may be"};
constexpr Refusal unreadable{400, "Bad Request", "the body could not be read"};

void refuse(WebKitURISchemeRequest* request, const Refusal& refusal) {
    const std::string status = std::to_string(refusal.status);
    window_log.warn("Refused a call on app://", {{"status", status, false}, {"reason", refusal.reason}});
    const std::string_view text(refusal.text);
    Owned<GInputStream> stream(
        g_memory_input_stream_new_from_data(text.data(), static_cast<gssize>(text.size()), nullptr));
    finish_request(request, stream.get(), text.size(), refusal.status, "text/plain", {});
}

// The call's body, read no further than a call may be.
std::expected<std::string, Refusal> call_body(WebKitURISchemeRequest* request) {
    Owned<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    std::string body;
    if (!stream) return body;
    char buffer[64 * 1024];
    for (;;) {
        GError* error = nullptr;
        const gssize read = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, &error);
        if (read < 0) {
            g_error_free(error);
            return std::unexpected(unreadable);
        }
        if (read == 0) return body;
        if (body.size() + static_cast<std::size_t>(read) > max_request_bytes) return std::unexpected(too_large);
        body.append(buffer, static_cast<std::size_t>(read));
    }
}

std::string request_header(WebKitURISchemeRequest* request, const char* name) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* value = headers ? soup_message_headers_get_list(headers, name) : nullptr;
    return value ? value : "";
}

// On the main context: the reply's own bytes go to WebKit, which frees them once it has read them.
void finish_call(WebKitURISchemeRequest* request, BridgeReply reply) {
    auto body = std::make_unique<std::string>(std::move(reply.body));
    const std::size_t size = body->size();
    const char* data = body->data();
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer text) { delete static_cast<std::string*>(text); }, body.release());
    Owned<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    finish_request(request, stream.get(), size, 200, reply.content_type, {{"Cache-Control", "no-store"}});
}

#ifdef SESSALINK_TEST_HOOKS
// Test runs can ask for proof that the page loaded and a call went round: after the first answered
// call, once the frame is drawn, a screenshot of the page is saved to SESSALINK_TEST_SCREENSHOT and
// the process exits.
const char* screenshot_path() { return test_variable("SESSALINK_TEST_SCREENSHOT"); }

// Or they look at what the page receives: after the first answered call, the body of an async
// function given in SESSALINK_TEST_PROBE runs in the page, its text result is printed after
// "Probe result: " and the process exits.
const char* probe_script() { return test_variable("SESSALINK_TEST_PROBE"); }
#endif

// Or they open another page in the window instead of the app's, to see what the window refuses it:
// SESSALINK_TEST_FOREIGN_PAGE is then the one address besides the app's that may load.
const char* foreign_page() { return test_variable("SESSALINK_TEST_FOREIGN_PAGE"); }

bool may_show(std::string_view uri) {
    const char* foreign = foreign_page();
    return is_app_uri(uri) || (foreign && uri == foreign);
}

bool desktop_prefers_dark() {
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme_name, nullptr);
    const bool dark = prefer_dark || (theme_name && g_str_has_suffix(theme_name, "-dark"));
    g_free(theme_name);
    return dark;
}

// The loading screen's first colour, on the window and its view from the moment the window maps:
// the web process takes seconds to draw the page. In the theme the user last chose, else in the
// desktop's light or dark style.
void paint_loading_background(GtkWidget* window, WebKitWebView* view, std::optional<WindowTheme> remembered) {
    const bool dark = remembered ? *remembered == WindowTheme::dark : desktop_prefers_dark();
    const char* colour = dark ? "#020617" : "#dbeafe";

    GdkRGBA rgba{};
    gdk_rgba_parse(&rgba, colour);
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = fmt::format("window {{ background-color: {}; }}", colour);
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

class DesktopWindow : public WindowServices {
public:
    DesktopWindow(const Manifest& manifest, Ipc& ipc, RememberedTheme& theme) : ipc_(ipc), theme_(theme) {
        const WindowConfig* config = manifest.window("main");
        if (!config) return;
        url_ = foreign_page() ? foreign_page() : fmt::format("{}/{}", app_origin, config->url);

        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_register_uri_scheme(context, "app", serve_app, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "app");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        g_signal_connect(content, "script-message-with-reply-received::sessalink", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, "sessalink", nullptr);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
        g_object_unref(content);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), config->title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window_), config->width, config->height);
        if (config->center) gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        paint_loading_background(window_, view_, theme_.theme());
        g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    }

    bool exists() const { return window_ != nullptr; }

    void show() {
        gtk_widget_show_all(window_);
        webkit_web_view_load_uri(view_, url_.c_str());
    }

    // Called from any thread; the scripts run on the main context, nobody waits for them. The payload
    // goes as JSON text, which the page parses, so that its members keep their order.
    void push_event(const std::string& event, const nlohmann::ordered_json& payload) {
        constexpr auto replace = nlohmann::json::error_handler_t::replace;
        const std::string text = payload.dump(-1, ' ', false, replace);
        const std::string call = fmt::format("window.__sessalinkEmit && window.__sessalinkEmit({}, {});",
                                             nlohmann::json(event).dump(-1, ' ', false, replace),
                                             nlohmann::json(text).dump());
        bool first = false;
        {
            std::lock_guard lock(events_mutex_);
            first = gathered_events_.empty();
            gathered_events_ += call;
        }
        // Outside the lock: on the main context the post runs at once.
        if (!gathered_event(event)) post_to_main([this] { run_gathered_events(); });
        else if (first) post_to_main([this] { run_events_when_due(); });
    }

    void open_dialog(DialogOptions options, Reply reply) override {
        post_to_main([this, options = std::move(options), reply = std::move(reply)] { run_dialog(options, reply); });
    }

    // Called on the main context, from the page's call.
    Status set_theme(std::string_view name) override {
        const auto theme = window_theme_named(name);
        if (!theme) return fail(fmt::format("Unknown window theme: {}", name));
        const bool dark = *theme == WindowTheme::dark;
        post_to_main([dark] {
            g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
        });
        return theme_.remember(*theme);
    }

private:
    // On the main context: the gathered events run as one script, at once after a quiet spell.
    void run_events_when_due() {
        const auto wait = last_events_run_ + event_gathering - std::chrono::steady_clock::now();
        if (wait <= wait.zero()) return run_gathered_events();
        g_timeout_add(
            static_cast<guint>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()),
            [](gpointer self) -> gboolean {
                static_cast<DesktopWindow*>(self)->run_gathered_events();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void run_gathered_events() {
        std::string script;
        {
            std::lock_guard lock(events_mutex_);
            script.swap(gathered_events_);
        }
        if (script.empty()) return;
        last_events_run_ = std::chrono::steady_clock::now();
        if (view_)
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    void run_dialog(const DialogOptions& options, const Reply& reply) {
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            options.title.empty() ? nullptr : options.title.c_str(), GTK_WINDOW(window_),
            options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
        if (!options.default_path.empty())
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path.c_str());
        nlohmann::json answer;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(chooser));
            nlohmann::json paths = nlohmann::json::array();
            for (GSList* item = files; item; item = item->next) {
                paths.push_back(static_cast<char*>(item->data));
                g_free(item->data);
            }
            g_slist_free(files);
            if (!paths.empty()) answer = options.multiple ? paths : paths[0];
        }
        g_object_unref(chooser);
        reply(std::move(answer));
    }

    // The message as JSON text: the page posts either the text itself or an object.
    static std::string message_text(JSCValue* message) {
        gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
        std::string out = text ? text : "";
        g_free(text);
        return out;
    }

    bool shows_app_page() const {
        const gchar* uri = webkit_web_view_get_uri(view_);
        return uri && is_app_uri(uri);
    }

    // Runs the call given as JSON text; `answer` gets its result once, whatever fails.
    void run_call(const std::string& text, const Reply& answer) {
        // Nothing may unwind into WebKit's C callback.
        try {
            auto request = read_request(text);
            if (request) ipc_.invoke(request->cmd, std::move(request->args), answer);
            else answer(fail(request.error()));
        } catch (const std::exception& e) {
            answer(fail(fmt::format("The call failed: {}", e.what())));
        }
    }

    static void serve_app(WebKitURISchemeRequest* request, gpointer self) {
        if (webkit_uri_scheme_request_get_path(request) == call_path)
            static_cast<DesktopWindow*>(self)->serve_call(request);
        else serve_app_file(request);
    }

    // A call sent with fetch, as to the browser bridge: a worker reads a transcript's reply itself,
    // and none of it passes through the page's thread. Only the app's page may call, as through
    // the message handler: another page could post here too, without being able to read the reply.
    void serve_call(WebKitURISchemeRequest* request) {
        if (webkit_uri_scheme_request_get_web_view(request) != view_ || !shows_app_page())
            return refuse(request, not_from_app_page);
        const gchar* method = webkit_uri_scheme_request_get_http_method(request);
        if (!method || std::string_view(method) != "POST") return refuse(request, not_a_post);
        const auto body = call_body(request);
        if (!body) return refuse(request, body.error());
        g_object_ref(request);
        run_call(*body, [request, accept = request_header(request, "Accept")](Result<CommandValue> result) {
            auto reply = std::make_shared<BridgeReply>(bridge_reply(std::move(result), accept));
            post_to_main([request, reply] {
                finish_call(request, std::move(*reply));
                g_object_unref(request);
            });
        });
    }

    // The page's invoke: the reply is kept alive until the call ends and then answered on the
    // main context with the same envelope the browser bridge sends, as JSON text: a value built
    // here would reach the page with its members reordered.
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self) {
        auto* window = static_cast<DesktopWindow*>(self);
        if (!window->shows_app_page()) {
            webkit_script_message_reply_return_error_message(reply, "Calls are accepted only from the app's own page");
            return TRUE;
        }
        webkit_script_message_reply_ref(reply);
        JSCContext* context = jsc_value_get_context(message);
        g_object_ref(context);
        auto answer = [window, reply, context](const Result<CommandValue>& result) {
            const std::string envelope = reply_envelope(result);
            post_to_main([window, reply, context, envelope] {
                JSCValue* value = jsc_value_new_string(context, envelope.c_str());
                webkit_script_message_reply_return_value(reply, value);
                g_object_unref(value);
                g_object_unref(context);
                webkit_script_message_reply_unref(reply);
                window->after_first_answer();
            });
        };
        window->run_call(message_text(message), answer);
        return TRUE;
    }

    // Only the app's own pages load in the window; web links go to the system browser.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && may_show(uri)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if (uri.starts_with("http://") || uri.starts_with("https://")) (void)platform::open_url(uri);
        return TRUE;
    }

#ifdef SESSALINK_TEST_HOOKS
    void after_first_answer() {
        if (answered_) return;
        if (const char* probe = probe_script()) {
            answered_ = true;
            webkit_web_view_call_async_javascript_function(view_, probe, -1, nullptr, nullptr, nullptr, nullptr,
                                                           on_probe_result, this);
            return;
        }
        const char* path = screenshot_path();
        if (!path) return;
        answered_ = true;
        // The first answer comes before the frame is drawn; a slow machine may take seconds more.
        webkit_web_view_call_async_javascript_function(view_, kFrameDrawn, -1, nullptr, nullptr, nullptr, nullptr,
                                                       on_frame_drawn, this);
    }

    // Resolves once the loading screen is gone and the layout's main area is there (30 s at most).
    static constexpr const char* kFrameDrawn =
        "for (let i = 0; i < 600; i++) {"
        "  if (!document.getElementById('loading-screen') && document.querySelector('main')) return true;"
        "  await new Promise((resolve) => setTimeout(resolve, 50));"
        "}"
        "return false;";

    static void on_frame_drawn(GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        // A moment for images and fonts that the frame's first paint is still loading.
        g_timeout_add(
            300,
            [](gpointer data) -> gboolean {
                auto* window = static_cast<DesktopWindow*>(data);
                webkit_web_view_get_snapshot(window->view_, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                             WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, window);
                return G_SOURCE_REMOVE;
            },
            self);
    }

    static void on_probe_result(GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        int status = 1;
        if (value) {
            gchar* text = jsc_value_to_string(value);
            std::printf("Probe result: %s\n", text);
            g_free(text);
            g_object_unref(value);
            status = 0;
        } else {
            std::fprintf(stderr, "Probe failed: %s\n", error ? error->message : "no result");
        }
        if (error) g_error_free(error);
        static_cast<DesktopWindow*>(self)->exit_now(status);
    }

    static void on_snapshot(GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
        int status = 1;
        if (surface && cairo_surface_write_to_png(surface, screenshot_path()) == CAIRO_STATUS_SUCCESS) {
            std::printf("First command answered on %s; screenshot saved to %s\n",
                        webkit_web_view_get_uri(static_cast<DesktopWindow*>(self)->view_), screenshot_path());
            status = 0;
        } else {
            std::fprintf(stderr, "Screenshot failed: %s\n", error ? error->message : "cannot write the file");
        }
        if (surface) cairo_surface_destroy(surface);
        if (error) g_error_free(error);
        static_cast<DesktopWindow*>(self)->exit_now(status);
    }

    // The probe and screenshot runs end the process from the main loop; tasks still running end first.
    void exit_now(int status) {
        std::fflush(stdout);
        ipc_.shutdown();
        std::exit(status);  // NOLINT(concurrency-mt-unsafe): the tasks have ended above
    }

    bool answered_ = false;
#else
    void after_first_answer() {}
#endif

    Ipc& ipc_;
    RememberedTheme& theme_;
    std::string url_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::mutex events_mutex_;
    std::string gathered_events_;                            // under events_mutex_
    std::chrono::steady_clock::time_point last_events_run_;  // on the main context
};

}  // namespace

namespace {

gboolean quit_main_loop(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

Status run_window(const Manifest& manifest, Ipc& ipc, const std::shared_ptr<ShellAppHandle>& app, RememberedTheme& theme) {
    gtk_init(nullptr, nullptr);
    DesktopWindow window(manifest, ipc, theme);
    ipc.attach_window(window);
    app->set_sink([&window](const std::string& event, const nlohmann::ordered_json& payload) {
        window.push_event(event, payload);
    });
    // Ctrl-C in the terminal and SIGTERM end the loop, and the application stops as when the
    // window closes.
    for (const int signal : {SIGINT, SIGTERM}) g_unix_signal_add(signal, quit_main_loop, nullptr);
    if (auto ready = setup_app(ipc); !ready) return ready;
    window.show();
    gtk_main();
    ipc.begin_stop();
    app->set_sink({});
    finish_stop(ipc);
}

}  // namespace
}  // namespace sessalink::shell

// The module's entry point, looked up by name once the executable has loaded it.
extern "C" [[gnu::visibility("default")]] bool sessalink_run_window(const sessalink::shell::WindowRun* run) {
    auto ran = sessalink::shell::run_window(run->manifest, run->ipc, run->app, run->theme);
    if (!ran) run->error = ran.error();
    return ran.has_value();
}
