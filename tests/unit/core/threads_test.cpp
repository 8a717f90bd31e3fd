/*
 * Checks the thread helpers. spawn_thread_with starts a named thread with a requested stack size
 * and returns a handle that join_thread consumes, reporting whether the body ended through
 * task_fatal. The spawn_task tests check that blocked tasks do not queue others behind them, and
 * that task_fatal ends only its own task.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "webshell/app.hpp"
#include "webshell/fatal.hpp"

namespace {

using namespace webshell;

TEST(Threads, NamedThreadWithStackSizeRunsAndJoins) {
  std::string seen_name;
  std::size_t seen_stack = 0;
  // The name fits the 16 bytes pthread_getname_np reads, NUL included; the body records what the
  // running thread reports about itself.
  auto handle = spawn_thread_with("ctx-builder", 8 * 1024 * 1024, [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    seen_name = name;
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen_stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(handle.ok());
  EXPECT_TRUE(join_thread(std::move(handle.value())).ok());
  EXPECT_EQ(seen_name, "ctx-builder");
  // At least, not equal, since the reported stack size may be rounded up.
  EXPECT_GE(seen_stack, 8u * 1024 * 1024);
}

TEST(Threads, JoinReportsAFailedBody) {
  auto handle = spawn_thread_with("failing", 1 << 20, [] { task_fatal("context failed"); });
  ASSERT_TRUE(handle.ok());
  // A body ended through task_fatal shows up as a failed join, not as a crashed process.
  EXPECT_FALSE(join_thread(std::move(handle.value())).ok());
}

TEST(Tasks, BlockedTasksDoNotKeepOthersFromRunning) {
  // Many tasks that each wait for a gate: all must be running at once, as
  // several open dialogs each hold a worker.
  constexpr int kTasks = 12;
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool open = false;
  std::atomic<int> finished{0};
  for (int i = 0; i < kTasks; ++i) {
    spawn_task([&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      finished++;
    });
  }
  {
    std::unique_lock lock(m);
    // All twelve must start while every earlier one is still blocked on the gate, so they must all
    // run at once; up to 20 seconds are allowed for slow machines.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == kTasks; }));
    open = true;
    cv.notify_all();
  }
  // Polls for up to 2000 × 5 ms, ten seconds; finished is atomic because it is read here without
  // the mutex.
  for (int i = 0; i < 2000 && finished < kTasks; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(finished.load(), kTasks);
}

TEST(Tasks, AFailingTaskEndsOnlyItself) {
  std::promise<void> done;
  spawn_task([] { task_fatal("boom"); });
  // This task can only signal if the failing task left the process and the task runner working.
  spawn_task([&] { done.set_value(); });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
