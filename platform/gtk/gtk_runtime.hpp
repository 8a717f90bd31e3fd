// The GTK 3 / WebKitGTK 4.1 backend of the shell.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "glib_ptr.hpp"
#include "global_keys.hpp"
#include "launcher.hpp"
#include "single_instance.hpp"
#include "tray_icon.hpp"
#include "webshell/bridge/command_bridge.hpp"
#include "webshell/runtime.hpp"

namespace webshell::gtk {

// A window's id as the user data of a GLib callback, and back.
inline gpointer id_data(WindowId id) { return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)); }
inline WindowId id_of(gpointer data) { return static_cast<WindowId>(reinterpret_cast<std::uintptr_t>(data)); }

// Where a document's page messages are admitted from: its URL, and whether
// that is the local origin.
struct DocumentOrigin {
  std::optional<url::Url> url;
  bool local = false;
};

// The key of one document's transport: the secret that only its transport
// knows, its id, and the origin it was made for.
struct TransportKey {
  std::string secret;
  bridge::DocumentId document = 0;
  DocumentOrigin origin;
};

// One window with its web view. Lives on the event-loop thread only; other
// threads refer to it by id.
struct WindowState {
  WindowId id = 0;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GObjectPtr<WebKitUserContentManager> content;
  std::vector<WindowListener> listeners;

  // Documents. Each document of the top frame gets its transport from a user
  // script with a key of its own, made before the web process makes the
  // document (see page_load.cpp): a page message is admitted only with a key
  // of the document that the view has committed, and by that key's URL.
  std::vector<TransportKey> pending_keys;    // made for the load under way
  std::vector<TransportKey> committed_keys;  // the committed document's
  UserScriptPtr transport;                   // the transport script for the next document
  std::vector<UserScriptPtr> base_scripts;   // page-side API and service scripts
  std::vector<UserScriptPtr> installed;      // what install_scripts put in the content manager
  // A window that a page asked for with about:blank: its first document is
  // admitted as that page, as a browser gives about:blank its opener's origin.
  std::optional<DocumentOrigin> blank_origin;

  bool maximizable = true;
  bool minimizable = true;
  bool always_on_top = false;
  bool maximize_asked = false;  // a Maximize operation, which a maximisable flag does not stop
  bool fullscreen = false;      // as last asked for, then as the window manager reports
  GdkWindowState state = GdkWindowState(0);
  std::optional<Theme> theme;
  int width = 0, height = 0, x = 0, y = 0;  // last configure, logical

  // Page loads: whether `Started` has been reported for the current load and
  // whether it committed, and the one-shot document-start scripts that carry
  // what the hook evaluated. `ahead_uri`: a load that the backend issues
  // itself (about:blank, an error page), whose document was prepared before
  // the load started.
  bool started_reported = false;
  bool load_committed = false;
  bool any_commit = false;  // the view has committed a document
  std::optional<std::string> ahead_uri;
  std::vector<UserScriptPtr> one_shot;
  // Downloads of this view under way, and when the last ones started.
  int downloads = 0;
  std::deque<gint64> download_starts;
};

class GtkRuntime final : public Runtime {
 public:
  GtkRuntime(AppContext context, PageLoadHook page_load, CommandDispatcher dispatcher);
  ~GtkRuntime() override;

  // Event-loop thread, once, before the first window: web context, local
  // origin, command bridge.
  void start();
  // Event-loop thread: the windows of the configuration; false and a message
  // when one cannot be made.
  Status create_configured_windows();

  const AppContext& context() const override { return context_; }
  bool on_loop_thread() const override;

  std::optional<WindowInfo> find_window(std::string_view label) const override;
  std::vector<WindowInfo> list_windows() const override;

  using Runtime::open_in_browser;
  Status open_in_browser(const std::string& url, std::function<void()> ended) override;
  Status launch_process(const std::string& program, const std::vector<std::string>& args) override;

  std::string executable_path() const override;
  std::vector<std::string> start_arguments() const override;

  // The services' link-click scripts added to every web view after the
  // page-side API scripts (those of the registered services only).
  void set_service_scripts(std::vector<std::string_view> scripts) { service_scripts_ = std::move(scripts); }
  const std::vector<std::string_view>& service_scripts() const { return service_scripts_; }
  // The running single-instance guard, released with the shell's clean-up.
  void keep_single_instance(std::unique_ptr<SingleInstance> guard) { single_instance_ = std::move(guard); }

  // Loop thread: the window's state, or null once it is gone.
  WindowState* window_state(WindowId id);
  WindowState* window_state_of(WebKitWebView* view);
  WebKitWebContext* web_context() const { return web_context_; }

  // Called by the window's and the web view's signal handlers (loop thread).
  void request_close(WindowId id);  // close request to the listeners, then destroy unless vetoed
  void window_destroyed(WindowId id);
  void notify_listeners(WindowId id, WindowEventInfo::Kind kind);
  void report_page_load(WindowId id, const std::string& uri, LoadPhase phase);
  // Before the web process makes the document of `uri` in the view's top
  // frame: a new transport key for it, and `Started` reported with what the
  // hook evaluates carried as one-shot document-start scripts. `ahead`: the
  // backend is about to issue that load itself. False when the window went.
  bool prepare_document(WindowId id, const std::string& uri, bool ahead);
  // The view committed a document: its keys become the committed ones, and
  // the documents it left end.
  void commit_document(WindowState& state);
  void drop_one_shot_scripts(WindowState& state);
  // The view's user scripts again, in order: the transport, the page-side API
  // and service scripts, the one-shot scripts.
  void install_scripts(WindowState& state);
  bridge::DocumentId next_document_id() { return next_document_++; }
  // `message`: the transport's text, the web view's secret followed by the body.
  // `js`: the message's JavaScript context, in which the answer is made.
  void handle_page_message(WindowId id, std::string message, WebKitScriptMessageReply* reply, JSCContext* js);

 protected:
  void post_to_loop(std::function<void()> work) override;
  Status admit_window_op(WindowId id, const WindowOp& op) override;
  Status admit_script(WindowId id, const std::string& script) override;
  void exit_requested(int code) override;
  Status do_window_op(WindowId id, const WindowOp& op) override;
  Status do_eval_script(WindowId id, std::string script) override;
  Result<bool> do_window_query(WindowId id, WindowQuery query) override;
  Result<nlohmann::json> do_window_property(WindowId id, std::string_view name) override;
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
  // The window's state for an operation, or the error that it is gone.
  Result<WindowState*> live_window(WindowId id);
  // Whether the registry still holds the window (any thread).
  Status known_window(WindowId id) const;
  Status apply_window_op(WindowState& state, const WindowOp& op);
  Result<nlohmann::json> window_fact(WindowState& state, std::string_view name);
  // The parts of do_create_window (window_create.cpp).
  struct CheckedDefinition;
  Result<CheckedDefinition> check_definition(const WindowDefinition& definition);
  void register_window(std::unique_ptr<WindowState> state);

  AppContext context_;
  PageLoadHook page_load_;
  CommandDispatcher dispatcher_;
  std::unique_ptr<bridge::CommandBridge> bridge_;
  WebKitWebContext* web_context_ = nullptr;

  // Labels by id for every thread; the window states for the loop thread.
  mutable std::mutex registry_mutex_;
  std::map<WindowId, std::string> labels_;
  std::map<WindowId, std::unique_ptr<WindowState>> windows_;
  WindowId next_id_ = 1;
  bridge::DocumentId next_document_ = 1;

  // While the page-load hook runs for `Started` ahead of a new document, the
  // scripts it evaluates in that view are collected here.
  std::optional<WindowId> capture_view_;
  std::vector<std::string> captured_;

  std::vector<std::string_view> service_scripts_;
  std::unique_ptr<SingleInstance> single_instance_;
  std::vector<std::unique_ptr<TrayIcon>> trays_;
  std::unique_ptr<GlobalKeys> keys_;
  // Started with the first launch of the URL opener.
  std::once_flag launcher_once_;
  std::unique_ptr<Launcher> launcher_;

  // Set by exit and the clean-up: the last window gone no longer ends the program.
  std::atomic<bool> exiting_{false};
  bool cleaned_up_ = false;
};

// The one runtime of the process, for the toolkit's callbacks (set by start()).
GtkRuntime* current_runtime();

// Applies the window's maximise and minimise flags to its window-manager functions.
void apply_window_functions(WindowState& state);

// A copy of an RGBA picture for the toolkit; none when its pixels do not
// match its size.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const IconImage& image);

// Makes the toolkit (and so pages' prefers-color-scheme) prefer the dark theme.
void prefer_dark_theme();

}  // namespace webshell::gtk
