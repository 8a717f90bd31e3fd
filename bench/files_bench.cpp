// The embedded web-file table: lookups that hit (and decode) and lookups
// that miss, with the heap allocations each makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "embedded_files.hpp"
#include "webshell/embedded.hpp"

namespace {
// Relaxed ordering is enough: the counter is only read as a total before and after each
// benchmark's loop.
std::atomic<std::size_t> g_allocations{0};
}  // namespace

// Counts every allocation of the program; the counts are reported per lookup.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request becomes one byte, so malloc is not given zero and the null test throws
  // bad_alloc only when memory really runs out.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both forms free with std::free to pair with the malloc above, because the library may call the
// sized form or the plain one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// The table is built in a function-local static on the first call. That call falls inside the
// first benchmark's first iteration, so that benchmark's time and allocation count include
// building the table.
const auto& table() {
  static const auto t = context::new_web_file_table();
  return *t;
}

void report_allocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs/lookup"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                       static_cast<double>(state.iterations()));
}

void BM_GetFileHit(benchmark::State& state, const char* key) {
  std::size_t bytes = 0;
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    auto file = table().get_file(key);
    // Every lookup of one key decodes to the same size, so iterations times this last size is the
    // total number of bytes decoded.
    bytes = file->size();
    benchmark::DoNotOptimize(file);
  }
  report_allocations(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK_CAPTURE(BM_GetFileHit, index_html, "/index.html");
BENCHMARK_CAPTURE(BM_GetFileHit, dialog_html, "/dialog.html");

void BM_GetFileMiss(benchmark::State& state, const char* key) {
  const std::size_t before = g_allocations.load();
  for (auto _ : state) {
    auto file = table().get_file(key);
    benchmark::DoNotOptimize(file);
  }
  report_allocations(state, before);
}
BENCHMARK_CAPTURE(BM_GetFileMiss, unknown_path, "/no/such/page.html");
// Lookup compares the path byte for byte after hashing to a single slot, so a key that differs
// only in case misses.
BENCHMARK_CAPTURE(BM_GetFileMiss, other_case, "/INDEX.html");

void BM_ServeLocalPathRoot(benchmark::State& state) {
  for (auto _ : state) {
    auto served = webshell::serve_local_path(table(), "/");
    benchmark::DoNotOptimize(served);
  }
}
BENCHMARK(BM_ServeLocalPathRoot);

}  // namespace

BENCHMARK_MAIN();
