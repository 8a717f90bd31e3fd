/*
 * Assembles the shell: registers six plugins and three hooks on a builder, builds the application
 * context on a thread of its own, then hands builder and context to run_shell. Whatever run_shell
 * returns is treated as fatal. on_second_instance and dispatch_command are the callbacks handed to
 * the builder; the first restores the window labelled "main", the second answers only the "greet"
 * command.
 */
#include "lib.hpp"

#include <optional>
#include <utility>

#include "context.hpp"  // context::build_app_context
#include "page_load.hpp"
#include "setup.hpp"
#include "webshell/bridge/command_args.hpp"
#include "webshell/context.hpp"
#include "webshell/fatal.hpp"

namespace client {

namespace {
// Linux shows at most 15 bytes of a thread name.
constexpr const char* kContextThreadName = "app-context";
// 8 MiB, the size the fatal message below names when the thread cannot be made.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;
}  // namespace

void run() {
  auto builder = webshell::new_shell_builder();
  // The single-instance plugin receives on_second_instance as its callback.
  webshell::add_plugin(builder, webshell::single_instance_plugin(on_second_instance));
  webshell::add_plugin(builder, webshell::shell_plugin());
  webshell::add_plugin(builder, webshell::updater_plugin());
  webshell::add_plugin(builder, webshell::shortcut_plugin());
  webshell::add_plugin(builder, webshell::dialog_plugin());
  webshell::add_plugin(builder, webshell::opener_plugin());
  webshell::set_setup_hook(builder, setup_app);
  webshell::set_page_load_hook(builder, handle_page_load);
  webshell::set_command_dispatcher(builder, dispatch_command);

  // The context holds large compiled-in tables; it is built on a thread with
  // a generous stack rather than on the main thread.
  std::optional<webshell::AppContext> app_context;
  // app_context is captured by reference and read only after join_thread returns, so the thread's
  // write comes before the read.
  auto thread = webshell::spawn_thread_with(kContextThreadName, kContextThreadStack, [&app_context] {
    app_context.emplace(::context::build_app_context());
  });
  if (!thread) webshell::fatal("unable to create thread with 8MiB stack: " + thread.error().message);
  // A failed join and a thread that finished without emplacing the context both end with exit code
  // 101 rather than through fatal.
  if (!webshell::join_thread(std::move(thread.value())).ok() || !app_context) {
    webshell::write_stderr("the generated application context failed during its creation");
    webshell::exit_process(101);
  }

  // The error returned by run_shell is passed on to fatal with its message.
  auto error = webshell::run_shell(std::move(builder), std::move(*app_context));
  webshell::fatal("error while running application: " + error.message);
}

void on_second_instance(const webshell::ClientHandle& handle, std::vector<std::string> /*args*/,
                        std::string /*cwd*/) {
  auto main = webshell::find_window(handle, "main");
  if (!main) return;
  // Each step runs only if the previous one was sent, in the order show, unminimize, focus.
  if (!webshell::send_window_op(*main, webshell::WindowOp::show())) return;
  if (!webshell::send_window_op(*main, webshell::WindowOp::unminimize())) return;
  (void)webshell::send_window_op(*main, webshell::WindowOp::set_focus());
}

bool dispatch_command(webshell::CommandCall& call) {
  // Other names return false, unanswered here; for "greet", true is returned on success and on an
  // argument error alike, since a reply was sent either way.
  if (call.name != "greet") return false;
  // For a name "Ann" the reply is "Hello, Ann! You've been greeted from the native side."
  auto name = webshell::bridge::read_command_arg(call, "greet", "name");
  if (!name) {
    webshell::reply_err(call, name.error());
    return true;
  }
  webshell::reply_ok(call, "Hello, " + name.value() + "! You've been greeted from the native side.");
  return true;
}

}  // namespace client
