// A small program on the GTK backend for its tests: a hand-made application
// context, hooks that print what happens as JSON lines on standard output,
// and commands read as JSON lines from standard input.
//
//   runtime_probe '<options JSON>'
//
// Options: "windows" (window definitions), "setup_error" (text the start-up
// hook fails with), "no_index" (the file table lacks /index.html), "icon"
// (a default window icon), "started_title" (the page-load hook sets this
// title on `Started` and reports the title it reads back).
// A command: {"id": n, "cmd": "...", "thread": "worker" | "loop" | "spawn", ...};
// its answer: {"id": n, "ok": true, "value": ...} or {"id": n, "ok": false, "error": "..."}.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "webshell/app.hpp"
#include "webshell/context.hpp"
#include "webshell/dialog.hpp"
#include "webshell/runtime.hpp"

// After the shell's headers: Xlib defines Status and None as macros.
#include <gdk/gdkx.h>
#undef Status
#undef None

using nlohmann::json;
using namespace webshell;

namespace {

// Serialises whole lines: the setup and page-load hooks, the reader thread, idle callbacks on the
// GTK loop and spawned threads all call emit, so without this lock two JSON lines could interleave
// on standard output.
std::mutex out_mutex;
// Writes one JSON object per line and flushes at once, so a test reading the pipe sees each event
// when it happens rather than when the stream buffer fills.
void emit(const json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump() << '\n' << std::flush;
}

// In-memory file table keyed by absolute path; each get_file call copies the stored text into a
// fresh byte vector, and an unknown key yields nullopt.
class ProbeFiles : public EmbeddedFileTable {
 public:
  // With with_index false the table has no /index.html, which is how the no_index option removes
  // the start page.
  explicit ProbeFiles(bool with_index) {
    if (with_index)
      files_["/index.html"] =
          "<!doctype html><html><head><meta charset=\"utf-8\"><title>Probe index</title>"
          "<link rel=\"stylesheet\" href=\"styles.css\"></head><body><main>index</main></body></html>";
    files_["/styles.css"] = "main { color: #123456; }\n";
    files_["/other.html"] = "<!doctype html><title>Other</title><p>other</p>";
    // frame.html embeds other.html in an iframe, so loading it gives a page with a nested local
    // document.
    files_["/frame.html"] = "<!doctype html><title>Frame</title><iframe src=\"other.html\"></iframe>";
  }
  // Nothing to prepare: every file is already in the map once the constructor returns.
  void prepare() override {}
  std::optional<std::vector<std::uint8_t>> get_file(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> list_files() const override {
    return {};
  }
  // No script hashes are reported for any path.
  std::vector<SourceHash> script_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

// A 32 x 32 picture: red top-left pixel, the rest opaque blue.
std::array<std::uint8_t, 32 * 32 * 4> icon_pixels = [] {
  std::array<std::uint8_t, 32 * 32 * 4> p{};
  // Four bytes per pixel in R, G, B, A order; stepping by 4 visits each of the 1024 pixels and
  // writes (0, 0, 255, 255).
  for (std::size_t i = 0; i < p.size(); i += 4) p[i] = 0, p[i + 1] = 0, p[i + 2] = 255, p[i + 3] = 255;
  // Bytes 0 and 2 are the first pixel's red and blue, so that pixel changes from (0, 0, 255, 255)
  // to (255, 0, 0, 255).
  p[0] = 255, p[2] = 0;
  return p;
}();

// Installed as the page API script; it records whether window.__WEBSHELL_TRANSPORT__ already
// exists when it runs, storing 'after-transport' or 'no-transport' in window.__probeApi for a
// later js command to read.
constexpr std::string_view API_PROBE_SCRIPT =
    "window.__probeApi = window.__WEBSHELL_TRANSPORT__ ? 'after-transport' : 'no-transport';\n";

// Records the page state seen by scripts evaluated at `Started`.
constexpr std::string_view STARTED_SCRIPT =
    "window.__probe = { startedState: document.readyState, dcl: false };\n"
    "document.addEventListener('DOMContentLoaded', () => { window.__probe.dcl = true; });\n";

// Starts from a default WindowDefinition and overrides only the keys present in j, so every absent
// key keeps the definition's own default.
WindowDefinition definition_from(const json& j) {
  WindowDefinition d;
  d.label = j.value("label", d.label);
  if (j.contains("url")) {
    d.url.kind = WindowUrl::Kind::External;
    // A "url" key makes the window External even when the text does not parse; the url field then
    // keeps its default value.
    if (auto parsed = url::parse_url(j["url"].get<std::string>())) d.url.url = std::move(parsed).value();
  } else {
    d.url.app_path = j.value("app_path", d.url.app_path);
  }
  d.title = j.value("title", d.title);
  d.width = j.value("width", d.width);
  d.height = j.value("height", d.height);
  d.center = j.value("center", d.center);
  // Any theme value other than the string "dark" selects Light.
  if (j.contains("theme")) d.theme = j["theme"] == "dark" ? Theme::Dark : Theme::Light;
  d.resizable = j.value("resizable", d.resizable);
  d.maximizable = j.value("maximizable", d.maximizable);
  d.visible = j.value("visible", d.visible);
  d.decorations = j.value("decorations", d.decorations);
  d.focus = j.value("focus", d.focus);
  if (j.contains("parent")) d.parent = j["parent"].get<std::string>();
  return d;
}

json window_info(const WindowInfo& w) { return json{{"id", w.id}, {"label", w.label}}; }

// Maps the op name to a WindowOp. "flag" defaults to false for the three boolean ops and "text" to
// empty for SetTitle; an unknown name throws, and answer turns that into an ok:false reply.
WindowOp op_from(const json& j) {
  std::string name = j.at("op");
  bool flag = j.value("flag", false);
  if (name == "Show") return WindowOp::show();
  if (name == "Hide") return WindowOp::hide();
  if (name == "Unminimize") return WindowOp::unminimize();
  if (name == "SetFocus") return WindowOp::set_focus();
  if (name == "Close") return WindowOp::close();
  if (name == "Maximize") return WindowOp::maximize();
  if (name == "SetFullscreen") return WindowOp::set_fullscreen(flag);
  if (name == "SetMaximizable") return WindowOp::set_maximizable(flag);
  if (name == "SetResizable") return WindowOp::set_resizable(flag);
  if (name == "SetTitle") return WindowOp::set_title(j.value("text", ""));
  throw std::runtime_error("unknown op " + name);
}

// Filled by the setup hook before the reader thread is started, so every command handler can use
// it.
std::shared_ptr<Runtime> app;
json options;
std::mutex veto_mutex;
// Labels whose close requests are refused; the veto command writes it from command threads and the
// window listener reads it, hence veto_mutex.
std::set<std::string> vetoed;

json fail(const std::string& message) { return json{{"ok", false}, {"error", message}}; }
json ok(json value = nullptr) { return json{{"ok", true}, {"value", std::move(value)}}; }
// A successful Status becomes {"ok": true, "value": null}, a failed one carries its error message.
json from_status(const Status& s) { return s ? ok() : fail(s.error().message); }

// Reports close requests and destruction for one window. The label is copied into the closure so
// the listener keeps its own string, independent of the window argument.
void listen(const WindowRef& window) {
  std::string label = window.label;
  auto status = add_window_listener(window, [label](const WindowEventInfo& event) {
    if (event.kind == WindowEventInfo::Kind::CloseRequested) {
      bool veto;
      {
        std::lock_guard lock(veto_mutex);
        // The set is read at the moment of the request, so a veto command answered before the
        // close takes effect for it.
        veto = vetoed.count(label) > 0;
      }
      // The close is vetoed before the event line is emitted, so the line's "vetoed" flag matches
      // what was done.
      if (veto) veto_close(*event.close_request);
      emit({{"event", "close_requested"}, {"label", label}, {"vetoed", veto}});
    } else if (event.kind == WindowEventInfo::Kind::Destroyed) {
      emit({{"event", "destroyed"}, {"label", label}});
    }
  });
  // A failed registration is only reported as an event; the caller carries on either way.
  if (!status) emit({{"event", "listen_failed"}, {"error", status.error().message}});
}

// Has to run on the GTK loop, where read_commands posts it. Its answer is emitted later from the
// done callback, not when this function returns.
void js_on_loop(int id, WindowId window, std::string body) {
  // Runs an async function body in the page and reports its JSON value.
  auto done = [](GObject* source, GAsyncResult* result, gpointer data) {
    // The command id travels through the callback's user data as a pointer-sized integer.
    int id = GPOINTER_TO_INT(data);
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // No value means the call failed; the GError text is used when there is one, otherwise "no
    // value".
    if (!value) {
      json line = fail(error ? error->message : "no value");
      line["id"] = id;
      emit(line);
      g_clear_error(&error);
      return;
    }
    char* text = jsc_value_to_json(value, 0);
    // A null text becomes JSON null; parse runs with exceptions off, so text that does not parse
    // yields a discarded value rather than throwing inside a GLib callback.
    json line = ok(text ? json::parse(text, nullptr, false) : json(nullptr));
    line["id"] = id;
    g_free(text);
    g_object_unref(value);
    emit(line);
  };
  auto status = app->with_native_view(window, [&](NativeView view) {
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view.handle), body.c_str(), -1, nullptr,
                                                   nullptr, nullptr, nullptr, done, GINT_TO_POINTER(id));
  });
  // If the view cannot be reached, no JavaScript call is started and the failure is answered at
  // once under the same id.
  if (!status) {
    json line = fail(status.error().message);
    line["id"] = id;
    emit(line);
  }
}

// Runs one command and returns its reply without the id, which answer adds. Missing fields, wrong
// JSON types, unknown names and need_window all throw out to answer.
json run(const json& cmd) {
  std::string name = cmd.at("cmd");
  ClientHandle handle(app);
  std::optional<WindowRef> window;
  if (cmd.contains("window_id"))  // a window by id, also one that has gone
    window = WindowRef{handle, cmd["window_id"].get<WindowId>(), cmd.value("label", std::string())};
  else if (cmd.contains("label"))
    window = find_window(handle, cmd["label"].get<std::string>());
  // Throws only when a command actually needs a window, so create, list, find and the others work
  // without one.
  auto need_window = [&] {
    if (!window) throw std::runtime_error("no window " + cmd.value("label", std::string()));
    return *window;
  };
  // Items run one after another through run on the same thread; an item that throws aborts the
  // batch, so the later items never run and answer sends one failure.
  if (name == "batch") {
    json results = json::array();
    for (const auto& item : cmd["items"]) results.push_back(run(item));
    return ok(results);
  }
  if (name == "op") return from_status(send_window_op(need_window(), op_from(cmd)));
  if (name == "query") {
    // Any query other than "IsFullscreen" is treated as IsMaximizable.
    auto q = cmd["query"] == "IsFullscreen" ? WindowQuery::IsFullscreen : WindowQuery::IsMaximizable;
    auto r = query_window(need_window(), q);
    return r ? ok(*r) : fail(r.error().message);
  }
  if (name == "prop") {
    auto r = app->window_property(need_window().id, cmd["name"].get<std::string>());
    return r ? ok(*r) : fail(r.error().message);
  }
  if (name == "eval") return from_status(eval_script(need_window(), cmd["script"].get<std::string>()));
  if (name == "create") {
    // A created window gets the same listener as the start-up windows, so its close and destroy
    // events are reported too.
    auto r = app->create_window(definition_from(cmd["window"]));
    if (!r) return fail(r.error().message);
    listen(WindowRef{handle, r->id, r->label});
    return ok(window_info(*r));
  }
  if (name == "list") {
    json labels = json::array();
    for (auto& w : list_windows(handle)) labels.push_back(w.label);
    return ok(labels);
  }
  if (name == "find") {
    auto found = find_window(handle, cmd["label"].get<std::string>());
    return ok(found ? json{{"id", found->id}, {"label", found->label}} : json(nullptr));
  }
  if (name == "exit") {
    exit_app(handle, cmd.value("code", 0));
    return ok();
  }
  // "on" defaults to true; inserting a label twice or erasing one that is absent changes nothing.
  if (name == "veto") {
    std::lock_guard lock(veto_mutex);
    if (cmd.value("on", true))
      vetoed.insert(cmd["label"].get<std::string>());
    else
      vetoed.erase(cmd["label"].get<std::string>());
    return ok();
  }
  // Defaults to a single OK button, and ok_label switches to labelled OK and Cancel. show_blocking
  // blocks the calling thread, so on the default worker thread no further command is read until
  // the box closes.
  if (name == "msgbox") {
    MessageBox box{handle, cmd.value("title", std::string("probe")), cmd.value("message", std::string()),
                   MessageKind::Info, MessageButtons::ok()};
    if (cmd.contains("ok_label"))
      box.buttons =
          MessageButtons::ok_cancel_labeled(cmd["ok_label"], cmd.value("cancel_label", std::string()));
    return ok(show_blocking(box));
  }
  if (name == "open_url") return from_status(open_in_browser(handle, cmd["url"].get<std::string>()));
  if (name == "launch")
    return from_status(app->launch_process(cmd["program"], cmd.value("args", std::vector<std::string>{})));
  if (name == "mute") {
    bool muted = false;
    // The reply carries the muted state read back from WebKit after the request, not the request
    // itself.
    auto s = with_native_view(need_window(), [&](NativeView view) {
      auto status = set_native_view_muted(view, cmd.value("on", true));
      (void)status;
      muted = webkit_web_view_get_is_muted(WEBKIT_WEB_VIEW(view.handle));
    });
    return s ? ok(muted) : fail(s.error().message);
  }
  if (name == "xid") {
    unsigned long xid = 0;
    auto s = with_native_view(need_window(), [&](NativeView view) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view.handle));
      // The reply is 0 when the toplevel has no GdkWindow yet, for example before it is realized.
      if (GdkWindow* w = gtk_widget_get_window(top)) xid = gdk_x11_window_get_xid(w);
    });
    return s ? ok(xid) : fail(s.error().message);
  }
  // The reply only says whether the view was reached; the load itself is asynchronous and shows up
  // later as load events.
  if (name == "navigate" || name == "back") {
    std::string url = cmd.value("url", std::string());
    auto s = with_native_view(need_window(), [&](NativeView view) {
      if (name == "back")
        webkit_web_view_go_back(WEBKIT_WEB_VIEW(view.handle));
      else
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.handle), url.c_str());
    });
    return from_status(s);
  }
  throw std::runtime_error("unknown command " + name);
}

// Every command handled here gets exactly one reply line, success or failure, with the command's
// id or 0 when it has none.
void answer(const json& cmd) {
  json line;
  try {
    line = run(cmd);
  } catch (const std::exception& e) {
    line = fail(e.what());
  }
  line["id"] = cmd.value("id", 0);
  emit(line);
}

// Reads standard input with read(2), not through stdio: a thread blocked in
// a stdio read holds the stream's lock, and exit_process flushes every
// stream, which would then wait for ever.
bool read_line(std::string& line) {
  // Bytes after the last newline stay in pending between calls, since one read may return part of
  // a line or several lines.
  static std::string pending;
  for (;;) {
    auto end = pending.find('\n');
    if (end != std::string::npos) {
      line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return true;
    }
    char buffer[4096];
    ssize_t n = ::read(0, buffer, sizeof buffer);
    // End of input or a read error ends reading; a last line without a newline is dropped.
    if (n <= 0) return false;
    pending.append(buffer, std::size_t(n));
  }
}

void read_commands() {
  std::string text;
  while (read_line(text)) {
    // Lines that are not valid JSON are skipped without any reply.
    json cmd = json::parse(text, nullptr, false);
    if (cmd.is_discarded()) continue;
    std::string thread = cmd.value("thread", std::string("worker"));
    // A js command ignores "thread" and is always posted to the GTK loop; only the window's id,
    // found here by label (default "main"), is passed along.
    if (cmd.value("cmd", std::string()) == "js") {
      auto window = find_window(ClientHandle(app), cmd.value("label", std::string("main")));
      if (!window) {
        json line = fail("no window");
        line["id"] = cmd.value("id", 0);
        emit(line);
        continue;
      }
      // The job is freed by the idle callback itself, which runs once, so no destroy notify is
      // given.
      auto* job = new std::tuple<int, WindowId, std::string>(cmd.value("id", 0), window->id, cmd["body"]);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            auto* job = static_cast<std::tuple<int, WindowId, std::string>*>(data);
            js_on_loop(std::get<0>(*job), std::get<1>(*job), std::get<2>(*job));
            delete job;
            return G_SOURCE_REMOVE;
          },
          job, nullptr);
    } else if (thread == "loop") {
      // Here the copy is freed by the destroy notify once the callback returns G_SOURCE_REMOVE.
      auto* boxed = new json(cmd);
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            answer(*static_cast<json*>(data));
            return G_SOURCE_REMOVE;
          },
          boxed, [](gpointer data) { delete static_cast<json*>(data); });
    } else if (thread == "spawn") {
      // cmd is copied into the detached thread, so replies to spawned commands may come in any
      // order relative to later commands.
      std::thread([cmd] { answer(cmd); }).detach();
    } else {
      // The default worker path runs on this reader thread, so the next line is read only after
      // this command is answered.
      answer(cmd);
    }
  }
}

}  // namespace

// Whatever run_shell returns is printed to standard error and the process exits with 101.
int main(int argc, char** argv) {
  // Without an argument the options are an empty object; malformed JSON throws here, because parse
  // is called with exceptions on.
  options = json::parse(argc > 1 ? argv[1] : "{}");
  AppContext context;
  context.config.product_name = "probe";
  context.config.identifier = "org.example.probe";
  for (const auto& w : options.value("windows", json::array()))
    context.config.windows.push_back(definition_from(w));
  context.files = std::make_unique<ProbeFiles>(!options.value("no_index", false));
  if (options.value("icon", false)) context.default_window_icon = IconImage{32, 32, icon_pixels};
  context.page_api_scripts = std::vector<std::string_view>{API_PROBE_SCRIPT};
  context.package.name = "probe";

  ShellBuilder builder = new_shell_builder();
  add_plugin(builder, single_instance_plugin({}));
  add_plugin(builder, dialog_plugin());
  // Stores the runtime, attaches listeners to the configured windows and reports their labels and
  // whether the hook runs on the loop thread. The reader thread starts only after setup succeeds,
  // so with setup_error no command is ever read.
  set_setup_hook(builder, [](const ClientHandle& handle) -> Status {
    app = handle.shared_runtime();
    json labels = json::array();
    for (auto& w : list_windows(handle)) {
      labels.push_back(w.label);
      listen(w);
    }
    emit({{"event", "setup"}, {"windows", labels}, {"loop_thread", handle.runtime().on_loop_thread()}});
    if (options.contains("setup_error")) return make_error(options["setup_error"].get<std::string>());
    std::thread(read_commands).detach();
    return {};
  });
  // Emits one line for each load phase. On Started it evaluates STARTED_SCRIPT, and with
  // started_title it sets the title and reads it back inside the same hook, putting the read value
  // in this phase's line.
  set_page_load_hook(builder, [](const ViewRef& view, const PageLoadInfo& info) {
    bool started = info.phase == LoadPhase::Started;
    json line{{"event", "load"},
              {"label", view.label},
              {"phase", started ? "started" : "finished"},
              {"url", info.url.href()}};
    if (started) {
      auto status = eval_script(view, std::string(STARTED_SCRIPT));
      (void)status;
      if (options.contains("started_title")) {
        auto window = window_of_view(view);
        auto set = send_window_op(window, WindowOp::set_title(options["started_title"]));
        (void)set;
        auto title = view.app.runtime().window_property(view.id, "title");
        line["title_read_back"] = title ? *title : json(nullptr);
      }
    }
    emit(line);
  });
  ShellError error = run_shell(std::move(builder), std::move(context));
  std::cerr << "run_shell: " << error.message << std::endl;
  return 101;
}
