// Starting short-lived helper programs (the desktop's URL opener) without
// holding up the event loop. Forking the client — a large process with many
// threads — on the loop thread stalled every window for the length of each
// fork; here a worker thread starts each program with posix_spawn (no copy
// of the client's memory), and GLib's child watch reaps it and reports its
// end on the loop thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webshell::gtk {

class Launcher {
 public:
  using Ended = std::function<void()>;

  Launcher();
  // Stops the worker; programs not started yet are dropped without a call
  // of their `ended`.
  ~Launcher();
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  // Queues argv (argv[0] is looked up in PATH when it holds no "/") to be
  // started with standard input from /dev/null, no other inherited
  // descriptors beyond standard output and error, default signal handling
  // and an empty signal mask. `ended` (may be empty) runs once on the loop
  // thread when the program has ended or could not be started.
  void start(std::vector<std::string> argv, Ended ended);

 private:
  struct Job {
    std::vector<std::string> argv;
    Ended ended;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace webshell::gtk
