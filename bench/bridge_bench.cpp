// The native share of a page command: one message through the command bridge
// (parse, admission by the real permission table, dispatch, reply text), on
// the fake backend, from a portal page in "main". The page-to-native round
// trip as a whole is measured against a bare web view by webview_bench.py;
// this isolates what the bridge adds to it.
#include <benchmark/benchmark.h>

#include <string>

#include "fake_runtime.hpp"
#include "manifests.hpp"
#include "permissions.hpp"
#include "webshell/bridge/command_bridge.hpp"

namespace {

using namespace webshell;
using namespace webshell::bridge;

constexpr const char* kPortalPage = "https://www.morvex.cn/pc.php";

void bridge_loop(benchmark::State& state, const char* body) {
  AppContext context = fake::minimal_context();
  context.authority =
      new_command_authority(context::build_manifest_table(), context::build_access_rules("www.morvex.com"));
  auto runtime = fake::FakeRuntime::create(std::move(context));
  const WindowId main = runtime->add_window("main");
  CommandBridge bridge(runtime, [](CommandCall&) { return false; });
  const auto page = url::parse_url(kPortalPage);
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    PageMessage message;
    message.window = main;
    message.window_label = "main";
    message.webview_label = "main";
    message.page_url = *page;
    message.body = body;
    bridge.handle(std::move(message), [&reply_bytes](std::string reply) { reply_bytes += reply.size(); });
  }
  benchmark::DoNotOptimize(reply_bytes);
}

void BM_BridgeGetAllWindows(benchmark::State& state) {
  bridge_loop(state, R"({"cmd":"plugin:window|get_all_windows"})");
}
BENCHMARK(BM_BridgeGetAllWindows);

void BM_BridgeSetTitle(benchmark::State& state) {
  bridge_loop(state, R"({"cmd":"plugin:window|set_title","args":{"label":"main","value":"Morvex"}})");
}
BENCHMARK(BM_BridgeSetTitle);

void BM_BridgeRefused(benchmark::State& state) { bridge_loop(state, R"({"cmd":"plugin:window|close"})"); }
BENCHMARK(BM_BridgeRefused);

}  // namespace

BENCHMARK_MAIN();
