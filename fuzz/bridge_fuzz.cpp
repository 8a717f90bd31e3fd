// Page messages come from the pages: the command bridge must take any bytes,
// admit them by the real permission table, and answer every message exactly
// once with a JSON reply, whatever the command does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "fake_runtime.hpp"
#include "permissions.hpp"
#include "webshell/bridge/command_args.hpp"
#include "webshell/bridge/command_bridge.hpp"
#include "webshell/command.hpp"

namespace {

std::shared_ptr<webshell::bridge::CommandAuthority> shared_authority() {
  static const auto authority =
      webshell::bridge::new_command_authority({}, context::build_access_rules("www.morvex.com"));
  return authority;
}

bool greet(webshell::CommandCall& call) {
  if (call.name != "greet") return false;
  auto name = webshell::bridge::read_command_arg(call, "greet", "name");
  if (name) {
    webshell::reply_ok(call, "Hello, " + *name + "!");
  } else {
    webshell::reply_err(call, name.error());
  }
  return true;
}

}  // namespace

// The first byte chooses the caller: bit 0 a local page, bit 1 the window
// "main" (else "child"); the rest is the message body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto context = webshell::fake::minimal_context();
  context.authority = shared_authority();
  auto runtime = webshell::fake::FakeRuntime::create(std::move(context));
  runtime->add_window("main");
  runtime->add_window("child");
  webshell::bridge::CommandBridge bridge(runtime, greet);

  static const auto portal = webshell::url::parse_url("https://www.morvex.cn/pc.php");
  webshell::bridge::PageMessage message;
  message.local = (data[0] & 1) != 0;
  if (!message.local) message.page_url = *portal;
  message.window_label = message.webview_label = (data[0] & 2) != 0 ? "main" : "child";
  message.window = runtime->find_window(message.window_label)->id;
  message.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);

  int replies = 0;
  bridge.handle(std::move(message), [&replies](std::string text) {
    ++replies;
    auto reply = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!reply.is_object() || !reply.contains("ok")) {
      std::fprintf(stderr, "malformed reply: %s\n", text.c_str());
      std::abort();
    }
  });
  if (replies != 1) {
    std::fprintf(stderr, "%d replies\n", replies);
    std::abort();
  }
  return 0;
}
