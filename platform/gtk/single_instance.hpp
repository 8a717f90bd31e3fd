// The single-instance service: one running instance per user and identifier;
// a later launch hands its arguments and working directory to the running
// instance and ends.
//
// Means: in a folder private to the user ($XDG_RUNTIME_DIR when it is usable,
// else "webshell-runtime" in the user's cache folder, created 0700; a folder
// that is a link, that another user owns or that others may write to is
// refused; no name in a folder shared with other users is ever used):
// - a lock file identifier + "-sim", held with flock for the whole run of the
//   first instance; the kernel releases it when that process ends, however it
//   ends, so a crashed instance never blocks a start;
// - a Unix-domain stream socket identifier + "-siw", on which the first
//   instance listens. Accepted connections are read without blocking, on the
//   default GLib main context (dispatched by the GTK loop); a peer of another
//   user (SO_PEERCRED) is closed unheard; a frame that is malformed, too long,
//   wrongly identified or not complete within a few seconds is dropped. A new
//   connection is always read: when many are open, the oldest is dropped, so
//   idle connections cannot keep a launch out.
//
// A later launch connects, sends the hand-over frame (webshell/single_instance.hpp)
// and waits for the acknowledgement that the running instance sends after
// its callback has returned, at most `answer_timeout` in all. When the
// connection closes unanswered it tries again, and when the running instance
// has ended meanwhile it takes the lock and runs as the first instance.
//
// Use, before anything else of the application starts (the event loop need
// not run yet):
//
//   ASSIGN_OR_RETURN(auto guard, webshell::gtk::SingleInstance::start({   // an error: start-up failure
//       .identifier = config.identifier,
//       .on_hand_over = [app](std::vector<std::string> args, std::string cwd) {
//         callback(app, std::move(args), std::move(cwd));
//       },
//       .cleanup = [&] { runtime.cleanup(); }}));
//   keep guard for the whole run;          // a later launch never gets here
//
// Everything here runs on the event-loop thread (the thread that runs the
// default main context).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "webshell/result.hpp"

namespace webshell::gtk {

struct SingleInstanceOptions {
  // Names the lock and the socket; a plain file-name part (no "/", not
  // starting with ".").
  std::string identifier;
  // Called on the event-loop thread for each hand-over of a later launch,
  // with its arguments (program path first) and its working directory.
  std::function<void(std::vector<std::string> args, std::string cwd)> on_hand_over;
  // Run by a later launch once the running instance has handled its
  // hand-over, just before it ends with exit code 0.
  std::function<void()> cleanup;
  // What this launch hands over; by default its own command line
  // (/proc/self/cmdline) and working directory (empty when unreadable).
  std::optional<std::vector<std::string>> args;
  std::optional<std::string> cwd;
  // How long a later launch waits for the running instance to acknowledge.
  std::chrono::milliseconds answer_timeout{10000};
};

class SingleInstance {
 public:
  // Takes the lock and listens (the first instance), or hands over and ends
  // the process with exit code 0 (a later launch: does not return), or, when
  // the lock stays held for a moment while nothing listens (the first
  // instance is still starting), returns a guard that holds nothing: this
  // launch runs as an ordinary instance and its callback is never called.
  // Arguments too long for the message are cut (see encode_hand_over).
  // Fails on an unusable identifier or private folder, when the lock or the
  // socket cannot be made, and when a running instance holds the lock but
  // has not acknowledged the hand-over within `answer_timeout`.
  static Result<std::unique_ptr<SingleInstance>> start(SingleInstanceOptions options);

  ~SingleInstance();  // stops listening, removes the socket, releases the lock
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True for the first instance (the one that listens).
  bool is_first() const;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The program's command line as it was started, its path first.
std::vector<std::string> own_command_line();

// The user's private folder for the lock and the socket (see above), created
// when needed. Fails when no usable folder exists.
Result<std::string> private_runtime_folder();

}  // namespace webshell::gtk
