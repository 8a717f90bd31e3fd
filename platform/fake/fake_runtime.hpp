// An in-memory backend for unit tests: windows by label, every operation
// recorded in order as a readable line, configurable failures and answers,
// the handlers that the client installs kept for the test to fire, and an
// event loop that the test runs.
//
// The event loop: the thread that made the fake is its loop thread, and the
// shell's threading rules hold as in every backend (runtime.hpp). A window
// operation or a script on the loop thread is carried out at once; from
// another thread, and Close always, it waits in the fake's queue. Queries,
// dialogs and the other calls that wait for the loop wait, from another
// thread, until the test runs the queue: run_queued, run_loop_until, or
// wait_for_log on the loop thread. Loop-only code (what the loop carries out,
// and the window, tray and key events that the test fires) ends the test
// with a message when it runs on another thread.
//
// Log lines, one for each call as it is made (a queued call when it is queued):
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
// What the loop has carried out of the window operations, scripts and exits
// that waited in its queue is kept apart (carried_out), in the same words:
// "main: Hide", "exit 0"; what acted at once shows in the log alone. A Close
// carried out asks the window's listeners; unless one vetoes, the window
// goes and they hear of its destruction.
//
// Every public member may be called from any thread unless it says
// otherwise; handlers and listeners are called without the fake's lock held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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
  // Waits until a line equal to `line` has been recorded `times` times; on
  // the loop thread, runs the queue meanwhile.
  bool wait_for_log(const std::string& line, std::size_t times = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // What the loop has carried out of its queue, in order.
  std::vector<std::string> carried_out() const;
  // Gives a script text a short name for the log ("eval <name>").
  void name_script(std::string_view text, std::string name);

  // ---- The event loop.
  // Closures waiting in the queue.
  std::size_t queued() const;
  // Loop thread: runs the queue until it is empty, what the queued work
  // queues included; the number of closures run.
  std::size_t run_queued();
  // Loop thread: runs the queue until `done` (asked without the fake's lock)
  // holds; false when it still does not after `timeout`.
  bool run_loop_until(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // ---- Failures and answers.
  // `op` is a WindowOp kind ("SetFocus", "Close", "SetFullscreen", ...),
  // "eval", "with_native_view", "muted" or "listen", or one exact operation
  // as the log shows it ("eval APP_LINK_SCRIPT", "SetFullscreen(true)").
  // An operation or script that would be queued fails at the call, as one
  // that could not be queued.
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

  // ---- What the client installed, fired by the test (loop thread only:
  // the loop delivers these events).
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
  std::vector<MessageBox> dialogs() const;              // as shown, without their handle
  std::optional<int> exit_code() const;
  // Drops the listeners and handlers, which hold handles to this runtime.
  void release_handlers();

  // ---- Runtime.
  const AppContext& context() const override { return context_; }
  bool on_loop_thread() const override;
  std::optional<WindowInfo> find_window(std::string_view label) const override;
  std::vector<WindowInfo> list_windows() const override;
  using Runtime::open_in_browser;
  Status open_in_browser(const std::string& url, std::function<void()> ended) override;
  Status launch_process(const std::string& program, const std::vector<std::string>& args) override;
  std::string executable_path() const override;
  std::vector<std::string> start_arguments() const override;

 protected:
  void post_to_loop(std::function<void()> work) override;
  Status admit_window_op(WindowId id, const WindowOp& op) override;
  Status admit_script(WindowId id, const std::string& script) override;
  void exit_requested(int code) override;
  Status do_window_op(WindowId id, const WindowOp& op) override;
  Status do_eval_script(WindowId id, std::string script) override;
  Result<bool> do_window_query(WindowId id, WindowQuery query) override;
  Status do_with_native_view(WindowId id, const std::function<void(NativeView)>& body) override;
  Status do_set_view_muted(WindowId id, bool muted) override;
  Status do_add_window_listener(WindowId id, WindowListener listener) override;
  Result<WindowInfo> do_create_window(const WindowDefinition& definition) override;
  void do_exit(int code) override;
  void do_cleanup() override;
  bool do_run_message_box(const MessageBox& box) override;
  std::shared_future<bool> do_open_message_box(const MessageBox& box) override;
  Result<MenuEntry> do_new_menu_entry(MenuEntry entry) override;
  Result<TrayMenu> do_new_tray_menu(std::vector<MenuEntry> entries) override;
  Result<TrayRef> do_build_tray(TraySpec spec) override;
  Status do_register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) override;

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
  std::string script_line(const std::string& script) const;  // "eval <name>"; lock held
  // Records the box and gives the answer the test set up (lock not held).
  std::function<bool(const MessageBox&)> record_dialog(const MessageBox& box);
  // Tells the listeners of window `id` of `event` (lock not held).
  void tell_listeners(WindowId id, const WindowEventInfo& event);
  // The id of the window with `label`; throws when there is none.
  WindowId id_of_label(const std::string& label) const;
  // The start of what the loop carries out: asserts the loop thread; true
  // when this is queued work taken from the queue.
  bool loop_call(const char* what);

  AppContext context_;
  const std::thread::id loop_thread_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a line recorded, work queued
  std::deque<std::function<void()>> queue_;
  std::vector<std::string> carried_;
  // Loop thread: set while a closure from the queue runs, until its first
  // loop-side call (the queued operation itself) takes it.
  bool from_queue_ = false;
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
