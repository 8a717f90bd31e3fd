// The table of service commands, and the granted commands that this platform
// answers with "not supported".
#include "services.hpp"

namespace webshell::bridge {

std::string_view short_command_name(std::string_view full_name) {
  auto bar = full_name.find('|');
  return bar == std::string_view::npos ? full_name : full_name.substr(bar + 1);
}

std::string unsupported_text(std::string_view full_name) {
  return std::string(full_name) + " is not supported on this platform";
}

const std::vector<std::string_view>& unsupported_commands() {
  static const std::vector<std::string_view> names = {
      // Message and file dialogs from pages.
      "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
      "plugin:dialog|save",
      // Images, menus and tray icons made by pages, and the resources that hold them.
      "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
      "plugin:image|size", "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get",
      "plugin:menu|insert", "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items",
      "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove",
      "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
      "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text", "plugin:resources|close",
      "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      // Files and processes.
      "plugin:opener|reveal_item_in_dir", "plugin:path|resolve_directory", "plugin:shell|kill",
      // The updater is driven by the program itself, not by pages.
      "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
      "plugin:updater|install",
      // Window and web-view controls beyond the window operations of the shell.
      "plugin:webview|internal_toggle_devtools", "plugin:window|internal_toggle_maximize",
      "plugin:window|monitor_from_point", "plugin:window|set_theme"};
  return names;
}

void add_unsupported_commands(ServiceTable& table) {
  for (auto name : unsupported_commands()) {
    table.emplace(std::string(name), [name](const ServiceRequest&) -> Result<nlohmann::json> {
      return make_error(unsupported_text(name));
    });
  }
}

ServiceTable make_service_table(std::shared_ptr<EventHub> hub) {
  ServiceTable table;
  add_window_commands(table);
  add_open_commands(table);
  add_app_and_path_commands(table);
  add_event_commands(table, std::move(hub));
  add_unsupported_commands(table);
  return table;
}

}  // namespace webshell::bridge
