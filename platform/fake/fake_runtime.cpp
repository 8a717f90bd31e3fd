/*
 * Implements an in-memory test runtime: the test sets up windows, failure rules, query and dialog
 * answers, and the fake records each call as a text line in log_, while queued work runs only when
 * the test drives run_queued or run_loop_until on the thread that built the fake. One mutex guards
 * all state, and a condition variable, woken by each recorded line and each queued closure, lets
 * other threads wait for log lines. admit_window_op and admit_script log a call and apply failure
 * rules at call time; the do_ methods run on the loop thread and use loop_call to tell queued work
 * from direct calls, logging queued results in carried_. Handlers, listeners and dialog answers
 * are copied out and called after the lock is released, so they may call back into the fake.
 */
#include "fake_runtime.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <stdexcept>

namespace webshell::fake {

namespace {

// Gives the part of the description before the first '(', so "SetFullscreen(true)" yields
// "SetFullscreen"; with no '(' find returns npos and the whole text, e.g. "Hide", is kept. attempt
// matches this against failure rules as the operation kind.
std::string kind_name(const WindowOp& op) {
  auto text = op.describe();
  return text.substr(0, text.find('('));
}

std::string query_name(WindowQuery query) {
  // Any query other than IsFullscreen is named IsMaximizable.
  return query == WindowQuery::IsFullscreen ? "IsFullscreen" : "IsMaximizable";
}

std::string first_line(std::string_view script) {
  // Cuts at the first CR or LF; a one-line script comes back whole, and an empty script gives an
  // empty name.
  auto end = script.find_first_of("\r\n");
  return std::string(script.substr(0, end));
}

std::string describe_buttons(const MessageButtons& buttons) {
  if (buttons.kind == MessageButtons::Kind::Ok) return "Ok";
  // Every kind other than Ok is written as OkCancel with both labels.
  return "OkCancel(" + buttons.ok_label + "," + buttons.cancel_label + ")";
}

}  // namespace

AppContext minimal_context() {
  // A plain opaque square; the pixels are referred to, so they live here.
  static const std::array<std::uint8_t, 32 * 32 * 4> kPixels = [] {
    std::array<std::uint8_t, 32 * 32 * 4> pixels{};
    // Fills each 4-byte group with the same four values: 32 × 32 × 4 = 4096 bytes, 1024 identical
    // pixels.
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
      pixels[i] = 0x20;
      pixels[i + 1] = 0x80;
      pixels[i + 2] = 0xe0;
      pixels[i + 3] = 0xff;
    }
    return pixels;
  }();

  AppContext context;
  context.config.product_name = "Zelqa游戏盒子";
  context.config.version = "1.0.6";
  context.config.identifier = "com.Zelqa.www";
  WindowDefinition main;
  main.label = "main";
  main.title = "Zelqa游戏盒子";
  main.width = 1250;
  main.height = 820;
  main.center = true;
  main.theme = Theme::Dark;
  // Only the definition is stored; the fake's own window list starts empty, so a test must add
  // "main" with add_window before using it.
  context.config.windows.push_back(main);
  context.default_window_icon = IconImage{32, 32, kPixels};
  context.package.name = "Zelqa游戏盒子";
  context.package.version = Version{1, 0, 6, {}, {}};
  context.package.description = "Zelqa游戏";
  context.package.internal_name = "web_app_Zelqa";
  return context;
}

std::shared_ptr<FakeRuntime> FakeRuntime::create(AppContext context) {
  // handle() and run_queued call shared_from_this, so the fake has to be owned by a shared_ptr;
  // create is the way to get one.
  return std::make_shared<FakeRuntime>(std::move(context));
}

FakeRuntime::FakeRuntime(AppContext context) : Runtime(true), context_(std::move(context)) {}

ClientHandle FakeRuntime::handle() { return ClientHandle(shared_from_this()); }

// ---- Set-up by the test.

WindowId FakeRuntime::add_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Labels are unique among live windows; a duplicate throws instead of shadowing the first.
  if (by_label(label) != nullptr) throw std::logic_error("window " + label + " exists already");
  // Ids come from next_id_, shared with do_create_window and never reused: add_window("main")
  // gives 1, a later create_window gives 2 even after "main" is removed.
  windows_.push_back(Window{next_id_, label, {}});
  return next_id_++;
}

void FakeRuntime::remove_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // An unknown label does nothing; a removed window's listeners are dropped without hearing
  // Destroyed.
  std::erase_if(windows_, [&](const Window& w) { return w.label == label; });
}

WindowRef FakeRuntime::window(const std::string& label) {
  std::unique_lock lock(mutex_);
  const Window* w = by_label(label);
  if (w == nullptr) throw std::logic_error("no window " + label);
  // The id is copied while locked because the Window pointer is only valid until windows_ changes.
  WindowId id = w->id;
  lock.unlock();
  return WindowRef{handle(), id, label};
}

ViewRef FakeRuntime::view(const std::string& label) { return view_of_window(window(label)); }

std::vector<std::string> FakeRuntime::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeRuntime::clear_log() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

bool FakeRuntime::wait_for_log(const std::string& line, std::size_t times,
                               std::chrono::milliseconds timeout) {
  // Reads log_, so it must run under mutex_; both paths below call it with the lock held.
  auto counted = [&] {
    return static_cast<std::size_t>(std::count(log_.begin(), log_.end(), line)) >= times;
  };
  // On the loop thread a blocking wait would stall the queued work that may record the line, since
  // that work runs only here; the loop is driven instead.
  if (on_loop_thread()) {
    return run_loop_until(
        [&] {
          std::lock_guard lock(mutex_);
          return counted();
        },
        timeout);
  }
  std::unique_lock lock(mutex_);
  // Off the loop thread, record notifies changed_ after each line, and the predicate is rechecked
  // under the lock.
  return changed_.wait_for(lock, timeout, counted);
}

std::vector<std::string> FakeRuntime::carried_out() const {
  std::lock_guard lock(mutex_);
  return carried_;
}

// ---- The event loop.

std::size_t FakeRuntime::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t FakeRuntime::run_queued() {
  assert_loop_thread("run_queued");
  auto keep = shared_from_this();  // queued work may hold the last other reference
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> work;
    {
      std::lock_guard lock(mutex_);
      // Work queued by a closure is picked up in this same call because the queue is checked again
      // after each closure.
      if (queue_.empty()) return ran;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    // Lets the first loop_call inside the closure know it is running queued work; loop_call clears
    // it, and the reset below covers a closure that made no loop call.
    from_queue_ = true;
    work();
    from_queue_ = false;
    ++ran;
  }
}

// Each round runs the whole queue, then asks `done` without the lock. With a zero timeout the
// queue runs once and `done` is asked once before false is returned.
bool FakeRuntime::run_loop_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  assert_loop_thread("run_loop_until");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    run_queued();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // `done` may wait on what another thread does without telling the fake:
    // ask again after a short while even when nothing was queued.
    std::unique_lock lock(mutex_);
    // A recorded line alone wakes the wait but fails the predicate; only new work ends it early,
    // otherwise it lasts at most 5 ms and never past the deadline.
    changed_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)),
                        [&] { return !queue_.empty(); });
  }
}

void FakeRuntime::name_script(std::string_view text, std::string name) {
  std::lock_guard lock(mutex_);
  // Keyed by the exact full script text; naming the same text again replaces the name.
  script_names_[std::string(text)] = std::move(name);
}

void FakeRuntime::fail(const std::string& label, const std::string& op) {
  std::lock_guard lock(mutex_);
  // Stored as (label, op) pairs; attempt checks both the kind and the full description against
  // them, and adding the same pair twice has no further effect.
  failures_.emplace(label, op);
}

void FakeRuntime::answer_query(const std::string& label, WindowQuery query, Result<bool> answer) {
  std::lock_guard lock(mutex_);
  // Keyed by label, not id, so the answer also applies to a later window with the same label; a
  // second call replaces the first.
  answers_.insert_or_assign(std::pair{label, query}, std::move(answer));
}

void FakeRuntime::fail_menu_entry(int nth) {
  std::lock_guard lock(mutex_);
  // Compared with menu_entries_made_, which counts creations since construction and is incremented
  // before the check, so the default 0 never matches.
  failing_menu_entry_ = nth;
}

void FakeRuntime::fail_tray_menu() {
  std::lock_guard lock(mutex_);
  fail_tray_menu_ = true;
}

void FakeRuntime::fail_tray_build() {
  std::lock_guard lock(mutex_);
  fail_tray_build_ = true;
}

void FakeRuntime::fail_key_registration() {
  std::lock_guard lock(mutex_);
  fail_keys_ = true;
}

void FakeRuntime::answer_dialogs(std::function<bool(const MessageBox&)> answer) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(answer);
}

void FakeRuntime::set_launch_result(Status result) {
  std::lock_guard lock(mutex_);
  launch_result_ = std::move(result);
}

void FakeRuntime::set_executable_path(std::string path) {
  std::lock_guard lock(mutex_);
  executable_path_ = std::move(path);
}

void FakeRuntime::set_start_arguments(std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  start_arguments_ = std::move(args);
}

// ---- Firing what the client installed.

bool FakeRuntime::fire_close_request(const std::string& label) {
  assert_loop_thread("fire_close_request");
  CloseRequest request;
  // The request lives on this stack frame; listeners only get a pointer to it, and vetoed is read
  // after all have run. Unlike a carried-out Close, the window stays whatever the answer. An
  // unknown label throws.
  tell_listeners(id_of_label(label), WindowEventInfo{WindowEventInfo::Kind::CloseRequested, &request});
  return request.vetoed();
}

void FakeRuntime::fire_window_event(const std::string& label, WindowEventInfo::Kind kind) {
  assert_loop_thread("fire_window_event");
  tell_listeners(id_of_label(label), WindowEventInfo{kind, nullptr});
}

WindowId FakeRuntime::id_of_label(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = by_label(label);
  if (w == nullptr) throw std::logic_error("no window " + label);
  return w->id;
}

std::size_t FakeRuntime::listener_count(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const Window* w = by_label(label);
  // An unknown label gives 0 rather than throwing.
  return w == nullptr ? 0 : w->listeners.size();
}

std::optional<TraySpec> FakeRuntime::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

void FakeRuntime::select_menu(const std::string& id) {
  assert_loop_thread("select_menu");
  std::unique_lock lock(mutex_);
  if (!tray_ || !tray_->on_menu_selection) throw std::logic_error("no tray menu");
  if (tray_->menu) {
    for (auto& entry : tray_->menu->entries) {
      // Every checkable entry with this id is inverted before the handler runs, so the handler
      // reading tray() sees the new mark.
      if (entry.id == id && entry.checkable) entry.checked = !entry.checked;
    }
  }
  auto handler = tray_->on_menu_selection;
  // std::mutex is not recursive; the handler is copied and called after unlocking, so it may call
  // back into the fake.
  lock.unlock();
  handler(handle(), MenuSelection{id});
}

void FakeRuntime::tray_pointer(TrayPointerEvent event) {
  assert_loop_thread("tray_pointer");
  std::unique_lock lock(mutex_);
  if (!tray_ || !tray_->on_pointer_event) throw std::logic_error("no tray pointer handler");
  auto handler = tray_->on_pointer_event;
  std::string id = tray_->id;
  lock.unlock();
  // The tray's own id overrides whatever id the test put in the event.
  event.id = id;
  handler(TrayRef{handle(), id}, event);
}

std::vector<KeyCombo> FakeRuntime::registered_combos() const {
  std::lock_guard lock(mutex_);
  return combos_;
}

bool FakeRuntime::press(const KeyCombo& combo, ComboState state) {
  assert_loop_thread("press");
  std::unique_lock lock(mutex_);
  auto handler = key_handler_;
  lock.unlock();
  if (!handler) return false;
  // The combo need not be among the registered ones; the event carries combo.id as given.
  handler(handle(), combo, KeyComboEvent{combo.id, state});
  return true;
}

std::vector<MessageBox> FakeRuntime::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

std::optional<int> FakeRuntime::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

void FakeRuntime::release_handlers() {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_) w.listeners.clear();
  tray_.reset();
  key_handler_ = nullptr;
  // With dialog_answer_ cleared, later dialogs answer false. Queued work and held launches are
  // left in place.
  dialog_answer_ = nullptr;
}

// ---- Runtime.

bool FakeRuntime::on_loop_thread() const { return std::this_thread::get_id() == loop_thread_; }

std::optional<WindowInfo> FakeRuntime::find_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Window* w = by_label(label);
  if (w == nullptr) return std::nullopt;
  return WindowInfo{w->id, w->label};
}

std::vector<WindowInfo> FakeRuntime::list_windows() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowInfo> out;
  // In creation order: push_back appends and erase keeps the order of the rest.
  for (const auto& w : windows_) out.push_back(WindowInfo{w.id, w.label});
  return out;
}

void FakeRuntime::post_to_loop(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(work));
  // Wakes wait_for_log waiters and cuts short run_loop_until's 5 ms wait.
  changed_.notify_all();
}

Status FakeRuntime::admit_window_op(WindowId id, const WindowOp& op) {
  std::lock_guard lock(mutex_);
  // The line and any failure are recorded now, at admission, not when the queue runs.
  return attempt(id, kind_name(op), op.describe());
}

Status FakeRuntime::admit_script(WindowId id, const std::string& script) {
  std::lock_guard lock(mutex_);
  // Kind "eval" fails every script on the window; "eval <name>" fails only scripts logged under
  // that name.
  return attempt(id, "eval", script_line(script));
}

void FakeRuntime::exit_requested(int code) {
  std::lock_guard lock(mutex_);
  // Logs the request; the exit code itself is set only by do_exit.
  record("exit " + std::to_string(code));
}

Status FakeRuntime::do_window_op(WindowId id, const WindowOp& op) {
  // Acting at once, the call has just been admitted and recorded: there is
  // nothing more to do for any operation the fake knows.
  if (!loop_call("do_window_op")) return {};
  {
    std::lock_guard lock(mutex_);
    const Window* w = by_id(id);
    // The window may have gone between queuing and running; the error is returned without a
    // carried_ line.
    if (w == nullptr) return make_error("window not found");
    carried_.push_back(w->label + ": " + op.describe());
  }
  // Only Close has an effect beyond the record.
  if (op.kind != WindowOp::Kind::Close) return {};
  CloseRequest request;
  tell_listeners(id, WindowEventInfo{WindowEventInfo::Kind::CloseRequested, &request});
  if (request.vetoed()) return {};
  std::vector<WindowListener> listeners;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Window& w) { return w.id == id; });
    if (it == windows_.end()) return {};  // a listener closed it already
    // Moving the listeners out before erasing lets them hear Destroyed below without the lock;
    // when they run, the window is already gone from find_window and list_windows.
    listeners = std::move(it->listeners);
    windows_.erase(it);
  }
  WindowEventInfo destroyed{WindowEventInfo::Kind::Destroyed, nullptr};
  for (auto& listener : listeners) listener(destroyed);
  return {};
}

Status FakeRuntime::do_eval_script(WindowId id, std::string script) {
  // A direct call checks that the window exists but adds nothing; only queued scripts go to
  // carried_.
  const bool queued = loop_call("do_eval_script");
  std::lock_guard lock(mutex_);
  const Window* w = by_id(id);
  if (w == nullptr) return make_error("window not found");
  if (queued) carried_.push_back(w->label + ": " + script_line(script));
  return {};
}

Result<bool> FakeRuntime::do_window_query(WindowId id, WindowQuery query) {
  // The queued flag is not used, but the call still clears it for the closure.
  loop_call("do_window_query");
  std::lock_guard lock(mutex_);
  const Window* w = by_id(id);
  if (w == nullptr) {
    // An unknown window is logged by number, e.g. "window 7: query IsFullscreen failed".
    record("window " + std::to_string(id) + ": query " + query_name(query) + " failed");
    return make_error("window not found");
  }
  record(w->label + ": query " + query_name(query));
  auto it = answers_.find(std::pair{w->label, query});
  if (it != answers_.end()) return it->second;
  // With no answer set, IsMaximizable gives true and IsFullscreen false.
  return query == WindowQuery::IsMaximizable;
}

Status FakeRuntime::do_with_native_view(WindowId id, const std::function<void(NativeView)>& body) {
  loop_call("do_with_native_view");
  std::unique_lock lock(mutex_);
  auto status = attempt(id, "with_native_view", "with_native_view");
  // Unlocked before the body so it may call into the fake; the body runs only when the attempt
  // succeeded.
  lock.unlock();
  if (!status) return status;
  body(NativeView{this, id, nullptr});
  return {};
}

Status FakeRuntime::do_set_view_muted(WindowId id, bool muted) {
  loop_call("do_set_view_muted");
  std::lock_guard lock(mutex_);
  // Kind "muted" fails both settings; "muted(true)" fails only muting.
  return attempt(id, "muted", muted ? "muted(true)" : "muted(false)");
}

Status FakeRuntime::do_add_window_listener(WindowId id, WindowListener listener) {
  loop_call("do_add_window_listener");
  std::lock_guard lock(mutex_);
  auto status = attempt(id, "listen", "listen");
  if (!status) return status;
  // Ids are never reused, so at most one window receives the listener.
  for (auto& w : windows_) {
    if (w.id == id) w.listeners.push_back(std::move(listener));
  }
  return {};
}

Result<WindowInfo> FakeRuntime::do_create_window(const WindowDefinition& definition) {
  loop_call("do_create_window");
  std::lock_guard lock(mutex_);
  if (by_label(definition.label) != nullptr) {
    // Duplicate labels are refused with a logged failure instead of the exception add_window
    // throws.
    record("create_window " + definition.label + " failed");
    return make_error("a window with the label `" + definition.label + "` already exists");
  }
  record("create_window " + definition.label);
  windows_.push_back(Window{next_id_, definition.label, {}});
  return WindowInfo{next_id_++, definition.label};
}

void FakeRuntime::do_exit(int code) {
  loop_call("do_exit");
  std::lock_guard lock(mutex_);
  // Set on every call, queued or direct, and also added to carried_ either way; the last code
  // wins.
  exit_code_ = code;
  carried_.push_back("exit " + std::to_string(code));
}

void FakeRuntime::do_cleanup() {
  loop_call("do_cleanup");
  std::lock_guard lock(mutex_);
  record("cleanup");
}

std::function<bool(const MessageBox&)> FakeRuntime::record_dialog(const MessageBox& box) {
  std::lock_guard lock(mutex_);
  dialogs_.push_back(box);
  // The stored copy is reset to a null handle.
  dialogs_.back().app = ClientHandle(nullptr);  // a handle kept here would keep this runtime alive
  record("dialog: " + box.title + "|" + box.message + "|" + describe_buttons(box.buttons));
  // A copy of the answer is returned so the caller can run it after the lock is gone; changing
  // answer_dialogs later does not affect a box already shown.
  return dialog_answer_;
}

bool FakeRuntime::do_run_message_box(const MessageBox& box) {
  loop_call("do_run_message_box");
  auto answer = record_dialog(box);
  // With no answer set, every box answers false.
  return answer ? answer(box) : false;
}

std::shared_future<bool> FakeRuntime::do_open_message_box(const MessageBox& box) {
  loop_call("do_open_message_box");
  // The box is open; the user's answer comes on the thread that waits for it.
  return std::async(std::launch::deferred,
                    [answer = record_dialog(box), box] { return answer ? answer(box) : false; })
      .share();
}

Result<MenuEntry> FakeRuntime::do_new_menu_entry(MenuEntry entry) {
  loop_call("do_new_menu_entry");
  std::lock_guard lock(mutex_);
  // Counts failed creations too: with fail_menu_entry(2) the first entry succeeds, the second is
  // logged "menu: new <id> failed", and the third succeeds again.
  ++menu_entries_made_;
  std::string line = std::string("menu: new ") + (entry.checkable ? "check " : "") + entry.id;
  if (menu_entries_made_ == failing_menu_entry_) {
    record(line + " failed");
    return make_error("menu entry " + entry.id + " could not be made");
  }
  record(line);
  return entry;
}

Result<TrayMenu> FakeRuntime::do_new_tray_menu(std::vector<MenuEntry> entries) {
  loop_call("do_new_tray_menu");
  std::lock_guard lock(mutex_);
  std::string line = "menu: tray ";
  // Ids are joined by commas, e.g. entries a, b, c give "menu: tray a,b,c"; no entries give "menu:
  // tray ".
  for (std::size_t i = 0; i < entries.size(); ++i) line += (i ? "," : "") + entries[i].id;
  if (fail_tray_menu_) {
    record(line + " failed");
    return make_error("tray menu could not be made");
  }
  record(line);
  return TrayMenu{std::move(entries)};
}

Result<TrayRef> FakeRuntime::do_build_tray(TraySpec spec) {
  loop_call("do_build_tray");
  std::unique_lock lock(mutex_);
  if (fail_tray_build_) {
    record("tray: build failed");
    return make_error("no notification area");
  }
  record("tray: build");
  std::string id = spec.id;
  // A later build replaces the earlier tray, its menu and its handlers.
  tray_ = std::move(spec);
  lock.unlock();
  return TrayRef{handle(), id};
}

Status FakeRuntime::do_register_key_combos(std::vector<KeyCombo> combos, KeyComboHandler handler) {
  loop_call("do_register_key_combos");
  std::lock_guard lock(mutex_);
  std::string line = "shortcuts: register ";
  for (std::size_t i = 0; i < combos.size(); ++i) line += (i ? "," : "") + std::to_string(combos[i].id);
  // On failure the earlier combos and handler stay registered; on success both are replaced.
  if (fail_keys_) {
    record(line + " failed");
    return make_error("key combination already registered by another program");
  }
  record(line);
  combos_ = std::move(combos);
  key_handler_ = std::move(handler);
  return {};
}

// Not a loop call, so any thread may open a URL; the line is logged whether or not the launch is
// held.
Status FakeRuntime::open_in_browser(const std::string& url, std::function<void()> ended) {
  {
    std::lock_guard lock(mutex_);
    record("open_in_browser " + url);
    if (hold_launches_) {
      // Stored even when `ended` is empty, so end_held_launches counts it.
      held_launches_.push_back(std::move(ended));
      return {};
    }
  }
  // As on the desktop: the launch has ended by the time the loop comes round.
  if (ended) post_to_loop(std::move(ended));
  return {};
}

void FakeRuntime::hold_launches(bool hold) {
  std::lock_guard lock(mutex_);
  hold_launches_ = hold;
}

std::size_t FakeRuntime::end_held_launches() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    // Swapped out under the lock: launches held while these callbacks run go to a fresh list and
    // wait for the next call. The callbacks run on the caller's thread, not through the queue.
    held.swap(held_launches_);
  }
  for (auto& ended : held) {
    if (ended) ended();
  }
  return held.size();
}

Status FakeRuntime::launch_process(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  std::string line = "launch " + program;
  for (const auto& arg : args) line += " " + arg;
  // The stored result's truth value chooses between the plain line and the " failed" line; the
  // same result is returned.
  record(launch_result_ ? line : line + " failed");
  return launch_result_;
}

std::string FakeRuntime::executable_path() const {
  std::lock_guard lock(mutex_);
  return executable_path_;
}

std::vector<std::string> FakeRuntime::start_arguments() const {
  std::lock_guard lock(mutex_);
  return start_arguments_;
}

// ---- Helpers (lock held).

const FakeRuntime::Window* FakeRuntime::by_id(WindowId id) const {
  for (const auto& w : windows_) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

const FakeRuntime::Window* FakeRuntime::by_label(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

void FakeRuntime::record(std::string line) {
  log_.push_back(std::move(line));
  // Every line wakes waiters so wait_for_log can recount.
  changed_.notify_all();
}

std::string FakeRuntime::script_line(const std::string& script) const {
  auto named = script_names_.find(script);
  // Names match only the exact full text; an unnamed "a();\nb();" is logged as "eval a();".
  return "eval " + (named != script_names_.end() ? named->second : first_line(script));
}

bool FakeRuntime::loop_call(const char* what) {
  assert_loop_thread(what);
  // Clears the flag as it reads it, so only the first loop call inside a queued closure counts as
  // queued; later calls in the same closure count as direct.
  return std::exchange(from_queue_, false);
}

void FakeRuntime::tell_listeners(WindowId id, const WindowEventInfo& event) {
  std::unique_lock lock(mutex_);
  const Window* w = by_id(id);
  if (w == nullptr) return;
  // Copied so listeners can add listeners or close windows during delivery; a listener added now
  // does not hear this event, and an unknown id is ignored.
  auto listeners = w->listeners;
  lock.unlock();
  for (auto& listener : listeners) listener(event);
}

Status FakeRuntime::attempt(WindowId id, const std::string& kind, const std::string& what) {
  const Window* w = by_id(id);
  if (w == nullptr) {
    // The id is logged because there is no label, e.g. "window 7: Hide failed".
    record("window " + std::to_string(id) + ": " + what + " failed");
    return make_error("window not found");
  }
  // Either the kind or the exact description may match: fail("main", "SetFullscreen") fails both
  // SetFullscreen(true) and SetFullscreen(false).
  if (failures_.contains({w->label, kind}) || failures_.contains({w->label, what})) {
    record(w->label + ": " + what + " failed");
    return make_error(kind + " failed on " + w->label);
  }
  record(w->label + ": " + what);
  return {};
}

}  // namespace webshell::fake
