// Probe of the single-instance service: si_probe IDENTIFIER [--slow MS] [ARG...]
// Prints "first" or "ordinary" and runs a GLib loop until SIGTERM; prints one
// JSON line {"args":[...],"cwd":"..."} for each hand-over it receives. A
// later launch prints "cleanup" and ends with 0; a failure prints
// "error: ..." and ends with 101.
#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: si_probe IDENTIFIER [--slow MS] [ARG...]\n");
    return 2;
  }
  int slow_ms = 0;
  if (argc >= 4 && std::strcmp(argv[2], "--slow") == 0) slow_ms = std::atoi(argv[3]);

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto guard = webshell::gtk::SingleInstance::start({
      .identifier = argv[1],
      .on_hand_over =
          [slow_ms](std::vector<std::string> args, std::string cwd) {
            if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
            std::cout << nlohmann::json{{"args", args}, {"cwd", cwd}}.dump() << std::endl;
          },
      .cleanup = [] { std::cout << "cleanup" << std::endl; },
  });
  if (!guard) {
    std::cout << "error: " << guard.error().message << std::endl;
    return 101;
  }
  std::cout << ((*guard)->is_first() ? "first" : "ordinary") << std::endl;
  g_unix_signal_add(
      SIGTERM,
      [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  guard->reset();
  g_main_loop_unref(loop);
  std::cout << "stopped" << std::endl;
  return 0;
}
