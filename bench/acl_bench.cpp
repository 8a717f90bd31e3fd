// Cost of admitting page-to-native calls and of parsing a page URL. The
// "allocs" counter is the number of heap allocations per iteration.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "manifests.hpp"
#include "permissions.hpp"
#include "webshell/url/url_pattern.hpp"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace webshell;
using namespace webshell::bridge;

constexpr const char* kPortalPage = "https://www.morvex.cn/pc.php?uid=1024&from=client#games";

std::shared_ptr<CommandAuthority> make_authority() {
  return new_command_authority(context::build_manifest_table(),
                               context::build_access_rules("www.morvex.com"));
}

void admit_loop(benchmark::State& state, const char* command, const char* page, bool expect_ok) {
  const auto authority = make_authority();
  const auto url = url::parse_url(page);
  const Caller caller{false, &*url, "main", "main"};
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    auto result = authority->admit(command, caller);
    if (result.ok() != expect_ok) state.SkipWithError("unexpected admission result");
    benchmark::DoNotOptimize(result);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}

void BM_AdmitGranted(benchmark::State& state) {
  admit_loop(state, "plugin:window|set_title", kPortalPage, true);
}
BENCHMARK(BM_AdmitGranted);

void BM_AdmitRefused(benchmark::State& state) {
  admit_loop(state, "plugin:window|set_size", kPortalPage, false);
}
BENCHMARK(BM_AdmitRefused);

// A list B command from the maker's site: every grant of the list is tried.
void BM_AdmitGrantedMakerSite(benchmark::State& state) {
  admit_loop(state, "plugin:dialog|message", "https://www.morvex.com/account/center?tab=2", true);
}
BENCHMARK(BM_AdmitGrantedMakerSite);

void BM_ParsePageUrl(benchmark::State& state) {
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    auto url = url::parse_url(kPortalPage);
    benchmark::DoNotOptimize(url);
  }
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ParsePageUrl);

// URL-pattern matching on a pattern that makes a backtracking matcher try
// every way of cutting the path (eight wildcards, each followed by "a"),
// against a path of n letters "a" that fails only at its end. The time and
// the "steps" counter (matcher states visited per URL byte) must grow
// linearly with n: the complexity line should read O(N).
void BM_UrlPatternWildcardsLongPath(benchmark::State& state) {
  std::string text = "https://h/";
  for (int i = 0; i < 8; ++i) text += "*a";
  text += "\\c";
  const auto pattern = url::UrlPattern::parse(text);
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto url = url::parse_url("https://h/" + std::string(n, 'a') + "b");
  std::size_t steps = 0;
  for (auto _ : state) {
    const bool matched = pattern->matches(*url, steps);
    if (matched) state.SkipWithError("unexpected match");
    benchmark::DoNotOptimize(matched);
  }
  state.SetComplexityN(state.range(0));
  state.counters["steps/byte"] = static_cast<double>(steps) / static_cast<double>(state.iterations()) /
                                 static_cast<double>(url->href().size());
}
BENCHMARK(BM_UrlPatternWildcardsLongPath)->RangeMultiplier(4)->Range(64, 16384)->Complexity();

}  // namespace
