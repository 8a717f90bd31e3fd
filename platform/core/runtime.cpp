// The threading rules of the shell's operations, for every backend: what
// acts at once, what goes to the event loop's queue and what waits for the
// loop's answer.
#include "webshell/runtime.hpp"

#include <cstdlib>
#include <memory>

#include "webshell/build_options.hpp"
#include "webshell/guard.hpp"

namespace webshell {

namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

}  // namespace

Runtime::Runtime(bool check_threads) : check_threads_(check_threads) {}
Runtime::Runtime() : Runtime(kDebugBuild || build::TEST_BUILD) {}

void Runtime::assert_loop_thread(const char* what) const {
  if (!check_threads_ || on_loop_thread()) return;
  write_stderr(std::string(what) + " must run on the event-loop thread");
  std::abort();
}

template <class T>
Result<T> Runtime::on_loop(std::function<Result<T>(Runtime&)> work) {
  if (on_loop_thread()) return work(*this);
  // The promise belongs to the queued closure alone: should the closure be
  // destroyed without running (the loop has ended), the waiter gets an error
  // instead of waiting for ever.
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto answer = promise->get_future();
  post_to_loop([promise, weak = weak_from_this(), work = std::move(work)] {
    auto self = weak.lock();
    if (!self) return;
    try {
      promise->set_value(work(*self));
    } catch (...) {
      promise->set_value(make_error(exception_text(std::current_exception())));
    }
  });
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return make_error("the event loop has ended");
  }
}

void Runtime::queue(std::function<void(Runtime&)> work) {
  post_to_loop([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

Status Runtime::window_op(WindowId id, WindowOp op) {
  RETURN_IF_ERROR(admit_window_op(id, op));
  // A close request goes to the window's listeners, which may veto it, close
  // other windows or wait for a dialog: never inside the caller's own work.
  if (on_loop_thread() && op.kind != WindowOp::Kind::Close) return do_window_op(id, op);
  queue([id, op = std::move(op)](Runtime& self) {
    auto status = self.do_window_op(id, op);
    (void)status;  // a queued operation reports only that it was queued
  });
  return {};
}

Status Runtime::eval_script(WindowId id, std::string script) {
  RETURN_IF_ERROR(admit_script(id, script));
  if (on_loop_thread()) return do_eval_script(id, std::move(script));
  queue([id, script = std::move(script)](Runtime& self) mutable {
    auto status = self.do_eval_script(id, std::move(script));
    (void)status;
  });
  return {};
}

Result<bool> Runtime::window_query(WindowId id, WindowQuery query) {
  return on_loop<bool>([id, query](Runtime& self) { return self.do_window_query(id, query); });
}

Result<nlohmann::json> Runtime::window_property(WindowId id, std::string_view name) {
  return on_loop<nlohmann::json>(
      [id, name = std::string(name)](Runtime& self) { return self.do_window_property(id, name); });
}

Result<nlohmann::json> Runtime::do_window_property(WindowId id, std::string_view name) {
  (void)id;
  return make_error(std::string(name) + " is not supported on this platform");
}

Status Runtime::with_native_view(WindowId id, const std::function<void(NativeView)>& body) {
  return on_loop<void>([id, &body](Runtime& self) { return self.do_with_native_view(id, body); });
}

Status Runtime::set_view_muted(const NativeView& view, bool muted) {
  return on_loop<void>([id = view.id, muted](Runtime& self) { return self.do_set_view_muted(id, muted); });
}

Status Runtime::add_window_listener(WindowId id, WindowListener listener) {
  if (!listener) return make_error("no listener");
  return on_loop<void>(
      [id, &listener](Runtime& self) { return self.do_add_window_listener(id, std::move(listener)); });
}

Result<WindowInfo> Runtime::create_window(const WindowDefinition& definition) {
  return on_loop<WindowInfo>([&definition](Runtime& self) { return self.do_create_window(definition); });
}

void Runtime::exit(int code) {
  exit_requested(code);
  // Queued like every operation, so that what was sent before still happens.
  queue([code](Runtime& self) { self.do_exit(code); });
}

void Runtime::cleanup() {
  auto done = on_loop<void>([](Runtime& self) -> Status {
    self.do_cleanup();
    return {};
  });
  (void)done;
}

bool Runtime::show_message_box(const MessageBox& box) {
  if (on_loop_thread()) return do_run_message_box(box);
  // Shown by the loop without a nested loop of its own, so that boxes asked
  // for by several threads are answered each on its own; this thread waits.
  auto opened = on_loop<std::shared_future<bool>>(
      [&box](Runtime& self) -> Result<std::shared_future<bool>> { return self.do_open_message_box(box); });
  if (!opened) return false;
  try {
    return opened->get();
  } catch (const std::future_error&) {
    return false;  // gone without an answer
  }
}

Result<MenuEntry> Runtime::new_menu_entry(MenuEntry entry) {
  if (!on_loop_thread()) return make_error("menu entries must be created on the event-loop thread");
  return do_new_menu_entry(std::move(entry));
}

Result<TrayMenu> Runtime::new_tray_menu(std::vector<MenuEntry> entries) {
  if (!on_loop_thread()) return make_error("menus must be created on the event-loop thread");
  return do_new_tray_menu(std::move(entries));
}

Result<TrayRef> Runtime::build_tray(TraySpec spec) {
  if (!on_loop_thread()) return make_error("the tray icon must be built on the event-loop thread");
  return do_build_tray(std::move(spec));
}

Status Runtime::register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) {
  if (!on_loop_thread()) return make_error("global shortcuts must be registered on the event-loop thread");
  return do_register_key_combos(std::move(combos), std::move(handler));
}

}  // namespace webshell
