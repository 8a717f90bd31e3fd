// The API that the client's own logic uses: the application handle, windows
// and their web views, window operations and queries, hooks, the shell
// builder with its services, threads and tasks, and the end of the process.
//
// Threading: the event loop runs on the main thread. Called on the event-loop
// thread, every window operation but Close acts at once and reports its
// outcome; called from another thread (and Close always) it is queued to the
// event loop and carried out there in the order sent, and the result says only
// whether it could be queued. A query from another thread waits for the loop's
// answer. list_windows and find_window work from any thread. Tray menus, the
// tray icon and global shortcuts are made on the event-loop thread only.
// Every backend follows these rules through the one Runtime (runtime.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"
#include "webshell/url/url.hpp"

namespace webshell {

class Runtime;
struct AppContext;
struct PackageDetails;
struct IconImage;
struct CommandCall;

// The shell's handle to the running application. Cheap to copy; every
// handler, thread and task holds its own copy.
class ClientHandle {
 public:
  explicit ClientHandle(std::shared_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}
  Runtime& runtime() const { return *runtime_; }
  const std::shared_ptr<Runtime>& shared_runtime() const { return runtime_; }

 private:
  std::shared_ptr<Runtime> runtime_;
};

inline ClientHandle clone_handle(const ClientHandle& handle) { return handle; }

using WindowId = std::uint64_t;

// One window together with its web view. Refers to the window by id: once the
// window is gone, every operation on it fails with a ShellError.
struct WindowRef {
  ClientHandle app;
  WindowId id = 0;
  std::string label;
};

// The web view of a window; labelled like its window.
struct ViewRef {
  ClientHandle app;
  WindowId id = 0;
  std::string label;
};

std::optional<WindowRef> find_window(const ClientHandle& app, std::string_view label);
std::vector<WindowRef> list_windows(const ClientHandle& app);
inline const std::string& window_label(const WindowRef& w) { return w.label; }
inline const std::string& view_label(const ViewRef& v) { return v.label; }
WindowRef window_of_view(const ViewRef& view);
ViewRef view_of_window(const WindowRef& window);

struct WindowOp {
  enum class Kind : std::uint8_t {
    Show,
    Hide,
    Unminimize,
    SetFocus,
    Close,
    Maximize,
    SetFullscreen,
    SetMaximizable,
    SetResizable,
    SetTitle
  };
  Kind kind = Kind::Show;
  bool flag = false;  // SetFullscreen, SetMaximizable, SetResizable
  std::string text;   // SetTitle

  static WindowOp show() { return {Kind::Show, false, {}}; }
  static WindowOp hide() { return {Kind::Hide, false, {}}; }
  static WindowOp unminimize() { return {Kind::Unminimize, false, {}}; }
  static WindowOp set_focus() { return {Kind::SetFocus, false, {}}; }
  static WindowOp close() { return {Kind::Close, false, {}}; }
  static WindowOp maximize() { return {Kind::Maximize, false, {}}; }
  static WindowOp set_fullscreen(bool on) { return {Kind::SetFullscreen, on, {}}; }
  static WindowOp set_maximizable(bool on) { return {Kind::SetMaximizable, on, {}}; }
  static WindowOp set_resizable(bool on) { return {Kind::SetResizable, on, {}}; }
  static WindowOp set_title(std::string title) { return {Kind::SetTitle, false, std::move(title)}; }

  bool operator==(const WindowOp&) const = default;
  std::string describe() const;  // "SetTitle(Morvex游戏盒子)", "SetFullscreen(true)", "Show"
};

enum class WindowQuery : std::uint8_t { IsFullscreen, IsMaximizable };

Status send_window_op(const WindowRef& window, WindowOp op);
Result<bool> query_window(const WindowRef& window, WindowQuery query);

// Runs a script text in the web view's current page. On the event-loop thread
// it is handed to the page at once.
Status eval_script(const ViewRef& view, std::string script);
Status eval_script(const WindowRef& window, std::string script);

// The backend's own web-view object, lent to a function on the event-loop thread.
struct NativeView {
  Runtime* runtime = nullptr;
  WindowId id = 0;
  void* handle = nullptr;  // the toolkit's web view
};
Status with_native_view(const WindowRef& window, const std::function<void(NativeView)>& body);
// Mutes or unmutes the audio of the page in a native web view.
Status set_native_view_muted(NativeView view, bool muted);

// Window events.
class CloseRequest {
 public:
  void veto() { vetoed_ = true; }
  bool vetoed() const { return vetoed_; }

 private:
  bool vetoed_ = false;
};
inline void veto_close(CloseRequest& request) { request.veto(); }

struct WindowEventInfo {
  enum class Kind : std::uint8_t {
    CloseRequested,
    Destroyed,
    Resized,
    Moved,
    Focused,
    ScaleFactorChanged,
    ThemeChanged,
    DragDrop
  };
  Kind kind = Kind::Resized;
  CloseRequest* close_request = nullptr;  // CloseRequested only
};
using WindowListener = std::function<void(const WindowEventInfo&)>;
Status add_window_listener(const WindowRef& window, WindowListener listener);

// Page loads.
enum class LoadPhase : std::uint8_t { Started = 0, Finished = 1 };
struct PageLoadInfo {
  url::Url url;
  LoadPhase phase = LoadPhase::Started;
};

// Hooks.
using SetupHook = std::function<Status(const ClientHandle& app)>;
using PageLoadHook = std::function<void(const ViewRef& view, const PageLoadInfo& info)>;
using CommandDispatcher = std::function<bool(CommandCall& call)>;
using SecondInstanceCallback =
    std::function<void(const ClientHandle& app, std::vector<std::string> args, std::string cwd)>;

// Services ("plugins") of the shell.
struct PluginEntry {
  std::string name;
  SecondInstanceCallback on_second_instance;  // "single-instance" only
};
PluginEntry single_instance_plugin(SecondInstanceCallback callback);
PluginEntry shell_plugin();
PluginEntry updater_plugin();
PluginEntry shortcut_plugin();  // "global-shortcut": no shortcuts, no handler
PluginEntry dialog_plugin();
PluginEntry opener_plugin();

struct ShellBuilder {
  std::vector<PluginEntry> plugins;
  SetupHook setup;
  PageLoadHook page_load;
  CommandDispatcher dispatcher;
};
ShellBuilder new_shell_builder();
// Appends the entry; an earlier entry of the same name is replaced in place.
void add_plugin(ShellBuilder& builder, PluginEntry entry);
void set_setup_hook(ShellBuilder& builder, SetupHook hook);
void set_page_load_hook(ShellBuilder& builder, PageLoadHook hook);
void set_command_dispatcher(ShellBuilder& builder, CommandDispatcher dispatcher);

// Builds the application, starts the services in order, then runs the event
// loop on the calling thread. Returns only when building fails. Defined by the
// backend.
ShellError run_shell(ShellBuilder builder, AppContext context);

// Asks the shell to end the process with `code`; queued behind the operations
// sent before it. When the loop has already ended, runs the clean-up and ends
// the process itself.
void exit_app(const ClientHandle& app, int code);

const PackageDetails& package_details(const ClientHandle& app);
std::optional<IconImage> app_default_icon(const ClientHandle& app);

// Opens a web, mail or telephone address with the desktop's default handler.
// Not waited for.
Status open_in_browser(const ClientHandle& app, const std::string& url);

// Threads and tasks.
class ThreadHandle {
 public:
  ThreadHandle() = default;
  ThreadHandle(ThreadHandle&&) noexcept;
  ThreadHandle& operator=(ThreadHandle&&) noexcept;
  ~ThreadHandle();  // detaches a thread that was not joined

 private:
  friend Result<ThreadHandle> spawn_thread_with(std::string name, std::size_t stack_size,
                                                std::function<void()> body);
  friend Status join_thread(ThreadHandle&& handle);
  struct State;
  std::unique_ptr<State> state_;
};

// An operating-system thread with a name and a stack of `stack_size` bytes.
Result<ThreadHandle> spawn_thread_with(std::string name, std::size_t stack_size, std::function<void()> body);
// Waits for the thread; an error when its body failed (an exception left
// it) or the handle holds no thread.
Status join_thread(ThreadHandle&& handle);

// A detached thread with the default stack. A TaskAbort (task_fatal) or any
// other exception ends only that thread, its text written to standard error.
Status spawn_thread(std::function<void()> body);

// A detached task on a worker of the shell's task runtime. Workers are added
// while every worker is busy (a task may block its worker on a dialog).
struct TaskHandle {};
TaskHandle spawn_task(std::function<void()> body);

void write_stderr(std::string_view line);
[[noreturn]] void exit_process(int code);

}  // namespace webshell
