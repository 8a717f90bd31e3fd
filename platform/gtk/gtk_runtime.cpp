// The backend's own bookkeeping: the window registry, the threading rules of
// window operations and queries, exit and clean-up.
#include "gtk_runtime.hpp"

#include <future>

#include "loop_post.hpp"
#include "web_view.hpp"
#include "webshell/fatal.hpp"

namespace webshell::gtk {

namespace {

// Runs `work` on the event-loop thread and waits for its answer. The promise
// belongs to the posted closure alone: should the closure be freed without
// running (the process is ending), the waiter gets an error instead of
// waiting for ever.
template <class T>
Result<T> ask_loop(std::function<Result<T>()> work) {
  if (on_loop_thread()) return work();
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto answer = promise->get_future();
  post_to_loop([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(make_error(e.what()));
    }
  });
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return make_error("the event loop has ended");
  }
}

ShellError window_gone(WindowId id) { return make_error("window " + std::to_string(id) + " does not exist"); }

}  // namespace

GtkRuntime::GtkRuntime(AppContext context, PageLoadHook page_load, CommandDispatcher dispatcher)
    : context_(std::move(context)), page_load_(std::move(page_load)), dispatcher_(std::move(dispatcher)) {}

GtkRuntime::~GtkRuntime() = default;

bool GtkRuntime::on_loop_thread() const { return gtk::on_loop_thread(); }

WindowState* GtkRuntime::window_state(WindowId id) {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

WindowState* GtkRuntime::window_state_of(WebKitWebView* view) {
  for (auto& [id, state] : windows_)
    if (state->view == view) return state.get();
  return nullptr;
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

Status GtkRuntime::window_op(WindowId id, WindowOp op) {
  if (on_loop_thread() && op.kind != WindowOp::Kind::Close) {
    auto* state = window_state(id);
    if (!state) return window_gone(id);
    return do_window_op(*state, op);
  }
  {
    std::lock_guard lock(registry_mutex_);
    if (!labels_.count(id)) return window_gone(id);
  }
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  post_to_loop([self, id, op = std::move(op)] {
    auto* state = self->window_state(id);
    if (!state) return;  // closed meanwhile: nothing to do
    if (op.kind == WindowOp::Kind::Close) {
      self->request_close(id);
      return;
    }
    auto status = self->do_window_op(*state, op);
    (void)status;  // a queued operation reports only that it was queued
  });
  return {};
}

Result<bool> GtkRuntime::window_query(WindowId id, WindowQuery query) {
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  return ask_loop<bool>([self, id, query]() -> Result<bool> {
    auto* state = self->window_state(id);
    if (!state) return window_gone(id);
    return self->do_window_query(*state, query);
  });
}

Result<nlohmann::json> GtkRuntime::window_property(WindowId id, std::string_view name) {
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  return ask_loop<nlohmann::json>([self, id, name = std::string(name)]() -> Result<nlohmann::json> {
    auto* state = self->window_state(id);
    if (!state) return window_gone(id);
    return self->do_window_property(*state, name);
  });
}

Status GtkRuntime::eval_script(WindowId id, std::string script) {
  if (on_loop_thread()) {
    auto* state = window_state(id);
    if (!state) return window_gone(id);
    if (capture_view_ == id) {
      captured_.push_back(std::move(script));
      return {};
    }
    // Nobody reads the script's completion value, yet the engine carries it
    // back and starts a script context of its own in this process to hold it
    // (about 3 MB). A function is a value it does not carry: ending with one
    // leaves the value behind in the page.
    script += "\n;(function () {});";
    webkit_web_view_evaluate_javascript(state->view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  {
    std::lock_guard lock(registry_mutex_);
    if (!labels_.count(id)) return window_gone(id);
  }
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  post_to_loop([self, id, script = std::move(script)]() mutable {
    auto status = self->eval_script(id, std::move(script));
    (void)status;
  });
  return {};
}

Status GtkRuntime::with_native_view(WindowId id, const std::function<void(NativeView)>& body) {
  // The body is borrowed, so a call from another thread waits until the loop
  // has run it.
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  auto outcome = ask_loop<bool>([self, id, &body]() -> Result<bool> {
    auto* state = self->window_state(id);
    if (!state) return window_gone(id);
    body(NativeView{self.get(), id, state->view});
    return true;
  });
  if (!outcome) return outcome.error();
  return {};
}

Status GtkRuntime::set_view_muted(const NativeView& view, bool muted) {
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  auto id = view.id;
  auto outcome = ask_loop<bool>([self, id, muted]() -> Result<bool> {
    auto* state = self->window_state(id);
    if (!state) return window_gone(id);
    webkit_web_view_set_is_muted(state->view, muted);
    return true;
  });
  if (!outcome) return outcome.error();
  return {};
}

Status GtkRuntime::add_window_listener(WindowId id, WindowListener listener) {
  if (!listener) return make_error("no listener");
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  auto outcome = ask_loop<bool>([self, id, &listener]() -> Result<bool> {
    auto* state = self->window_state(id);
    if (!state) return window_gone(id);
    state->listeners.push_back(std::move(listener));
    return true;
  });
  if (!outcome) return outcome.error();
  return {};
}

Result<WindowInfo> GtkRuntime::create_window(const WindowDefinition& definition) {
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  return ask_loop<WindowInfo>([self, &definition] { return self->do_create_window(definition); });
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
  release_view_scripts(*state);
  g_clear_object(&state->content);
  // The last window gone ends the program, as a desktop application does
  // when nothing of it is left on screen; a window that is only hidden stays.
  if (windows_.empty() && !exiting_.load()) exit(0);
}

void GtkRuntime::exit(int code) {
  exiting_.store(true);
  // Queued like every operation, so that what was sent before still happens.
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  post_to_loop([self, code] {
    self->do_cleanup();
    exit_process(code);
  });
}

void GtkRuntime::cleanup() {
  auto self = std::static_pointer_cast<GtkRuntime>(shared_from_this());
  auto done = ask_loop<bool>([self]() -> Result<bool> {
    self->do_cleanup();
    return true;
  });
  (void)done;
}

void GtkRuntime::do_cleanup() {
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

Result<MenuEntry> GtkRuntime::new_menu_entry(MenuEntry entry) {
  return check_menu_entry(std::move(entry), on_loop_thread());
}

Result<TrayMenu> GtkRuntime::new_tray_menu(std::vector<MenuEntry> entries) {
  return check_tray_menu(std::move(entries), on_loop_thread());
}

Result<TrayRef> GtkRuntime::build_tray(TraySpec spec) {
  ClientHandle app(shared_from_this());
  TrayCallbacks callbacks{
      .on_menu_selection = [app, handler = spec.on_menu_selection](const MenuSelection& selection) {
        if (handler) handler(app, selection);
      },
      .on_pointer_event = [ref = TrayRef{app, spec.id}, handler = spec.on_pointer_event](
                              const TrayPointerEvent& event) {
        if (handler) handler(ref, event);
      }};
  auto icon = TrayIcon::build(spec, std::move(callbacks), on_loop_thread());
  if (!icon) return icon.error();
  trays_.push_back(std::move(icon.value()));
  return TrayRef{std::move(app), std::move(spec.id)};
}

Status GtkRuntime::register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) {
  if (keys_) return make_error("global shortcuts are already registered");
  ClientHandle app(shared_from_this());
  auto keys = GlobalKeys::grab(
      std::move(combos),
      [app, handler = std::move(handler)](const KeyCombo& combo, const KeyComboEvent& event) {
        if (handler) handler(app, combo, event);
      },
      on_loop_thread());
  if (!keys) return keys.error();
  keys_ = std::move(keys.value());
  return {};
}

}  // namespace webshell::gtk
