#include "downloads.hpp"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "glib_ptr.hpp"
#include "gtk_runtime.hpp"
#include "webshell/guard.hpp"

namespace webshell::gtk {

namespace {

// A page's downloads beyond these are cancelled: under way at once, and
// started within a minute.
constexpr int kMaxDownloadsPerView = 4;
constexpr std::size_t kMaxDownloadsPerMinute = 8;
// Names are cut to this many bytes (file systems take 255), before a suffix.
constexpr std::size_t kMaxNameBytes = 200;

std::string download_folder() {
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder && *folder) return folder;
  return GCharPtr(g_build_filename(g_get_home_dir(), "Downloads", nullptr)).get();
}

// A file name made from a server's suggestion: no folders, no control
// characters, not hidden, not empty.
std::string safe_file_name(std::string_view suggested) {
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) continue;
    name.push_back(c);
  }
  // Not hidden, and neither "." nor "..".
  auto start = name.find_first_not_of(". ");
  name = start == std::string::npos ? std::string() : name.substr(start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    name.resize(cut);
  }
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr))
    name = "download";
  return name;
}

// "name (n).ext" for the n-th name after "name.ext".
std::string numbered(const std::string& name, int n) {
  if (n == 0) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

// Takes a free name in `folder` by making the file there, so that no other
// file is ever overwritten; the download then writes into it.
std::string reserve_file(const std::string& folder, const std::string& name) {
  for (int n = 0; n < 1000; ++n) {
    std::string candidate =
        GCharPtr(g_build_filename(folder.c_str(), numbered(name, n).c_str(), nullptr)).get();
    int fd = g_open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  guarded("download destination", [&] {
    std::string folder = download_folder();
    std::string path;
    if (g_mkdir_with_parents(folder.c_str(), 0700) == 0)
      path = reserve_file(folder, safe_file_name(suggested ? suggested : ""));
    if (path.empty()) {
      webkit_download_cancel(download);
      return;
    }
    // The file is the one just made for this download.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path.c_str());
  });
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  guarded("download failed", [&] {
    // No partial file is left behind under the name the download took.
    if (const char* destination = webkit_download_get_destination(download)) g_unlink(destination);
  });
}

void on_finished(WebKitDownload*, gpointer data) {
  guarded("download finished", [&] {
    if (auto* state = current_runtime()->window_state(id_of(data))) state->downloads--;
  });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  guarded("download", [&] {
    WebKitWebView* view = webkit_download_get_web_view(download);
    WindowState* state = view ? current_runtime()->window_state_of(view) : nullptr;
    const gint64 now = g_get_monotonic_time();
    if (state) {
      auto& started = state->download_starts;
      while (!started.empty() && now - started.front() > G_USEC_PER_SEC * 60) started.pop_front();
    }
    if (!state || state->downloads >= kMaxDownloadsPerView ||
        state->download_starts.size() >= kMaxDownloadsPerMinute) {
      webkit_download_cancel(download);
      return;
    }
    state->downloads++;
    state->download_starts.push_back(now);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), id_data(state->id));
  });
}

}  // namespace

void watch_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace webshell::gtk
