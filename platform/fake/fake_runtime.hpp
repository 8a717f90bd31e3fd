// An in-memory backend for unit tests: windows by label, every operation
// recorded in order as a readable line, configurable failures and answers,
// and the handlers that the client installs kept for the test to fire.
//
// Log lines look like:
//   "main: SetTitle(Morvex游戏盒子)"    a window operation
//   "main: SetFocus failed"            an operation the test made fail
//   "main: query IsMaximizable"        a window question
//   "main: eval NO_CONTEXT_MENU_SCRIPT" a script, by the name given with name_script,
//                                      else by its first line
//   "main: listen", "main: with_native_view", "main: muted(true)"
//   "menu: new full_screen", "menu: new check mute", "menu: tray a,b,c", "tray: build"
//   "shortcuts: register 170,114,65617"
//   "dialog: <title>|<message>|Ok" or "dialog: <title>|<message>|OkCancel(<ok>,<cancel>)"
//   "open_in_browser https://...", "launch <program> <arg>...", "cleanup",
//   "create_window <label>", "exit 0"
//
// Every member may be called from any thread; handlers and listeners are
// called without the fake's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "webshell/runtime.hpp"

namespace webshell::fake {

// A small context: PackageDetails "Zelqa游戏盒子" 1.0.6 "Zelqa游戏", a 32 × 32
// default window icon, one window definition "main".
AppContext minimal_context();

class FakeRuntime : public Runtime {
 public:
  static std::shared_ptr<FakeRuntime> create(AppContext context = minimal_context());
  explicit FakeRuntime(AppContext context);

  ClientHandle handle();

  // ---- Windows as the test sets them up.
  WindowId add_window(const std::string& label);
  void remove_window(const std::string& label);
  WindowRef window(const std::string& label);  // the window must exist
  ViewRef view(const std::string& label);      // the window must exist

  // ---- The record.
  std::vector<std::string> log() const;
  void clear_log();
  // Waits until a line equal to `line` has been recorded `times` times.
  bool wait_for_log(const std::string& line, std::size_t times = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Gives a script text a short name for the log ("eval <name>").
  void name_script(std::string_view text, std::string name);

  // ---- Failures and answers.
  // `op` is a WindowOp kind ("SetFocus", "Close", "SetFullscreen", ...),
  // "eval", "with_native_view", "muted" or "listen", or one exact operation
  // as the log shows it ("eval APP_LINK_SCRIPT", "SetFullscreen(true)").
  void fail(const std::string& label, const std::string& op);
  // Default answers: IsMaximizable true, IsFullscreen false.
  void answer_query(const std::string& label, WindowQuery query, Result<bool> answer);
  void fail_menu_entry(int nth);  // the nth creation (1-based) fails
  void fail_tray_menu();
  void fail_tray_build();
  void fail_key_registration();
  void answer_dialogs(std::function<bool(const MessageBox&)> answer);  // default: false
  void set_launch_result(Status result);
  // URL-opener launches end at once unless held; held ones end with
  // end_held_launches (their `ended` callbacks run, in order, without the lock).
  void hold_launches(bool hold);
  std::size_t end_held_launches();
  void set_executable_path(std::string path);
  void set_start_arguments(std::vector<std::string> args);
  void set_on_loop_thread(bool on);

  // ---- What the client installed, fired by the test.
  // Raises a close request on the window; true when a listener vetoed it.
  bool fire_close_request(const std::string& label);
  void fire_window_event(const std::string& label, WindowEventInfo::Kind kind);
  std::size_t listener_count(const std::string& label) const;
  std::optional<TraySpec> tray() const;
  // Selects a menu entry as the platform does: a check entry's mark is
  // inverted first, then the selection handler runs.
  void select_menu(const std::string& id);
  void tray_pointer(TrayPointerEvent event);
  std::vector<KeyCombo> registered_combos() const;
  bool press(const KeyCombo& combo, ComboState state);  // false when no handler
  std::vector<MessageBox> dialogs() const;  // as shown, without their handle
  std::optional<int> exit_code() const;
  // Drops the listeners and handlers, which hold handles to this runtime.
  void release_handlers();

  // ---- Runtime.
  const AppContext& context() const override { return context_; }
  bool on_loop_thread() const override;
  std::optional<WindowInfo> find_window(std::string_view label) const override;
  std::vector<WindowInfo> list_windows() const override;
  Status window_op(WindowId id, WindowOp op) override;
  Result<bool> window_query(WindowId id, WindowQuery query) override;
  Status eval_script(WindowId id, std::string script) override;
  Status with_native_view(WindowId id, const std::function<void(NativeView)>& body) override;
  Status set_view_muted(const NativeView& view, bool muted) override;
  Status add_window_listener(WindowId id, WindowListener listener) override;
  Result<WindowInfo> create_window(const WindowDefinition& definition) override;
  void exit(int code) override;
  void cleanup() override;
  bool show_message_box(const MessageBox& box) override;
  Result<MenuEntry> new_menu_entry(MenuEntry entry) override;
  Result<TrayMenu> new_tray_menu(std::vector<MenuEntry> entries) override;
  Result<TrayRef> build_tray(TraySpec spec) override;
  Status register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) override;
  using Runtime::open_in_browser;
  Status open_in_browser(const std::string& url, std::function<void()> ended) override;
  Status launch_process(const std::string& program, const std::vector<std::string>& args) override;
  std::string executable_path() const override;
  std::vector<std::string> start_arguments() const override;

 private:
  struct Window {
    WindowId id = 0;
    std::string label;
    std::vector<WindowListener> listeners;
  };

  const Window* by_id(WindowId id) const;                // lock held
  const Window* by_label(std::string_view label) const;  // lock held
  void record(std::string line);                         // lock held
  // Records "<label>: <what>" (+ " failed" when the test made `kind` fail);
  // an unknown window fails. Lock held.
  Status attempt(WindowId id, const std::string& kind, const std::string& what);

  AppContext context_;
  mutable std::mutex mutex_;
  std::condition_variable logged_;
  std::vector<Window> windows_;
  WindowId next_id_ = 1;
  std::vector<std::string> log_;
  std::map<std::string, std::string, std::less<>> script_names_;
  std::set<std::pair<std::string, std::string>> failures_;
  std::map<std::pair<std::string, WindowQuery>, Result<bool>> answers_;
  int menu_entries_made_ = 0;
  int failing_menu_entry_ = 0;
  bool fail_tray_menu_ = false;
  bool fail_tray_build_ = false;
  bool fail_keys_ = false;
  std::function<bool(const MessageBox&)> dialog_answer_;
  std::vector<MessageBox> dialogs_;
  Status launch_result_;
  bool hold_launches_ = false;
  std::vector<std::function<void()>> held_launches_;
  std::string executable_path_ = "/opt/zelqa/zelqa";
  std::vector<std::string> start_arguments_;
  bool on_loop_thread_ = true;
  std::optional<TraySpec> tray_;
  std::vector<KeyCombo> combos_;
  KeyComboHandler key_handler_;
  std::optional<int> exit_code_;
};

// What the fake run_shell received, and what it does with it.
struct ShellRun {
  ShellBuilder builder;
  AppContext context;
};

struct FakeShell {
  std::optional<ShellRun> last;  // the latest call of run_shell
  ShellError result{"the fake shell has no event loop"};
  // Runs after the call has been recorded, in place of the event loop; it may
  // throw to model a loop that never returns.
  std::function<void(ShellRun&)> loop;
};

// The state of the fake run_shell (one per process; tests reset it).
FakeShell& fake_shell();

}  // namespace webshell::fake
