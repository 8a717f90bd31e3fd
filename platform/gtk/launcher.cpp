#include "launcher.hpp"

#include <glib.h>

#include "loop_post.hpp"
#include "webshell/guard.hpp"
#include "webshell/process.hpp"

namespace webshell::gtk {

namespace {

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
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    auto pid = spawn_program(job.argv, /*null_input=*/true);
    if (!pid) {
      // The page was told the link went to the opener; the reason goes to the log.
      write_stderr("the URL opener did not start: " + pid.error().message);
      if (job.ended) post_to_loop(std::move(job.ended));
      continue;
    }
    // GLib reaps the child (only this one) and calls back on the loop thread.
    g_child_watch_add_full(G_PRIORITY_DEFAULT, *pid, on_child_ended, new Ended(std::move(job.ended)),
                           free_ended);
  }
}

}  // namespace webshell::gtk
