// The application's build and its event loop.
#include <glib-unix.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "downloads.hpp"
#include "gtk_runtime.hpp"
#include "local_origin.hpp"
#include "loop_post.hpp"
#include "tls_trust.hpp"
#include "webshell/fatal.hpp"
#include "webshell/guard.hpp"
#include "webshell/service_scripts.hpp"

namespace webshell {

namespace gtk {

namespace {
GtkRuntime* the_runtime = nullptr;

gboolean on_quit_signal(gpointer data) {
  // The system asks the program to end (SIGTERM, SIGINT): exit code 0 after
  // the shell's clean-up.
  guarded("quit signal", [&] { static_cast<GtkRuntime*>(data)->exit(0); });
  return G_SOURCE_CONTINUE;
}

// Why the toolkit could not start, in one line: the X display it tried (or
// that none is set) and what the program needs instead.
std::string no_x11_display_message() {
  const char* display = g_getenv("DISPLAY");
  std::string tried = display != nullptr && *display != '\0'
                          ? std::string("the X11 display \"") + display + "\" cannot be opened"
                          : std::string("no X11 display is set (DISPLAY is empty)");
  return tried + "; this program needs an X11 display or XWayland";
}
}  // namespace

GtkRuntime* current_runtime() { return the_runtime; }

void GtkRuntime::start() {
  the_runtime = this;
  // Pages follow the toolkit's dark preference (prefers-color-scheme). Set
  // before the first widget is styled, the theme is read once, not twice.
  for (const auto& definition : context_.config.windows)
    if (definition.create && definition.theme == Theme::Dark) prefer_dark_theme();
  web_context_ = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  register_local_origin(web_context_, context_.files.get(), &context_.config.security.headers);
  trust_test_certificate(web_context_);
  watch_downloads(web_context_);
  if (context_.files) context_.files->prepare();
  bridge_ = std::make_unique<bridge::CommandBridge>(shared_from_this(), dispatcher_);
}

Status GtkRuntime::create_configured_windows() {
  for (const auto& definition : context_.config.windows) {
    if (!definition.create) continue;
    auto created = do_create_window(definition);
    if (!created)
      return make_error("failed to create the window `" + definition.label + "`: " + created.error().message);
  }
  return {};
}

}  // namespace gtk

ShellError run_shell(ShellBuilder builder, AppContext context) {
  // The single-instance service starts before anything else, the display
  // included: a later launch hands over and ends here with exit code 0. Its
  // callback reaches the runtime, which exists once the loop runs.
  auto runtime_slot = std::make_shared<std::weak_ptr<gtk::GtkRuntime>>();
  std::unique_ptr<gtk::SingleInstance> single_instance;
  for (const auto& plugin : builder.plugins) {
    if (plugin.name != "single-instance") continue;
    auto guard =
        gtk::SingleInstance::start({.identifier = context.config.identifier,
                                    .on_hand_over =
                                        [runtime_slot, callback = plugin.on_second_instance](
                                            std::vector<std::string> args, std::string cwd) {
                                          auto runtime = runtime_slot->lock();
                                          if (runtime && callback)
                                            callback(ClientHandle(runtime), std::move(args), std::move(cwd));
                                        },
                                    // A later launch holds nothing of its own yet.
                                    .cleanup = [] {}});
    if (!guard) return make_error("the single-instance service failed to start: " + guard.error().message);
    single_instance = std::move(guard.value());
  }

  // The global keys, the tray and the window placement speak X11, so the
  // toolkit is held to its X11 backend: in a Wayland session (WAYLAND_DISPLAY
  // set) it would otherwise pick Wayland and every X11 call would fail. There
  // the program runs through XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return make_error(gtk::no_x11_display_message());
  gtk::mark_loop_thread();
  auto runtime = std::make_shared<gtk::GtkRuntime>(std::move(context), std::move(builder.page_load),
                                                   std::move(builder.dispatcher));
  *runtime_slot = runtime;
  if (single_instance) runtime->keep_single_instance(std::move(single_instance));
  std::string program = std::filesystem::path(runtime->executable_path()).filename().string();
  if (!program.empty()) g_set_prgname(program.c_str());

  // The link-click scripts of the registered "shell" and "opener" services.
  const auto link_scripts = service_link_scripts();
  std::vector<std::string_view> scripts;
  for (const char* service : {"shell", "opener"}) {
    const bool registered = std::any_of(builder.plugins.begin(), builder.plugins.end(),
                                        [&](const PluginEntry& p) { return p.name == service; });
    const std::size_t index = std::string_view(service) == "shell" ? 0 : 1;
    if (registered && index < link_scripts.size()) scripts.push_back(link_scripts[index]);
  }
  runtime->set_service_scripts(std::move(scripts));
  runtime->start();

  g_unix_signal_add(SIGTERM, gtk::on_quit_signal, runtime.get());
  g_unix_signal_add(SIGINT, gtk::on_quit_signal, runtime.get());

  // At the loop's start: the configured windows, then the start-up hook once.
  gtk::post_to_loop([runtime, setup = std::move(builder.setup)] {
    auto created = runtime->create_configured_windows();
    if (!created) fatal(created.error().message);
    if (setup) {
      Status status;
      try {
        status = setup(ClientHandle(runtime));
      } catch (...) {
        status = make_error(exception_text(std::current_exception()));
      }
      if (!status) fatal("the start-up hook failed: " + status.error().message);
    }
  });
  gtk_main();
  // The loop ends only through exit(), which ends the process; should it
  // return anyway, that is a failure of the build.
  return make_error("the event loop ended unexpectedly");
}

}  // namespace webshell
