#include "launcher.hpp"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "loop_post.hpp"

extern char** environ;

namespace webshell::gtk {

namespace {

// Attributes and file actions for one spawn, released with it.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    // What a program started by the client gets: standard input from
    // /dev/null, standard output and error as the client's, and no other
    // descriptor of the client (its locks and sockets stay its own).
    posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
    // Signals the client ignores or blocks would stay ignored or blocked
    // across exec.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // 0 and the child's id, or an error number.
  int spawn(const std::vector<std::string>& argv, pid_t& pid) const {
    std::vector<char*> items;
    items.reserve(argv.size() + 1);
    for (const auto& item : argv) items.push_back(const_cast<char*>(item.c_str()));
    items.push_back(nullptr);
    return posix_spawnp(&pid, items[0], &actions_, &attr_, items.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

void on_child_ended(GPid pid, gint, gpointer data) {
  g_spawn_close_pid(pid);
  auto& ended = *static_cast<Launcher::Ended*>(data);
  if (ended) guarded("started program ended", ended);
}

void free_ended(gpointer data) { delete static_cast<Launcher::Ended*>(data); }

}  // namespace

Launcher::Launcher() : worker_([this] { run(); }) {}

Launcher::~Launcher() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void Launcher::start(std::vector<std::string> argv, Ended ended) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Job{std::move(argv), std::move(ended)});
  }
  wake_.notify_one();
}

void Launcher::run() {
  const SpawnSetup setup;
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    pid_t pid = 0;
    if (job.argv.empty() || setup.spawn(job.argv, pid) != 0) {
      if (job.ended) post_to_loop(std::move(job.ended));
      continue;
    }
    // GLib reaps the child (only this one) and calls back on the loop thread.
    g_child_watch_add_full(G_PRIORITY_DEFAULT, pid, on_child_ended, new Ended(std::move(job.ended)),
                           free_ended);
  }
}

}  // namespace webshell::gtk
