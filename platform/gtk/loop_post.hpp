// Handing work to the event-loop thread.
#pragma once

#include <functional>

namespace webshell::gtk {

// Marks the calling thread as the event-loop thread (called once, by run_shell,
// before anything is posted).
void mark_loop_thread();
bool on_loop_thread();

// Queues `work` to the default main context. Closures run on the loop thread
// in the order they were posted; a closure whose source is destroyed without
// running (the process ends first) is freed by the source's destroy-notify.
void post_to_loop(std::function<void()> work);

// Runs `work` at once on the loop thread; from another thread, posts it.
void run_on_loop(std::function<void()> work);

}  // namespace webshell::gtk
