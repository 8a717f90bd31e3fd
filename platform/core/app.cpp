// The client-facing operations: thin forwards to the running backend.
#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "webshell/app.hpp"
#include "webshell/context.hpp"
#include "webshell/dialog.hpp"
#include "webshell/runtime.hpp"
#include "webshell/shortcut.hpp"
#include "webshell/tray.hpp"

namespace webshell {

// The three setters show their flag, and SetTitle embeds the title text as it is. "?" is returned
// only for a kind value outside the listed enumerators.
std::string WindowOp::describe() const {
  switch (kind) {
    case Kind::Show:
      return "Show";
    case Kind::Hide:
      return "Hide";
    case Kind::Unminimize:
      return "Unminimize";
    case Kind::SetFocus:
      return "SetFocus";
    case Kind::Close:
      return "Close";
    case Kind::Maximize:
      return "Maximize";
    case Kind::SetFullscreen:
      return flag ? "SetFullscreen(true)" : "SetFullscreen(false)";
    case Kind::SetMaximizable:
      return flag ? "SetMaximizable(true)" : "SetMaximizable(false)";
    case Kind::SetResizable:
      return flag ? "SetResizable(true)" : "SetResizable(false)";
    case Kind::SetTitle:
      return "SetTitle(" + text + ")";
  }
  return "?";
}

// Gives none when the runtime knows no window with that label. The label is moved out of the
// runtime's returned record into the reference.
std::optional<WindowRef> find_window(const ClientHandle& app, std::string_view label) {
  auto info = app.runtime().find_window(label);
  if (!info) return std::nullopt;
  return WindowRef{app, info->id, std::move(info->label)};
}

// Builds one reference per window, in the order the runtime lists them.
std::vector<WindowRef> list_windows(const ClientHandle& app) {
  std::vector<WindowRef> out;
  for (auto& info : app.runtime().list_windows())
    out.push_back(WindowRef{app, info.id, std::move(info.label)});
  return out;
}

// A window and its view are addressed by the same id and label, so these conversions only rewrap
// them, and both `eval_script` overloads pass the same kind of id to the runtime.
WindowRef window_of_view(const ViewRef& view) { return WindowRef{view.app, view.id, view.label}; }
ViewRef view_of_window(const WindowRef& window) { return ViewRef{window.app, window.id, window.label}; }

// Forwards to the runtime; the status, including any failure, is the runtime's own.
Status send_window_op(const WindowRef& window, WindowOp op) {
  return window.app.runtime().window_op(window.id, std::move(op));
}

Result<bool> query_window(const WindowRef& window, WindowQuery query) {
  return window.app.runtime().window_query(window.id, query);
}

Status eval_script(const ViewRef& view, std::string script) {
  return view.app.runtime().eval_script(view.id, std::move(script));
}

Status eval_script(const WindowRef& window, std::string script) {
  return window.app.runtime().eval_script(window.id, std::move(script));
}

// `body` is passed by reference, and the runtime decides whether and when it runs.
Status with_native_view(const WindowRef& window, const std::function<void(NativeView)>& body) {
  return window.app.runtime().with_native_view(window.id, body);
}

// A native view carries its own runtime pointer instead of a client handle; with no pointer the
// call ends in an error instead of a dereference.
Status set_native_view_muted(NativeView view, bool muted) {
  if (view.runtime == nullptr) return make_error("no native view");
  return view.runtime->set_view_muted(view, muted);
}

Status add_window_listener(const WindowRef& window, WindowListener listener) {
  return window.app.runtime().add_window_listener(window.id, std::move(listener));
}

// A plugin is identified by its name string. Of these six, only single-instance carries a
// callback; the others pass an empty one.
PluginEntry single_instance_plugin(SecondInstanceCallback callback) {
  return PluginEntry{"single-instance", std::move(callback)};
}
PluginEntry shell_plugin() { return PluginEntry{"shell", {}}; }
PluginEntry updater_plugin() { return PluginEntry{"updater", {}}; }
PluginEntry shortcut_plugin() { return PluginEntry{"global-shortcut", {}}; }
PluginEntry dialog_plugin() { return PluginEntry{"dialog", {}}; }
PluginEntry opener_plugin() { return PluginEntry{"opener", {}}; }

ShellBuilder new_shell_builder() { return ShellBuilder{}; }

// A plugin with a name already present replaces the earlier entry in place, keeping its position,
// so adding the same plugin twice leaves one entry and the last one wins.
void add_plugin(ShellBuilder& builder, PluginEntry entry) {
  for (auto& existing : builder.plugins) {
    if (existing.name == entry.name) {
      existing = std::move(entry);
      return;
    }
  }
  builder.plugins.push_back(std::move(entry));
}

// Each hook setter replaces any earlier hook of its kind.
void set_setup_hook(ShellBuilder& builder, SetupHook hook) { builder.setup = std::move(hook); }
void set_page_load_hook(ShellBuilder& builder, PageLoadHook hook) { builder.page_load = std::move(hook); }
void set_command_dispatcher(ShellBuilder& builder, CommandDispatcher dispatcher) {
  builder.dispatcher = std::move(dispatcher);
}

void exit_app(const ClientHandle& app, int code) { app.runtime().exit(code); }

// The reference points into the runtime's context and stays valid only while that context does.
const PackageDetails& package_details(const ClientHandle& app) { return app.runtime().context().package; }

std::optional<IconImage> app_default_icon(const ClientHandle& app) {
  return app.runtime().context().default_window_icon;
}

Status open_in_browser(const ClientHandle& app, const std::string& url) {
  return app.runtime().open_in_browser(url);
}

// Dialogs.
Result<DialogService> dialog_service(const ClientHandle& app) { return DialogService{app}; }

// The defaults are the package name as title, Info kind and a lone OK button; the `message_box_*`
// setters below override them.
MessageBox new_message_box(const DialogService& service, std::string message) {
  MessageBox box{service.app, package_details(service.app).name, std::move(message), MessageKind::Info,
                 MessageButtons::ok()};
  return box;
}

void message_box_buttons(MessageBox& box, MessageButtons buttons) { box.buttons = std::move(buttons); }
void message_box_kind(MessageBox& box, MessageKind kind) { box.kind = kind; }
void message_box_title(MessageBox& box, std::string title) { box.title = std::move(title); }

// Returns the runtime's answer for the button the user pressed.
bool show_blocking(const MessageBox& box) { return box.app.runtime().show_message_box(box); }

// Tray.
Result<MenuEntry> new_menu_entry(const ClientHandle& app, std::string id, std::string label, bool enabled,
                                 std::optional<std::string> accelerator) {
  // The two false flags make a plain entry: not a check entry and not checked. `new_check_entry`
  // below sets the first flag and passes `checked` as the second.
  return app.runtime().new_menu_entry(
      MenuEntry{std::move(id), std::move(label), enabled, false, false, std::move(accelerator)});
}

Result<MenuEntry> new_check_entry(const ClientHandle& app, std::string id, std::string label, bool enabled,
                                  bool checked, std::optional<std::string> accelerator) {
  return app.runtime().new_menu_entry(
      MenuEntry{std::move(id), std::move(label), enabled, true, checked, std::move(accelerator)});
}

Result<TrayMenu> new_tray_menu(const ClientHandle& app, std::vector<MenuEntry> entries) {
  return app.runtime().new_tray_menu(std::move(entries));
}

// Only the id is set; every other field keeps its default until a `tray_*` setter changes it, and
// `build_tray` hands the finished spec to the runtime.
TraySpec new_tray(std::string id) {
  TraySpec spec;
  spec.id = std::move(id);
  return spec;
}
void tray_tooltip(TraySpec& spec, std::string tooltip) { spec.tooltip = std::move(tooltip); }
void tray_image(TraySpec& spec, IconImage icon) { spec.icon = icon; }
void tray_menu(TraySpec& spec, TrayMenu menu) { spec.menu = std::move(menu); }
void tray_left_click_opens_menu(TraySpec& spec, bool opens) { spec.left_click_opens_menu = opens; }
void tray_on_menu_selection(TraySpec& spec, MenuSelectionHandler handler) {
  spec.on_menu_selection = std::move(handler);
}
void tray_on_pointer_event(TraySpec& spec, TrayPointerHandler handler) {
  spec.on_pointer_event = std::move(handler);
}

Result<TrayRef> build_tray(TraySpec spec, const ClientHandle& app) {
  return app.runtime().build_tray(std::move(spec));
}

// Global shortcuts.
Result<ShortcutService> shortcut_service(const ClientHandle& app) { return ShortcutService{app}; }

// Every combo in the list shares the one handler.
Status register_key_combos(const ShortcutService& service, std::vector<KeyCombo> combos,
                           KeyComboHandler handler) {
  return service.app.runtime().register_key_combos(std::move(combos), std::move(handler));
}

// The newline is added here. The result of `write` is discarded, so a short or failed write goes
// unreported.
void write_stderr(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // One write so that lines of several threads do not interleave.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

// `_Exit` skips atexit handlers, static destructors and stream flushing, which is why both output
// streams are flushed by hand first.
void exit_process(int code) {
  // Only our own streams: fflush(nullptr) would also wait for the lock of an
  // input stream that another thread is blocked reading.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace webshell
