// Probe of the single-instance service:
//   si_probe IDENTIFIER [--slow MS] [--die-on-hand-over] [--answer-timeout MS] [ARG...]
// Prints "first" or "ordinary" and runs a GLib loop until SIGTERM; prints one
// JSON line {"args":[...],"cwd":"..."} for each hand-over it receives (after
// --slow MS in the callback; --die-on-hand-over: ends at once with 3 instead,
// unacknowledged). A later launch prints "cleanup" and ends with 0; a failure
// prints "error: ..." and ends with 101.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "single_instance.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: si_probe IDENTIFIER [--slow MS] [--die-on-hand-over] [--answer-timeout MS] [ARG...]\n");
    return 2;
  }
  int slow_ms = 0;
  bool die = false;
  std::optional<std::chrono::milliseconds> answer_timeout;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--slow") == 0 && i + 1 < argc) {
      slow_ms = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--answer-timeout") == 0 && i + 1 < argc) {
      answer_timeout = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--die-on-hand-over") == 0) {
      die = true;
    } else {
      break;  // the arguments that only travel with the hand-over
    }
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  webshell::gtk::SingleInstanceOptions options{
      .identifier = argv[1],
      .on_hand_over =
          [slow_ms, die](std::vector<std::string> args, std::string cwd) {
            if (die) ::_exit(3);
            if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
            std::cout << nlohmann::json{{"args", args}, {"cwd", cwd}}.dump() << std::endl;
          },
      .cleanup = [] { std::cout << "cleanup" << std::endl; },
  };
  if (answer_timeout) options.answer_timeout = *answer_timeout;
  auto guard = webshell::gtk::SingleInstance::start(std::move(options));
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
