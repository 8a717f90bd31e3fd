// The backend seam: what every backend (GTK, the in-memory fake for unit
// tests, later Windows) provides. The client's logic does not call this
// directly; the free functions of app.hpp, dialog.hpp, tray.hpp and
// shortcut.hpp forward to it.
//
// The threading rules of app.hpp live here, once: the public operations
// decide whether they act at once, go to the event loop's queue or wait for
// the loop's answer, and the backend implements only what runs on the loop
// (the protected do_... functions, which it may call on the loop thread alone).
#pragma once

#include <functional>
#include <future>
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
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  virtual const AppContext& context() const = 0;
  virtual bool on_loop_thread() const = 0;

  // ---- Windows (any thread).
  virtual std::optional<WindowInfo> find_window(std::string_view label) const = 0;
  virtual std::vector<WindowInfo> list_windows() const = 0;
  // On the loop thread carried out at once, with its outcome; from another
  // thread, and Close always, queued to the loop in the order sent: the
  // result then says only whether the window exists to receive it.
  Status window_op(WindowId id, WindowOp op);
  // The script goes to the page at once on the loop thread, else is queued
  // like a window operation.
  Status eval_script(WindowId id, std::string script);
  // Answered by the loop: from another thread these wait for it.
  Result<bool> window_query(WindowId id, WindowQuery query);
  // Read-only facts of a window for the page-side API ("inner_size",
  // "scale_factor", "is_maximized", "title", ...), as JSON. Backends answer
  // what they support; the rest is "not supported on this platform".
  Result<nlohmann::json> window_property(WindowId id, std::string_view name);
  // The body is borrowed: it has run when this returns.
  Status with_native_view(WindowId id, const std::function<void(NativeView)>& body);
  Status set_view_muted(const NativeView& view, bool muted);
  Status add_window_listener(WindowId id, WindowListener listener);
  // Creates a window with its web view (the label must be free). Pages'
  // "create web-view window" calls end here.
  Result<WindowInfo> create_window(const WindowDefinition& definition);

  // The end of the process: queued to the loop behind earlier operations.
  void exit(int code);
  // The shell's clean-up of what it holds for the application and its
  // windows; run before an installer takes over. Waits for the loop.
  void cleanup();

  // Dialogs (any thread): blocks the caller, never the loop.
  bool show_message_box(const MessageBox& box);

  // Tray and global shortcuts (event-loop thread only; elsewhere an error).
  Result<MenuEntry> new_menu_entry(MenuEntry entry);
  Result<TrayMenu> new_tray_menu(std::vector<MenuEntry> entries);
  Result<TrayRef> build_tray(TraySpec spec);
  Status register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler);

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

 protected:
  // `check_threads`: loop-only code asserts that it runs on the loop thread
  // (the GTK backend does in debug and test builds, the fake always).
  explicit Runtime(bool check_threads);
  Runtime();

  // Ends the process with a message when the caller is not on the event-loop
  // thread and the checks are on. Loop-only code starts with it.
  void assert_loop_thread(const char* what) const;

  // ---- The event loop (any thread).
  // Queues `work` to the loop, behind everything queued before. Work that
  // the loop never runs (it ended first) is destroyed without running.
  virtual void post_to_loop(std::function<void()> work) = 0;
  // Checks a window operation or script before it is carried out or queued:
  // fails when the window does not exist.
  virtual Status admit_window_op(WindowId id, const WindowOp& op) = 0;
  virtual Status admit_script(WindowId id, const std::string& script) = 0;
  // The process is to end with `code` once the loop reaches the exit queued
  // behind this call.
  virtual void exit_requested(int code) { (void)code; }

  // ---- What the loop carries out (event-loop thread only).
  virtual Status do_window_op(WindowId id, const WindowOp& op) = 0;
  virtual Status do_eval_script(WindowId id, std::string script) = 0;
  virtual Result<bool> do_window_query(WindowId id, WindowQuery query) = 0;
  virtual Result<nlohmann::json> do_window_property(WindowId id, std::string_view name);
  virtual Status do_with_native_view(WindowId id, const std::function<void(NativeView)>& body) = 0;
  virtual Status do_set_view_muted(WindowId id, bool muted) = 0;
  virtual Status do_add_window_listener(WindowId id, WindowListener listener) = 0;
  virtual Result<WindowInfo> do_create_window(const WindowDefinition& definition) = 0;
  virtual void do_exit(int code) = 0;
  virtual void do_cleanup() = 0;
  // A message box asked for on the loop thread: shown and answered before
  // this returns (the loop goes on meanwhile, nested).
  virtual bool do_run_message_box(const MessageBox& box) = 0;
  // A message box asked for by another thread: shown, and answered through
  // the returned future (false when it goes without an answer), which that
  // thread waits for.
  virtual std::shared_future<bool> do_open_message_box(const MessageBox& box) = 0;
  virtual Result<MenuEntry> do_new_menu_entry(MenuEntry entry) = 0;
  virtual Result<TrayMenu> do_new_tray_menu(std::vector<MenuEntry> entries) = 0;
  virtual Result<TrayRef> do_build_tray(TraySpec spec) = 0;
  virtual Status do_register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) = 0;

 private:
  // Runs `work` on the loop: at once on the loop thread, else queued and
  // waited for. Should the loop drop it unrun, the answer is an error.
  template <class T>
  Result<T> on_loop(std::function<Result<T>(Runtime&)> work);
  // Queues `work` for the loop; it runs only while the runtime exists.
  void queue(std::function<void(Runtime&)> work);

  const bool check_threads_;
};

}  // namespace webshell
