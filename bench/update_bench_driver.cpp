// Downloads one package into memory and verifies its signature, as the
// updater does before installing; prints the seconds taken, the size and the
// peak resident memory. Driven by bench/update_bench.sh.
//   update_bench_driver <url> <pubkey-base64-file> <signature-base64-file>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "update/download.hpp"
#include "webshell/url/url.hpp"

namespace {
std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL PUBKEY_B64_FILE SIGNATURE_B64_FILE\n", argv[0]);
    return 2;
  }
  auto url = webshell::url::parse_url(argv[1]);
  if (!url) {
    std::fprintf(stderr, "bad URL\n");
    return 2;
  }
  webshell::update::AvailableUpdate update;
  update.download_url = *url;
  update.pubkey = read_text(argv[2]);
  update.signature = read_text(argv[3]);

  const auto start = std::chrono::steady_clock::now();
  auto package = webshell::update::download_verified(update, nullptr, nullptr);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!package) {
    std::fprintf(stderr, "failed: %s\n", package.error().message.c_str());
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.6f %zu %ld\n", seconds, package->size(), usage.ru_maxrss);
  return 0;
}
