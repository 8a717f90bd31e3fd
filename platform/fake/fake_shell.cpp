// run_shell of the in-memory backend: records what it was given and returns
// the configured error, so that the client's assembly can be checked without
// an event loop.
#include "fake_runtime.hpp"

namespace webshell {

namespace fake {
FakeShell& fake_shell() {
  static FakeShell shell;
  return shell;
}
}  // namespace fake

ShellError run_shell(ShellBuilder builder, AppContext context) {
  auto& shell = fake::fake_shell();
  shell.last.emplace(fake::ShellRun{std::move(builder), std::move(context)});
  if (shell.loop) shell.loop(*shell.last);
  return shell.result;
}

}  // namespace webshell
