#include "platform/desktop_host.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_dir.h"
#include "platform/bridge_core.h"
#include "records/json.h"

namespace tavrin::platform {

namespace {

constexpr const char* kAppScheme = "tavrin";
constexpr const char* kAssetScheme = "tavrin-asset";
constexpr std::string_view kAppOrigin = "tavrin://localhost/";

// The start-refusal dialog while it is shown (show_start_refusal).
GtkWidget* refusal_dialog = nullptr;

struct Desktop {
    Desktop(const config::AppContext& c, const HostHooks& h) : ctx(c), hooks(h) {}
    const config::AppContext& ctx;
    HostHooks hooks;
    HostControls controls;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    int exit_code = 0;
    bool setup_done = false;
    bool quitting = false;
    // Messages of the page that arrive before the set-up hook has returned wait here, as the
    // page's calls wait for a busy main thread.
    std::deque<std::string> early;
    // Byte arguments uploaded by the page ahead of their call: the native side's one copy of
    // them, handed to the call that names them.
    ByteUploads uploads;
    std::string control_buffer;
};

void evaluate(Desktop& d, const std::string& script) {
    if (!d.view) return;
    webkit_web_view_evaluate_javascript(d.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void quit(Desktop& d, int code) {
    if (d.quitting) return;
    d.quitting = true;
    d.exit_code = code;
    // After the current callback, so that the answer to the page's call has been handed over.
    g_idle_add(
        [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

void finish(WebKitURISchemeRequest* request, const Resource& r) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

bool showing_own_page(Desktop& d);

// One part of a byte argument that the page uploads ahead of its call:
// POST /__bridge/bytes/{id}/{offset} with header X-Bridge-Total and the part as the body. The
// window reads parts sent side by side several times faster than one large body.
void stage_upload(Desktop& d, WebKitURISchemeRequest* request, std::string_view rest) {
    Resource r;
    r.mime = "text/plain";
    r.status = 400;
    auto where = parse_upload_path(rest);
    std::optional<std::size_t> total;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* v = soup_message_headers_get_one(h, kTotalHeader)) total = parse_decimal(v);
    }
    GInputStream* body = where && total ? webkit_uri_scheme_request_get_http_body(request) : nullptr;
    if (body) {
        // Read no further than a part can be.
        std::vector<std::uint8_t> part;
        std::uint8_t buf[1 << 16];
        bool ok = true;
        while (true) {
            gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
            if (n < 0 || part.size() + static_cast<std::size_t>(n) > std::min(*total, kUploadPartBytes)) {
                ok = false;
                r.body = "byte upload part out of range";
                break;
            }
            if (n == 0) break;
            part.insert(part.end(), buf, buf + n);
        }
        g_object_unref(body);
        if (ok) {
            auto put = d.uploads.put(where->first, where->second, *total, std::move(part));
            if (put) r.status = 204;
            else r.body = put.error();
        }
    } else {
        r.body = "byte upload part out of range";
    }
    finish(request, r);
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto& d = *static_cast<Desktop*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    constexpr std::string_view upload_prefix = "/__bridge/bytes/";
    if (method && std::string_view(method) == "POST" && path && std::string_view(path).starts_with(upload_prefix) &&
        showing_own_page(d)) {
        stage_upload(d, request, std::string_view(path).substr(upload_prefix.size()));
        return;
    }
    finish(request, serve_embedded(d.ctx, path ? path : "/"));
}

void on_asset_scheme(WebKitURISchemeRequest* request, gpointer) {
    const char* raw = webkit_uri_scheme_request_get_path(request);
    auto decoded = percent_decode(raw ? raw : "");
    std::optional<std::string> range;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* v = soup_message_headers_get_one(h, "Range")) range = v;
    }
    Resource r;
    if (!decoded) {
        r.status = 403;
        r.mime = "text/plain";
    } else {
        r = serve_app_file(*decoded, range ? std::optional<std::string_view>(*range) : std::nullopt);
    }
    finish(request, r);
}

void open_url(const std::string& url) {
    // An argument vector, never a shell: nothing in the address can become a command.
    const char* argv[] = {"xdg-open", url.c_str(), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL),
                       nullptr, nullptr, nullptr, &error)) {
        std::cerr << "could not open " << url << ": " << (error ? error->message : "") << std::endl;
        if (error) g_error_free(error);
    }
}

// A framework operation of the page, checked against the permission set first.
void handle_plugin(Desktop& d, const BridgeMessage& m) {
    const std::string& group = m.cmd;
    const std::string& op = m.operation;
    if (!config::permission_allows(group, op, d.ctx.window.label)) {
        evaluate(d, reject_script(m.id, group + "." + op + " not allowed on window " + d.ctx.window.label));
        return;
    }
    if (group == "event" && (op == "listen" || op == "unlisten")) {
        evaluate(d, resolve_script(m.id, "null"));
    } else if (group == "window" && op == "is_fullscreen") {
        // The page cannot ask for it, but the web view makes the window full screen while the
        // document is (the exam player's full-screen mode).
        GdkWindow* gdk = gtk_widget_get_window(d.window);
        const bool full = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
        evaluate(d, resolve_script(m.id, full ? "true" : "false"));
    } else if (group == "window" && op == "inner_size") {
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(d.view), &a);
        evaluate(d, resolve_script(m.id, "{\"width\":" + std::to_string(a.width) + ",\"height\":" +
                                             std::to_string(a.height) + "}"));
    } else if (group == "opener" && op == "open_url") {
        std::string url;
        if (auto args = tavrin::json::parse(m.args); args && args->is_object()) {
            if (const auto* u = args->find("url"); u && u->is_string()) url = u->as_string();
        }
        if (!config::link_opener_allows(url)) {
            evaluate(d, reject_script(m.id, "Not allowed to open url " + url));
            return;
        }
        open_url(url);
        evaluate(d, resolve_script(m.id, "null"));
    } else {
        evaluate(d, reject_script(m.id, group + "." + op + " is not available in this build"));
    }
}

void handle_message(Desktop& d, const std::string& text) {
    auto m = parse_bridge_message(text);
    if (!m) return;  // not ours: nothing to answer
    switch (m->kind) {
        case BridgeMessage::Kind::open:
            if (config::link_opener_allows(m->url)) open_url(m->url);
            return;
        case BridgeMessage::Kind::plugin:
            handle_plugin(d, *m);
            return;
        case BridgeMessage::Kind::invoke: {
            ByteUploads::Taken uploads;
            std::vector<ByteArgument> byte_args;
            if (auto taken = d.uploads.take_named(m->bytes, uploads, byte_args); !taken) {
                evaluate(d, reject_script(m->id, taken.error()));
                return;
            }
            CallAnswer a = d.hooks.invoke(d.controls, m->cmd, m->args, byte_args);
            switch (a.kind) {
                case CallAnswer::Kind::ok: evaluate(d, resolve_script(m->id, a.body)); break;
                case CallAnswer::Kind::error:
                case CallAnswer::Kind::bad_request: evaluate(d, reject_script(m->id, a.body)); break;
                case CallAnswer::Kind::not_found:
                    evaluate(d, reject_script(m->id, command_not_found_text(m->cmd)));
                    break;
            }
            return;
        }
    }
}

// Only the application's own pages may reach the native side. Should the main frame ever show
// another site (a plain link followed inside the window), that site gets no bridge.
bool showing_own_page(Desktop& d) {
    const char* uri = webkit_web_view_get_uri(d.view);
    return uri && std::string_view(uri).starts_with(kAppOrigin);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto& d = *static_cast<Desktop*>(data);
    if (!showing_own_page(d)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    if (!d.setup_done) {
        d.early.push_back(std::move(message));
        return;
    }
    handle_message(d, message);
}

// A file dropped onto the window would otherwise replace the page with that file (in the
// middle of an exam, too). Drops are the window's own business: neither side uses them.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// A page that is reloaded or left never makes the calls its uploads were for.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_STARTED) static_cast<Desktop*>(data)->uploads.clear();
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto& d = *static_cast<Desktop*>(data);
    if (d.hooks.close_requested) d.hooks.close_requested(d.controls);
    return TRUE;  // the page decides; the window never closes by itself
}

gboolean run_setup(gpointer data) {
    auto& d = *static_cast<Desktop*>(data);
    if (d.hooks.setup) {
        auto ok = d.hooks.setup(d.controls);
        if (!ok) {
            std::cerr << setup_failure_line(ok.error()) << std::endl;
            quit(d, 101);
            return G_SOURCE_REMOVE;
        }
    }
    d.setup_done = true;
    while (!d.early.empty() && !d.quitting) {
        std::string m = std::move(d.early.front());
        d.early.pop_front();
        handle_message(d, m);
    }
    return G_SOURCE_REMOVE;
}

void set_icon(Desktop& d) {
    const config::Asset* icon = config::resolve_asset(d.ctx.assets, "/favicon.png");
    if (!icon || icon->path != "/favicon.png") return;
    auto png = config::decompress(*icon);
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(d.window), pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
}

// --- test control ----------------------------------------------------------------------------
// Only in the test build of the program (tavrin-cbt-client-test, TAVRIN_TEST_CONTROL): with
// TAVRIN_TEST_CONTROL_FIFO set to a FIFO, the smoke test drives the window through it: "close"
// goes the way of the window's close button (the start-refusal dialog's while that is shown),
// "eval <script>" runs a script in the page and
// prints "eval-result: <json>" (or "eval-error: <text>") on standard output. Anyone who can
// write to that FIFO can run any script in the page, so the program people run has none of it.
#if defined(TAVRIN_TEST_CONTROL)

void on_eval_done(GObject* source, GAsyncResult* res, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
    if (!value) {
        std::printf("eval-error: %s\n", error ? error->message : "unknown");
        if (error) g_error_free(error);
    } else {
        char* json = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
        std::printf("eval-result: %s\n", json ? json : "null");
        g_free(json);
        g_object_unref(value);
    }
    std::fflush(stdout);
}

void run_control_line(Desktop& d, const std::string& line) {
    if (line == "close") {
        gtk_window_close(GTK_WINDOW(refusal_dialog ? refusal_dialog : d.window));
    } else if (line.starts_with("eval ")) {
        std::string script = line.substr(5);
        webkit_web_view_evaluate_javascript(d.view, script.c_str(), -1, nullptr, nullptr, nullptr, &on_eval_done,
                                            nullptr);
    }
}

gboolean on_control(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& d = *static_cast<Desktop*>(data);
    char buf[1 << 16];
    ssize_t n = read(g_io_channel_unix_get_fd(channel), buf, sizeof buf);
    if (n > 0) {
        // Lines can be megabytes long (a file's bytes for the page): look for the line end only
        // in what has just arrived.
        std::size_t from = d.control_buffer.size();
        d.control_buffer.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = d.control_buffer.find('\n', from)) != std::string::npos) {
            std::string line = d.control_buffer.substr(0, nl);
            d.control_buffer.erase(0, nl + 1);
            from = 0;
            run_control_line(d, line);
        }
    }
    return G_SOURCE_CONTINUE;
}

void attach_test_control(Desktop& d) {
    const char* fifo = std::getenv("TAVRIN_TEST_CONTROL_FIFO");
    if (!fifo || !*fifo) return;
    // Read and write: the FIFO then never reports end-of-file between two writers.
    int fd = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    GIOChannel* channel = g_io_channel_unix_new(fd);
    g_io_add_watch(channel, G_IO_IN, &on_control, &d);
    g_io_channel_unref(channel);
}
#endif  // TAVRIN_TEST_CONTROL

}  // namespace

int run_desktop(const config::AppContext& ctx, const HostHooks& hooks) {
    int argc = 0;
    char** argv = nullptr;
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "Failed to setup app: cannot open the display" << std::endl;
        return 101;
    }

    Desktop d(ctx, hooks);
    d.controls.request_exit = [&d] { quit(d, 0); };
    d.controls.emit = [&d](std::string_view name, std::string_view payload) {
        evaluate(d, emit_script(name, payload));
    };

    // A persistent profile, so the page's browser storage survives a restart.
    WebKitWebsiteDataManager* data_manager = nullptr;
    if (auto dir = roaming_app_data_dir()) {
        std::string data_dir = (*dir / "webview").string();
        std::string cache_dir = (std::filesystem::path(g_get_user_cache_dir()) / kAppIdentifier).string();
        data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                       "base-cache-directory", cache_dir.c_str(), nullptr);
    } else {
        // The set-up hook fails right after with "unknown path"; the window still comes up first.
        data_manager = webkit_website_data_manager_new_ephemeral();
    }
    WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    webkit_web_context_register_uri_scheme(web_context, kAppScheme, &on_app_scheme, &d, nullptr);
    webkit_web_context_register_uri_scheme(web_context, kAssetScheme, &on_asset_scheme, &d, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    for (const char* scheme : {kAppScheme, kAssetScheme}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, (std::string("script-message-received::") + kMessageHandlerName).c_str(),
                     G_CALLBACK(on_script_message), &d);
    webkit_user_content_manager_register_script_message_handler(content, kMessageHandlerName);
    const char* own_pages[] = {"tavrin://localhost/*", nullptr};
    for (const std::string& source : {bridge_user_script(), link_opener_user_script()}) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, own_pages,
                                                          nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                          "user-content-manager", content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(d.view);
    webkit_settings_set_enable_javascript(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);

    const config::WindowConfig& w = ctx.window;
    d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(d.window), w.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(d.window), w.width, w.height);
    GdkGeometry hints{};
    hints.min_width = w.min_width;
    hints.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(d.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(d.window), w.resizable);
    gtk_window_set_decorated(GTK_WINDOW(d.window), w.decorations);
    if (w.maximized) gtk_window_maximize(GTK_WINDOW(d.window));
    if (w.fullscreen) gtk_window_fullscreen(GTK_WINDOW(d.window));
    set_icon(d);
    gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
    g_signal_connect(d.window, "delete-event", G_CALLBACK(on_delete), &d);
    g_signal_connect(d.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(d.view, "load-changed", G_CALLBACK(on_load_changed), &d);
#if defined(TAVRIN_TEST_CONTROL)
    attach_test_control(d);
#endif

    std::string start = std::string(kAppScheme) + "://localhost/" + w.start_page;
    webkit_web_view_load_uri(d.view, start.c_str());
    if (w.visible) gtk_widget_show_all(d.window);

    // The set-up hook runs at the first turn of the event loop, after the window exists.
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, &run_setup, &d, nullptr);
    gtk_main();

    int code = d.exit_code;
    std::fflush(stdout);
    // The web processes end with us; nothing else to save.
    std::_Exit(code);
}

void show_start_refusal(const std::string& text) {
    if (!gdk_display_get_default() || refusal_dialog) return;
    // Over the window that would have shown the page, when there is one.
    GtkWindow* parent = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* t = tops; t && !parent; t = t->next)
        if (gtk_widget_get_visible(GTK_WIDGET(t->data))) parent = GTK_WINDOW(t->data);
    g_list_free(tops);
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               "The terminal cannot start");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
    const char* name = parent ? gtk_window_get_title(parent) : nullptr;
    const std::string title = std::string(name && *name ? name : "Tavrin CBT Client") + ": cannot start";
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    refusal_dialog = dialog;
    gtk_dialog_run(GTK_DIALOG(dialog));
    refusal_dialog = nullptr;
    gtk_widget_destroy(dialog);
}

}  // namespace tavrin::platform
