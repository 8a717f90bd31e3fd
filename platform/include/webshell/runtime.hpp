// The backend seam: what every backend (GTK, the in-memory fake for unit
// tests, later Windows) provides. The client's logic does not call this
// directly; the free functions of app.hpp, dialog.hpp, tray.hpp and
// shortcut.hpp forward to it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/context.hpp"
#include "webshell/dialog.hpp"
#include "webshell/shortcut.hpp"
#include "webshell/tray.hpp"

namespace webshell {

struct WindowInfo {
  WindowId id = 0;
  std::string label;
};

class Runtime : public std::enable_shared_from_this<Runtime> {
 public:
  virtual ~Runtime() = default;

  virtual const AppContext& context() const = 0;
  virtual bool on_loop_thread() const = 0;

  // Windows (any thread).
  virtual std::optional<WindowInfo> find_window(std::string_view label) const = 0;
  virtual std::vector<WindowInfo> list_windows() const = 0;
  virtual Status window_op(WindowId id, WindowOp op) = 0;
  virtual Result<bool> window_query(WindowId id, WindowQuery query) = 0;
  virtual Status eval_script(WindowId id, std::string script) = 0;
  virtual Status with_native_view(WindowId id, const std::function<void(NativeView)>& body) = 0;
  virtual Status set_view_muted(const NativeView& view, bool muted) = 0;
  virtual Status add_window_listener(WindowId id, WindowListener listener) = 0;

  // Creates a window with its web view (event-loop thread: at once; the
  // label must be free). Pages' "create web-view window" calls end here.
  virtual Result<WindowInfo> create_window(const WindowDefinition& definition) = 0;
  // Read-only facts of a window for the page-side API ("inner_size",
  // "scale_factor", "is_maximized", "title", ...), as JSON. Backends answer
  // what they support; the rest is "not supported on this platform".
  virtual Result<nlohmann::json> window_property(WindowId id, std::string_view name) {
    (void)id;
    return make_error(std::string(name) + " is not supported on this platform");
  }

  // The end of the process: queued to the loop behind earlier operations.
  virtual void exit(int code) = 0;
  // The shell's clean-up of what it holds for the application and its
  // windows; run before an installer takes over.
  virtual void cleanup() = 0;

  // Dialogs (any thread).
  virtual bool show_message_box(const MessageBox& box) = 0;

  // Tray (event-loop thread).
  virtual Result<MenuEntry> new_menu_entry(MenuEntry entry) = 0;
  virtual Result<TrayMenu> new_tray_menu(std::vector<MenuEntry> entries) = 0;
  virtual Result<TrayRef> build_tray(TraySpec spec) = 0;

  // Global shortcuts (event-loop thread).
  virtual Status register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) = 0;

  // Hands a URL to the desktop's URL opener without waiting for it; the
  // caller is never held up while the opener starts. An error means nothing
  // was started. Otherwise `ended`, when given, is called once on the
  // event-loop thread when the opener has ended or could not be started.
  virtual Status open_in_browser(const std::string& url, std::function<void()> ended) = 0;
  Status open_in_browser(const std::string& url) { return open_in_browser(url, nullptr); }
  // Starts a program with its argument items, not waited for (the updater's
  // installer start).
  virtual Status launch_process(const std::string& program, const std::vector<std::string>& args) = 0;

  // The program's own path and its start arguments (without the path).
  virtual std::string executable_path() const = 0;
  virtual std::vector<std::string> start_arguments() const = 0;
};

}  // namespace webshell
