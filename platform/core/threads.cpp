// Operating-system threads and the worker-thread task runtime (POSIX).
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "webshell/app.hpp"
#include "webshell/guard.hpp"

namespace webshell {

// A thread's or a task's body runs guarded: a TaskAbort or any other
// exception ends only that body, with its text on standard error.
constexpr const char* kThreadFailed = "thread failed";

struct ThreadHandle::State {
  pthread_t thread{};
  std::function<void()> body;
  std::string name;
  bool succeeded = false;
  bool joined = false;
};

ThreadHandle::ThreadHandle(ThreadHandle&&) noexcept = default;
ThreadHandle& ThreadHandle::operator=(ThreadHandle&&) noexcept = default;
ThreadHandle::~ThreadHandle() {
  if (state_ && !state_->joined) {
    pthread_detach(state_->thread);
    state_.release();  // owned by the running thread from now on; a detached body's state is leaked by design
  }
}

Result<ThreadHandle> spawn_thread_with(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto state = std::make_unique<ThreadHandle::State>();
  state->body = std::move(body);
  state->name = std::move(name);

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) {
    rc = pthread_create(
        &state->thread, &attr,
        [](void* arg) -> void* {
          auto* st = static_cast<ThreadHandle::State*>(arg);
          // Linux limits thread names to 15 bytes.
          std::string shown = st->name.substr(0, 15);
          pthread_setname_np(pthread_self(), shown.c_str());
          st->succeeded = guarded(kThreadFailed, st->body);
          return nullptr;
        },
        state.get());
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error(std::strerror(rc));

  ThreadHandle handle;
  handle.state_ = std::move(state);
  return handle;
}

Status join_thread(ThreadHandle&& handle) {
  if (!handle.state_) return make_error("no thread to join");
  pthread_join(handle.state_->thread, nullptr);
  handle.state_->joined = true;
  if (!handle.state_->succeeded) return make_error("thread \"" + handle.state_->name + "\" failed");
  return {};
}

Status spawn_thread(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] { guarded(kThreadFailed, body); }).detach();
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  return {};
}

namespace {

// A pool that grows while every worker is busy, so a task that blocks on a
// dialog never keeps another task from starting. Idle workers stay parked.
class TaskPool {
 public:
  static TaskPool& instance() {
    static TaskPool* pool = new TaskPool();  // never destroyed: workers may outlive main
    return *pool;
  }

  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // Tasks not yet taken outnumber the parked workers: add one.
    if (queue_.size() > idle_) {
      std::thread([this] { work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      guarded(kThreadFailed, task);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
};

}  // namespace

TaskHandle spawn_task(std::function<void()> body) {
  TaskPool::instance().submit(std::move(body));
  return {};
}

}  // namespace webshell
