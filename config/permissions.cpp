#include "config/permissions.h"

#include <array>

namespace tavrin::config {

namespace {

// Queries, subscriptions and harmless object handling are granted; every operation that
// changes a window (full screen, size, position, title, focus, visibility, closing...) or a
// web view is absent, the maximize toggle being the one window change the page may make.
constexpr std::array<Operation, 94> kGrant = {{
    // application information
    {"app", "name"},
    {"app", "version"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "framework_version"},
    {"app", "supports_multiple_windows"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    // events
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    // images
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    // menus
    {"menu", "new"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "items"},
    {"menu", "get"},
    {"menu", "popup"},
    {"menu", "create_default"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_windows_menu"},
    {"menu", "set_as_help_menu"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "set_icon"},
    // link opener
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
    // paths
    {"path", "resolve_directory"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},
    // resource handles
    {"resources", "close"},
    // tray icon
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_title"},
    {"tray", "set_visible"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_click_behavior"},
    // web views
    {"webview", "get_all_webviews"},
    {"webview", "webview_position"},
    {"webview", "webview_size"},
    {"webview", "toggle_devtools"},
    // windows
    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "is_always_on_top"},
    {"window", "title"},
    {"window", "theme"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "label"},
    {"window", "toggle_maximize"},
    {"window", "is_skip_taskbar"},
}};

// A short list would leave value-initialised (empty) entries at the end of the array.
constexpr bool all_named() {
    for (const auto& op : kGrant)
        if (op.group.empty() || op.name.empty()) return false;
    return true;
}
static_assert(all_named(), "every grant entry names its group and operation");

}  // namespace

std::span<const Operation> granted_operations() { return kGrant; }

}  // namespace tavrin::config
