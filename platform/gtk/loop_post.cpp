#include "loop_post.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {
std::atomic<std::thread::id> loop_thread_id{};

gboolean run_posted(gpointer data) {
  guarded("posted work", *static_cast<std::function<void()>*>(data));
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_loop_thread() { loop_thread_id.store(std::this_thread::get_id()); }

bool on_loop_thread() { return loop_thread_id.load() == std::this_thread::get_id(); }

void post_to_loop(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // One priority for every posted closure keeps them in the order sent;
  // default priority lets them run before redraws and idle work.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed, free_posted);
}

void run_on_loop(std::function<void()> work) {
  if (on_loop_thread())
    work();
  else
    post_to_loop(std::move(work));
}

}  // namespace webshell::gtk
