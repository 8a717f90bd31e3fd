// The backend's own bookkeeping: the window registry, what the event loop
// carries out for the shell's operations, exit and clean-up.
#include "gtk_runtime.hpp"

#include "loop_post.hpp"
#include "web_view.hpp"
#include "webshell/fatal.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

ShellError window_gone(WindowId id) { return make_error("window " + std::to_string(id) + " does not exist"); }

}  // namespace

GtkRuntime::GtkRuntime(AppContext context, PageLoadHook page_load, CommandDispatcher dispatcher)
    : context_(std::move(context)), page_load_(std::move(page_load)), dispatcher_(std::move(dispatcher)) {}

GtkRuntime::~GtkRuntime() = default;

bool GtkRuntime::on_loop_thread() const { return gtk::on_loop_thread(); }

void GtkRuntime::post_to_loop(std::function<void()> work) { gtk::post_to_loop(std::move(work)); }

WindowState* GtkRuntime::window_state(WindowId id) {
  assert_loop_thread("window_state");
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowState* GtkRuntime::window_state_of(WebKitWebView* view) {
  assert_loop_thread("window_state_of");
  for (auto& [id, state] : windows_)
    if (state->view == view) return state.get();
  return nullptr;
}

Result<WindowState*> GtkRuntime::live_window(WindowId id) {
  WindowState* state = window_state(id);
  if (!state) return window_gone(id);
  return state;
}

std::optional<WindowInfo> GtkRuntime::find_window(std::string_view label) const {
  std::lock_guard lock(registry_mutex_);
  for (const auto& [id, name] : labels_) {
    if (name == label) return WindowInfo{id, name};
  }
  return std::nullopt;
}

std::vector<WindowInfo> GtkRuntime::list_windows() const {
  std::lock_guard lock(registry_mutex_);
  std::vector<WindowInfo> out;
  out.reserve(labels_.size());
  for (const auto& [id, name] : labels_) out.push_back(WindowInfo{id, name});
  return out;
}

Status GtkRuntime::known_window(WindowId id) const {
  std::lock_guard lock(registry_mutex_);
  if (!labels_.count(id)) return window_gone(id);
  return {};
}

Status GtkRuntime::admit_window_op(WindowId id, const WindowOp&) { return known_window(id); }

Status GtkRuntime::admit_script(WindowId id, const std::string&) { return known_window(id); }

Status GtkRuntime::do_window_op(WindowId id, const WindowOp& op) {
  ASSIGN_OR_RETURN(WindowState * state, live_window(id));
  return apply_window_op(*state, op);
}

Result<bool> GtkRuntime::do_window_query(WindowId id, WindowQuery query) {
  ASSIGN_OR_RETURN(WindowState * state, live_window(id));
  switch (query) {
    case WindowQuery::IsFullscreen:
      return state->fullscreen;
    case WindowQuery::IsMaximizable:
      return state->maximizable;
  }
  return make_error("unknown window query");
}

Result<nlohmann::json> GtkRuntime::do_window_property(WindowId id, std::string_view name) {
  ASSIGN_OR_RETURN(WindowState * state, live_window(id));
  return window_fact(*state, name);
}

Status GtkRuntime::do_eval_script(WindowId id, std::string script) {
  ASSIGN_OR_RETURN(WindowState * state, live_window(id));
  if (capture_view_ == id) {
    captured_.push_back(std::move(script));
    return {};
  }
  // Nobody reads the script's completion value, yet the engine carries it
  // back and starts a script context of its own in this process to hold it
  // (about 3 MB). A function is a value it does not carry: ending with one
  // leaves the value behind in the page.
  script += "\n;(function () {});";
  webkit_web_view_evaluate_javascript(state->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
  return {};
}

Status GtkRuntime::do_with_native_view(WindowId id, const std::function<void(NativeView)>& body) {
  ASSIGN_OR_RETURN(WindowState * state, live_window(id));
  body(NativeView{this, id, state->view});
  return {};
}

Status GtkRuntime::do_set_view_muted(WindowId id, bool muted) {
  ASSIGN_OR_RETURN(WindowState * state, live_window(id));
  webkit_web_view_set_is_muted(state->view, muted);
  return {};
}

Status GtkRuntime::do_add_window_listener(WindowId id, WindowListener listener) {
  ASSIGN_OR_RETURN(WindowState * state, live_window(id));
  state->listeners.push_back(std::move(listener));
  return {};
}

void GtkRuntime::notify_listeners(WindowId id, WindowEventInfo::Kind kind) {
  auto* state = window_state(id);
  if (!state || state->listeners.empty()) return;
  // A listener may add listeners or close windows: call a copy.
  auto listeners = state->listeners;
  WindowEventInfo info{kind, nullptr};
  for (auto& listener : listeners) guarded("window listener", [&] { listener(info); });
}

void GtkRuntime::request_close(WindowId id) {
  auto* state = window_state(id);
  if (!state) return;
  CloseRequest request;
  auto listeners = state->listeners;
  WindowEventInfo info{WindowEventInfo::Kind::CloseRequested, &request};
  for (auto& listener : listeners) guarded("close listener", [&] { listener(info); });
  if (request.vetoed()) return;
  state = window_state(id);  // a listener may have closed it already
  if (state) gtk_widget_destroy(GTK_WIDGET(state->window));
}

void GtkRuntime::window_destroyed(WindowId id) {
  assert_loop_thread("window_destroyed");
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  {
    std::lock_guard lock(registry_mutex_);
    labels_.erase(id);
  }
  notify_listeners(id, WindowEventInfo::Kind::Destroyed);
  auto state = std::move(it->second);
  windows_.erase(it);
  drop_one_shot_scripts(*state);
  if (capture_view_ == id) capture_view_.reset();
  if (bridge_)
    for (const auto& key : state->committed_keys) bridge_->document_ended(key.document);
  // The state, and with it the view's scripts and content manager, goes
  // when this returns.

  // The last window gone ends the program, as a desktop application does
  // when nothing of it is left on screen; a window that is only hidden stays.
  if (windows_.empty() && !exiting_.load()) exit(0);
}

void GtkRuntime::exit_requested(int) { exiting_.store(true); }

void GtkRuntime::do_exit(int code) {
  assert_loop_thread("do_exit");
  do_cleanup();
  exit_process(code);
}

void GtkRuntime::do_cleanup() {
  assert_loop_thread("do_cleanup");
  if (cleaned_up_) return;
  cleaned_up_ = true;
  exiting_.store(true);
  // Destroy every window without asking its listeners: the program is
  // ending. One at a time, since a parent takes its child windows with it.
  while (!windows_.empty()) gtk_widget_destroy(GTK_WIDGET(windows_.begin()->second->window));
  trays_.clear();
  keys_.reset();
  single_instance_.reset();
}

Result<MenuEntry> GtkRuntime::do_new_menu_entry(MenuEntry entry) {
  assert_loop_thread("do_new_menu_entry");
  return check_menu_entry(std::move(entry));
}

Result<TrayMenu> GtkRuntime::do_new_tray_menu(std::vector<MenuEntry> entries) {
  assert_loop_thread("do_new_tray_menu");
  return check_tray_menu(std::move(entries));
}

Result<TrayRef> GtkRuntime::do_build_tray(TraySpec spec) {
  assert_loop_thread("do_build_tray");
  ClientHandle app(shared_from_this());
  TrayCallbacks callbacks{
      .on_menu_selection =
          [app, handler = spec.on_menu_selection](const MenuSelection& selection) {
            if (handler) handler(app, selection);
          },
      .on_pointer_event =
          [ref = TrayRef{app, spec.id}, handler = spec.on_pointer_event](const TrayPointerEvent& event) {
            if (handler) handler(ref, event);
          }};
  ASSIGN_OR_RETURN(auto icon, TrayIcon::build(spec, std::move(callbacks)));
  trays_.push_back(std::move(icon));
  return TrayRef{std::move(app), std::move(spec.id)};
}

Status GtkRuntime::do_register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) {
  assert_loop_thread("do_register_key_combos");
  if (keys_) return make_error("global shortcuts are already registered");
  ClientHandle app(shared_from_this());
  KeyComboCallback callback = [app, handler = std::move(handler)](const KeyCombo& combo,
                                                                  const KeyComboEvent& event) {
    if (handler) handler(app, combo, event);
  };
  ASSIGN_OR_RETURN(keys_, GlobalKeys::grab(std::move(combos), std::move(callback)));
  return {};
}

}  // namespace webshell::gtk
