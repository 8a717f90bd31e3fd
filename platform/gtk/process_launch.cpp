// Starting other programs: the desktop's URL opener and the updater's installer.
#include <unistd.h>

#include "gtk_runtime.hpp"
#include "single_instance.hpp"
#include "webshell/process.hpp"

namespace webshell::gtk {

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
