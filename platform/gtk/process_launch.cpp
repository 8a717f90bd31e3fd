// Starting other programs: the desktop's URL opener and the updater's installer.
#include <glib.h>
#include <unistd.h>

#include "gtk_runtime.hpp"
#include "single_instance.hpp"
#include "webshell/process.hpp"

namespace webshell::gtk {

namespace {

// Starts argv[0] (looked up in PATH when it holds no "/") with the given
// items, without a shell and without waiting; GLib reaps the child.
Status spawn_detached(const std::vector<std::string>& argv) {
  std::vector<char*> items;
  items.reserve(argv.size() + 1);
  for (const auto& item : argv) items.push_back(const_cast<char*>(item.c_str()));
  items.push_back(nullptr);
  GError* error = nullptr;
  gboolean started =
      g_spawn_async(nullptr, items.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &error);
  if (!started) {
    std::string message = error ? error->message : "cannot start " + argv[0];
    g_clear_error(&error);
    return make_error(message);
  }
  return {};
}

}  // namespace

// Off the loop thread: pages may ask for many openers, and a fork of the
// client on the loop thread held up every window.
Status GtkRuntime::open_in_browser(const std::string& url, std::function<void()> ended) {
  // The opener reads an item that begins with "-" as an option.
  if (url.empty() || url.front() == '-') return make_error("not an address: " + url);
  std::call_once(launcher_once_, [this] { launcher_ = std::make_unique<Launcher>(); });
  launcher_->start({"xdg-open", url}, std::move(ended));
  return {};
}

Status GtkRuntime::launch_process(const std::string& program, const std::vector<std::string>& args) {
  // Not through GLib: an installer that this system cannot execute (a
  // Windows program) must fail to start rather than be run by /bin/sh.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return start_program(argv);
}

std::string GtkRuntime::executable_path() const {
  std::string buffer(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return {};
  buffer.resize(std::size_t(n));
  return buffer;
}

std::vector<std::string> GtkRuntime::start_arguments() const {
  auto items = own_command_line();
  if (!items.empty()) items.erase(items.begin());  // the program itself
  return items;
}

}  // namespace webshell::gtk
