/*
 * Decides, for each page-load event, which scripts run and which window operations apply. Every
 * event first disables the context menu; then sign-in pop-ups back on the callback host are closed
 * and reload main, pages whose query carries the game marker are maximised or retitled by phase,
 * and other pages get link handling on finish and a title at start. The handling stops at the
 * first failed operation.
 */
#include "page_load.hpp"

#include <optional>
#include <string>

#include "client_settings.hpp"

namespace client {

namespace {

using webshell::WindowOp;

// Compared with window labels and looked up through the app, never with the view's own label.
constexpr std::string_view kMainLabel = "main";
// The label that the window.open replacement gives to a window opened
// without a name: the outside services' sign-in pop-ups.
constexpr std::string_view kSignInPopupLabel = "newwindow";
// Callback markers are matched as substrings, not whole values: the first in the query, the other
// two in the path.
constexpr std::string_view kWeixinCallbackQuery = "m=Login&a=weixin";
constexpr std::string_view kQqCallbackPath = "/login/qqcallback";
constexpr std::string_view kWeiboCallbackPath = "/login/weibocallback";
// A query holding this text anywhere, such as "id=7&is_client=1", makes the page a game page.
constexpr std::string_view kGamePageMarker = "is_client=1";

bool text_contains(std::string_view text, std::string_view marker) {
  return text.find(marker) != std::string_view::npos;
}

// All three must hold: the view carries the pop-up label, the URL has a domain equal to the
// callback host, and one marker appears. A URL without a domain never qualifies.
bool is_sign_in_callback(std::string_view view_label, std::optional<std::string_view> domain,
                         std::string_view path, std::string_view query) {
  if (view_label != kSignInPopupLabel) return false;
  if (!domain || *domain != settings::SIGN_IN_CALLBACK_HOST) return false;
  return text_contains(query, kWeixinCallbackQuery) || text_contains(path, kQqCallbackPath) ||
         text_contains(path, kWeiboCallbackPath);
}

}  // namespace

void handle_page_load(const webshell::ViewRef& view, const webshell::PageLoadInfo& info) {
  // Runs first on every event of both phases; if it fails, nothing else is done.
  if (!webshell::eval_script(view, std::string(NO_CONTEXT_MENU_SCRIPT))) return;

  const auto window = webshell::window_of_view(view);
  const auto phase = info.phase;
  const auto domain = webshell::url::url_domain(info.url);
  const auto path = webshell::url::url_path(info.url);
  const auto query = webshell::url::url_query(info.url);
  const std::string& label = webshell::view_label(view);

  const auto main = webshell::find_window(view.app, kMainLabel);
  // Without a main window nothing is done, pop-ups included, since the reload below needs it.
  if (!main) return;

  // A sign-in pop-up back on the maker's callback page: close it and let the
  // main page pick up the new session. Both phases qualify.
  if (is_sign_in_callback(label, domain, path, query)) {
    // The view's label is used as a window label to find the pop-up.
    auto popup = webshell::find_window(view.app, label);
    if (!popup) return;
    if (!webshell::send_window_op(*popup, WindowOp::close())) return;
    (void)webshell::eval_script(*main, std::string(RELOAD_SCRIPT));
    return;
  }

  // Checked after the sign-in case, so a callback pop-up whose query also holds the marker is
  // still closed.
  if (text_contains(query, kGamePageMarker)) {
    if (phase == webshell::LoadPhase::Finished) {
      // The window is made maximisable before maximize is asked, and resizable only after; at
      // start the top frame is hidden before the game title script runs.
      if (!webshell::send_window_op(window, WindowOp::set_maximizable(true))) return;
      if (!webshell::send_window_op(window, WindowOp::maximize())) return;
      (void)webshell::send_window_op(window, WindowOp::set_resizable(true));
    } else {
      if (!webshell::eval_script(view, std::string(HIDE_TOP_FRAME_SCRIPT))) return;
      (void)webshell::eval_script(view, std::string(GAME_TITLE_SCRIPT));
    }
    return;
  }

  // Decided by the window's label, so any view inside main counts as main.
  const bool in_main = webshell::window_label(window) == kMainLabel;
  // On finish, only views in main get the window.open replacement, after the link script; at
  // start, main gets the fixed title while other windows sync theirs by script.
  if (phase == webshell::LoadPhase::Finished) {
    if (!webshell::eval_script(view, std::string(APP_LINK_SCRIPT))) return;
    if (in_main) (void)webshell::eval_script(view, std::string(WINDOW_OPEN_SCRIPT));
  } else if (in_main) {
    (void)webshell::send_window_op(window, WindowOp::set_title(MAIN_WINDOW_TITLE));
  } else {
    (void)webshell::eval_script(view, std::string(TITLE_SYNC_SCRIPT));
  }
}

}  // namespace client
