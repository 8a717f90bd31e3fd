// Starting another program with posix_spawn: unlike execvp() and GLib's
// spawning, glibc's posix_spawn and posix_spawnp do not run a file that
// cannot be executed (ENOEXEC) with /bin/sh; they report the failure.
#include "webshell/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace webshell {

namespace {

class SpawnSettings {
 public:
  SpawnSettings() {
    ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    ok_ = posix_spawnattr_init(&attributes_) == 0 && ok_;
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // No descriptor but the standard streams (standard input from /dev/null
  // when asked); the signal state of a fresh process, whatever the calling
  // thread blocks or the program ignores.
  int prepare(bool null_input) {
    if (!ok_) return ENOMEM;
    if (null_input) {
      if (int e = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0))
        return e;
    }
    if (int e = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) return e;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (int e = posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = posix_spawnattr_setsigdefault(&attributes_, &all)) return e;
    return posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace

Result<pid_t> spawn_program(const std::vector<std::string>& argv, bool null_input) {
  if (argv.empty() || argv.front().empty()) return make_error("no program to start");
  std::vector<char*> items;
  items.reserve(argv.size() + 1);
  for (const auto& item : argv) items.push_back(const_cast<char*>(item.c_str()));
  items.push_back(nullptr);

  SpawnSettings settings;
  int error = settings.prepare(null_input);
  pid_t pid = 0;
  if (error == 0) {
    const bool search = argv.front().find('/') == std::string::npos;
    error =
        search
            ? posix_spawnp(&pid, items[0], settings.actions(), settings.attributes(), items.data(), environ)
            : posix_spawn(&pid, items[0], settings.actions(), settings.attributes(), items.data(), environ);
  }
  if (error != 0) return make_error("cannot start " + argv.front() + ": " + std::strerror(error));
  return pid;
}

Status start_program(const std::vector<std::string>& argv) {
  ASSIGN_OR_RETURN(const pid_t pid, spawn_program(argv, false));
  // Not waited for, but reaped: a thread of its own waits for its end.
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the ended program stays a zombie until this process
    // ends; it was started all the same.
  }
  return {};
}

}  // namespace webshell
