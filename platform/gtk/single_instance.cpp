// The single-instance service: lock file, local socket and the hand-over.
#include "single_instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <optional>
#include <thread>
#include <utility>

#include "webshell/app.hpp"
#include "webshell/guard.hpp"
#include "webshell/single_instance.hpp"

namespace webshell::gtk {

namespace {

// A sender that has not completed its frame by then is dropped.
constexpr guint kReadTimeoutMs = 5000;
// Connections read at the same time. A new connection is always taken: at
// the limit the oldest one (a sender that connected and has not completed
// its frame yet) is dropped, so idle connections cannot keep a launch out.
constexpr std::size_t kMaxPendingConnections = 64;
constexpr std::size_t kReadChunk = 64 * 1024;
// How long a later launch waits for the lock to come free or a running
// instance to listen before it runs as an ordinary instance.
constexpr auto kStartingGrace = std::chrono::milliseconds(1000);
constexpr auto kRetryPause = std::chrono::milliseconds(20);
// The folder for the lock and the socket inside the user's cache folder.
constexpr const char* kCacheFolderName = "webshell-runtime";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool valid_identifier(const std::string& id) {
  return !id.empty() && id[0] != '.' && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

bool fits_socket_path(const std::string& path) { return path.size() < sizeof(sockaddr_un::sun_path); }

// The longest name placed in the folder, to check that a socket path fits.
constexpr std::size_t kLongestName = 64;

bool private_to_us(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::strlen(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

std::vector<std::string> own_command_line() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

namespace {

// An absolute path from the environment, or nothing.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// The user's cache folder: $XDG_CACHE_HOME, else $HOME/.cache, else the
// home folder of the user database's entry + "/.cache".
std::optional<std::string> cache_home() {
  if (auto cache = absolute_env("XDG_CACHE_HOME")) return cache;
  if (auto home = absolute_env("HOME")) return *home + "/.cache";
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir) + "/.cache";
  }
  return std::nullopt;
}

}  // namespace

Result<std::string> private_runtime_folder() {
  if (auto xdg = absolute_env("XDG_RUNTIME_DIR")) {
    struct stat st {};
    if (::stat(xdg->c_str(), &st) == 0 && private_to_us(st) && ::access(xdg->c_str(), W_OK | X_OK) == 0 &&
        fits_socket_path(*xdg + "/" + std::string(kLongestName, 'x'))) {
      return *xdg;
    }
  }
  // Else a folder in the user's own cache folder. A fixed name in a shared
  // folder such as /tmp is no choice: another user could make it first.
  const auto cache = cache_home();
  if (!cache)
    return make_error(
        "no folder for the single-instance lock: XDG_RUNTIME_DIR is unusable and the home folder is unknown");
  // Missing folders are made 0700, as the cache folder's convention has it.
  if (g_mkdir_with_parents(cache->c_str(), 0700) != 0)
    return make_error(errno_text("cannot create " + *cache));
  // The cache folder may be a link the user made; where it leads must be
  // the user's and closed to the writes of others.
  struct stat st {};
  if (::stat(cache->c_str(), &st) != 0) return make_error(errno_text("cannot read " + *cache));
  if (!private_to_us(st)) {
    return make_error(*cache + " is not a folder of this user closed to others; refusing to use it");
  }
  const std::string dir = *cache + "/" + kCacheFolderName;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return make_error(errno_text("cannot create " + dir));
  // Our own folder is never a link, and only we may enter it.
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !private_to_us(st)) {
    return make_error(dir + " is not a folder of this user closed to others; refusing to use it");
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return make_error(errno_text("cannot close " + dir));
  return dir;
}

struct SingleInstance::Impl {
  struct Connection {
    Impl* owner = nullptr;
    Fd fd;
    HandOverFrameReader reader;
    guint io_source = 0;
    guint timeout_source = 0;
  };

  Fd lock;
  Fd listener;
  std::string socket_path;
  guint listen_source = 0;
  std::list<Connection> connections;
  std::function<void(std::vector<std::string>, std::string)> on_hand_over;

  ~Impl() {
    while (!connections.empty()) drop(connections.begin());
    if (listen_source != 0) g_source_remove(listen_source);
    if (listener) {
      listener.reset();
      ::unlink(socket_path.c_str());
    }
  }

  // Removes a connection with its sources and closes it.
  void drop(std::list<Connection>::iterator it) {
    if (it->io_source != 0) g_source_remove(it->io_source);
    if (it->timeout_source != 0) g_source_remove(it->timeout_source);
    connections.erase(it);
  }

  std::list<Connection>::iterator find(Connection* c) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
      if (&*it == c) return it;
    }
    return connections.end();
  }

  void accept_all() {
    for (;;) {
      Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!fd) return;  // EAGAIN, or a connection that went away: nothing more to take now
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != geteuid()) {
        continue;  // another user may not hand over: closed unheard
      }
      if (connections.size() >= kMaxPendingConnections) drop(connections.begin());
      connections.emplace_back();
      Connection& c = connections.back();
      c.owner = this;
      c.fd = std::move(fd);
      c.io_source = g_unix_fd_add(c.fd.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                  &Impl::on_readable, &c);
      c.timeout_source = g_timeout_add(kReadTimeoutMs, &Impl::on_timeout, &c);
    }
  }

  static gboolean on_listen(gint, GIOCondition, gpointer data) {
    guarded("single instance", [&] { static_cast<Impl*>(data)->accept_all(); });
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* c = static_cast<Connection*>(data);
    c->timeout_source = 0;  // removed by returning G_SOURCE_REMOVE
    Impl* self = c->owner;
    self->drop(self->find(c));
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint, GIOCondition, gpointer data) {
    auto* c = static_cast<Connection*>(data);
    Impl* self = c->owner;
    gboolean keep = G_SOURCE_REMOVE;
    if (guarded("single instance", [&] { keep = self->read_some(c); })) return keep;
    // The connection may already be gone (a failure after its delivery).
    if (auto it = self->find(c); it != self->connections.end()) {
      it->io_source = 0;  // removed by returning G_SOURCE_REMOVE
      self->drop(it);
    }
    return G_SOURCE_REMOVE;
  }

  gboolean read_some(Connection* c) {
    std::string buffer;
    for (;;) {
      std::size_t want = std::min(c->reader.wanted(), kReadChunk);
      buffer.resize(want);
      ssize_t n = ::recv(c->fd.get(), buffer.data(), buffer.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      if (n <= 0) break;  // closed before the frame was complete, or an error
      auto state = c->reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
      if (state == HandOverFrameReader::State::Failed) break;
      if (state == HandOverFrameReader::State::Complete) {
        deliver(c);
        return G_SOURCE_REMOVE;
      }
    }
    c->io_source = 0;
    drop(find(c));
    return G_SOURCE_REMOVE;
  }

  // Hands a complete frame to the callback, then acknowledges it. The
  // connection leaves the list first: the callback may run a nested loop, and
  // nothing of it must be touched again from there.
  void deliver(Connection* c) {
    auto decoded = decode_hand_over(c->reader.data_id(), c->reader.message());
    Fd fd = std::move(c->fd);
    c->io_source = 0;  // the caller returns G_SOURCE_REMOVE
    drop(find(c));
    if (!decoded.ok()) return;
    auto callback = on_hand_over;  // a copy: the service may be gone when it returns
    if (callback) {
      guarded("second-instance callback failed",
              [&] { callback(std::move(decoded->args), std::move(decoded->cwd)); });
    }
    const char ack = static_cast<char>(HAND_OVER_ACK);
    [[maybe_unused]] auto sent = ::send(fd.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;
bool SingleInstance::is_first() const { return static_cast<bool>(impl_->listener); }

namespace {

enum class LockOutcome : std::uint8_t { Taken, HeldElsewhere };

Result<LockOutcome> try_lock(const Fd& lock, const std::string& path) {
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) return LockOutcome::Taken;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return LockOutcome::HeldElsewhere;
    return make_error(errno_text("cannot lock " + path));
  }
}

Result<Fd> listen_on(const std::string& path) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return make_error(errno_text("cannot create a socket"));
  ::unlink(path.c_str());  // left by an instance that ended without cleaning up; we hold the lock
  sockaddr_un addr = socket_address(path);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return make_error(errno_text("cannot bind " + path));
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.get(), SOMAXCONN) != 0) return make_error(errno_text("cannot listen on " + path));
  return fd;
}

using Clock = std::chrono::steady_clock;

// Makes the socket's sends and receives (and a connect that waits for room
// in the listener's queue) give up at the deadline. False when it has passed.
bool limit_to(const Fd& fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  return ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0 &&
         ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// A connection to the running instance, or nothing when none listens (or
// the deadline has passed).
Fd connect_to(const std::string& path, Clock::time_point deadline) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || !limit_to(fd, deadline)) return Fd();
  sockaddr_un addr = socket_address(path);
  while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return Fd();
  }
  return fd;
}

// Sends the frame and waits, until the deadline, for the acknowledgement.
// False when the instance closed the connection unanswered or did not
// answer in time.
bool hand_over(const Fd& fd, const std::string& frame, Clock::time_point deadline) {
  if (!write_all(fd.get(), frame) || !limit_to(fd, deadline)) return false;
  char ack = 0;
  for (;;) {
    ssize_t n = ::recv(fd.get(), &ack, 1, 0);
    if (n < 0 && errno == EINTR) {
      if (!limit_to(fd, deadline)) return false;
      continue;
    }
    return n == 1 && static_cast<std::uint8_t>(ack) == HAND_OVER_ACK;
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> SingleInstance::start(SingleInstanceOptions options) {
  if (!valid_identifier(options.identifier)) {
    return make_error("the identifier \"" + options.identifier + "\" cannot name a lock file");
  }
  ASSIGN_OR_RETURN(const std::string folder, private_runtime_folder());
  const std::string lock_path = folder + "/" + options.identifier + "-sim";
  const std::string socket_path = folder + "/" + options.identifier + "-siw";
  if (!fits_socket_path(socket_path)) return make_error("socket path too long: " + socket_path);

  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return make_error(errno_text("cannot open " + lock_path));

  auto impl = std::make_unique<Impl>();
  impl->on_hand_over = std::move(options.on_hand_over);

  const auto started = Clock::now();
  const auto deadline = started + options.answer_timeout;
  std::string frame;     // made when first needed
  bool reached = false;  // a running instance took a connection
  for (;;) {
    ASSIGN_OR_RETURN(const LockOutcome locked, try_lock(lock, lock_path));
    if (locked == LockOutcome::Taken) {
      ASSIGN_OR_RETURN(Fd listener, listen_on(socket_path));
      impl->lock = std::move(lock);
      impl->listener = std::move(listener);
      impl->socket_path = socket_path;
      impl->listen_source = g_unix_fd_add(impl->listener.get(), G_IO_IN, &Impl::on_listen, impl.get());
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (Fd peer = connect_to(socket_path, deadline)) {
      reached = true;
      if (frame.empty()) {
        frame = encode_hand_over_frame(HAND_OVER_DATA_ID,
                                       encode_hand_over(options.cwd ? *options.cwd : current_directory(),
                                                        options.args ? *options.args : own_command_line()));
      }
      if (hand_over(peer, frame, deadline)) {
        // The hand-over is done; this launch ends either way.
        if (options.cleanup) guarded("hand-over clean-up", options.cleanup);
        exit_process(0);
      }
      // Closed unanswered or not answered in time: the running instance may
      // have ended (its lock is then free), or dropped this connection.
    }
    const auto now = Clock::now();
    if (!reached && (now - started >= kStartingGrace || now >= deadline)) {
      // The lock stays held but nothing listens: the first instance is
      // still starting. Run as an ordinary instance.
      return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
    }
    if (now >= deadline) {
      return make_error("the running instance did not answer the hand-over within " +
                        std::to_string(options.answer_timeout.count()) + " ms");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace webshell::gtk
