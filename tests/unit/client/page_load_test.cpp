// The page-load hook's decisions, one row per kind of page, window and phase.
#include "page_load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "client_fixture.hpp"
#include "client_settings.hpp"

namespace client_test {
namespace {

using webshell::LoadPhase;
// Shorthands so that each case row fits on one line.
constexpr auto S = LoadPhase::Started;
constexpr auto F = LoadPhase::Finished;

// Builds an https URL on the sign-in callback host; rest may begin with a port, as in ":8443/...".
std::string h5(std::string_view rest) {
  return "https://" + std::string(settings::SIGN_IN_CALLBACK_HOST) + std::string(rest);
}

std::string upper(std::string text) {
  // toupper expects unsigned char values; the lambda's parameter avoids undefined behaviour for
  // bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

struct Case {
  std::string what;
  std::string label;  // the view and its window
  std::string url;
  LoadPhase phase;
  Log expected;
  // Pairs of window label and operation that the fake makes fail; left empty, every step succeeds.
  std::vector<std::pair<std::string, std::string>> failures = {};
};

// Shorthands for the log lines.
std::string ncm(const std::string& w) { return w + ": eval NO_CONTEXT_MENU_SCRIPT"; }
// Log lines name the script constant, not its text.
std::string ev(const std::string& w, const std::string& script) { return w + ": eval " + script; }

// Every page load first runs the no-context-menu script; on a callback page the pop-up then closes
// and main is reloaded.
Log sign_in_closed() { return {ncm("newwindow"), "newwindow: Close", "main: eval RELOAD_SCRIPT"}; }
// A game page starting hides the top frame, then runs the game-title script.
Log game_started(const std::string& w) {
  return {ncm(w), ev(w, "HIDE_TOP_FRAME_SCRIPT"), ev(w, "GAME_TITLE_SCRIPT")};
}
// When it finishes, the window is made maximizable, maximised, then made resizable, in that order.
Log game_finished(const std::string& w) {
  return {ncm(w), w + ": SetMaximizable(true)", w + ": Maximize", w + ": SetResizable(true)"};
}
Log other_started(const std::string& w) {
  // Main gets its title set directly; any other window runs the title-sync script instead.
  if (w == "main") return {ncm(w), "main: SetTitle(Morvex游戏盒子)"};
  return {ncm(w), ev(w, "TITLE_SYNC_SCRIPT")};
}
Log other_finished(const std::string& w) {
  // Only main also runs the window-open script, after the link script.
  if (w == "main") return {ncm(w), ev(w, "APP_LINK_SCRIPT"), ev(w, "WINDOW_OPEN_SCRIPT")};
  return {ncm(w), ev(w, "APP_LINK_SCRIPT")};
}

const std::string kPortalPage = "https://www.example.com/pc.php?x=1";
const std::string kGamePage = "https://www.example.com/game/play.php?id=3&is_client=1";
// Used only as a window label that is neither "main" nor "newwindow".
const std::string kLinkWindow = "aHR0cHM6Ly93d3cu";

// The callback rule applies only in the window labelled "newwindow" and only on the callback host,
// matched regardless of case and with or without a port; the path markers are case-sensitive and
// may sit inside a longer path, while the query marker counts only in the query. The game marker
// is matched as text inside the query, case-sensitively, in any window.
std::vector<Case> cases() {
  return {
      // The sign-in callback rule, in the pop-up, both phases.
      {"weixin callback started", "newwindow", h5("/index.php?m=Login&a=weixin&code=7"), S, sign_in_closed()},
      {"weixin callback finished", "newwindow", h5("/index.php?m=Login&a=weixin&code=7"), F,
       sign_in_closed()},
      {"qq callback", "newwindow", h5("/login/qqcallback?code=1"), S, sign_in_closed()},
      {"weibo callback", "newwindow", h5("/login/weibocallback"), F, sign_in_closed()},
      {"qq marker inside a longer path", "newwindow", h5("/api/login/qqcallback2"), S, sign_in_closed()},
      {"callback host in capitals", "newwindow",
       "https://" + upper(std::string(settings::SIGN_IN_CALLBACK_HOST)) + "/login/qqcallback", S,
       sign_in_closed()},
      {"callback host with a port", "newwindow", h5(":8443/login/weibocallback"), S, sign_in_closed()},
      // ... and where it does not apply.
      {"callback marker in capitals", "newwindow", h5("/LOGIN/QQCALLBACK"), S, other_started("newwindow")},
      {"weixin marker only in the path", "newwindow", h5("/m=Login&a=weixin"), S, other_started("newwindow")},
      {"weixin marker only in the fragment", "newwindow", h5("/index.php#m=Login&a=weixin"), F,
       other_finished("newwindow")},
      {"callback on an IP host", "newwindow", "https://127.0.0.1/login/qqcallback", S,
       other_started("newwindow")},
      {"callback on another host", "newwindow", "https://www.example.com/login/qqcallback", S,
       other_started("newwindow")},
      {"callback in a named window", "login", h5("/login/qqcallback"), S, other_started("login")},
      {"callback in a link window", kLinkWindow, h5("/index.php?m=Login&a=weixin"), F,
       other_finished(kLinkWindow)},
      {"callback in main", "main", h5("/login/weibocallback"), S, other_started("main")},
      {"H5 page without marker", "newwindow", h5("/index.php?m=Home"), S, other_started("newwindow")},
      {"H5 game page without sign-in marker", "newwindow", h5("/play?is_client=1"), S,
       game_started("newwindow")},

      // The game-page rule.
      {"game page in main started", "main", kGamePage, S, game_started("main")},
      {"game page in main finished", "main", kGamePage, F, game_finished("main")},
      {"game page in another window started", kLinkWindow, kGamePage, S, game_started(kLinkWindow)},
      {"game page in another window finished", kLinkWindow, kGamePage, F, game_finished(kLinkWindow)},
      {"marker inside a longer value", "main", "https://www.example.com/g?a=1&is_client=10", F,
       game_finished("main")},
      {"marker inside a longer key", "main", "https://www.example.com/g?x_is_client=1", S,
       game_started("main")},
      {"marker in capitals", "main", "https://www.example.com/g?IS_CLIENT=1", S, other_started("main")},
      {"marker only in the path", "main", "https://www.example.com/is_client=1/g", S, other_started("main")},
      {"marker only in the fragment", "main", "https://www.example.com/g#is_client=1", F,
       other_finished("main")},

      // Every other page.
      {"page in main started", "main", kPortalPage, S, other_started("main")},
      {"page in main finished", "main", kPortalPage, F, other_finished("main")},
      {"page in another window started", "newwindow", kPortalPage, S, other_started("newwindow")},
      {"page in another window finished", "newwindow", kPortalPage, F, other_finished("newwindow")},
      {"page without query in main", "main", "https://www.example.com/", S, other_started("main")},
      {"window labelled like main but longer", "main2", kPortalPage, F, other_finished("main2")},

      // A failed step ends the call.
      {"no-context-menu script fails",
       "main",
       kPortalPage,
       F,
       {"main: eval NO_CONTEXT_MENU_SCRIPT failed"},
       {{"main", "eval NO_CONTEXT_MENU_SCRIPT"}}},
      {"pop-up does not close",
       "newwindow",
       h5("/login/qqcallback"),
       S,
       {ncm("newwindow"), "newwindow: Close failed"},
       {{"newwindow", "Close"}}},
      {"reload fails after the close",
       "newwindow",
       h5("/login/qqcallback"),
       S,
       {ncm("newwindow"), "newwindow: Close", "main: eval RELOAD_SCRIPT failed"},
       {{"main", "eval"}}},
      {"maximizable fails",
       "main",
       kGamePage,
       F,
       {ncm("main"), "main: SetMaximizable(true) failed"},
       {{"main", "SetMaximizable"}}},
      {"maximize fails",
       "main",
       kGamePage,
       F,
       {ncm("main"), "main: SetMaximizable(true)", "main: Maximize failed"},
       {{"main", "Maximize"}}},
      {"hide-top-frame script fails",
       "main",
       kGamePage,
       S,
       {ncm("main"), ev("main", "HIDE_TOP_FRAME_SCRIPT") + " failed"},
       {{"main", "eval HIDE_TOP_FRAME_SCRIPT"}}},
      {"link script fails",
       "main",
       kPortalPage,
       F,
       {ncm("main"), ev("main", "APP_LINK_SCRIPT") + " failed"},
       {{"main", "eval APP_LINK_SCRIPT"}}},
      {"title fails",
       "main",
       kPortalPage,
       S,
       {ncm("main"), "main: SetTitle(Morvex游戏盒子) failed"},
       {{"main", "SetTitle"}}},
  };
}

class PageLoad : public ClientFixture {};

// Each row gets its own fake, in which "main" already exists; only other labels are added.
TEST(PageLoadRules, DecisionTable) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    auto fake = make_fake();
    if (c.label != "main") fake->add_window(c.label);
    for (const auto& [label, op] : c.failures) fake->fail(label, op);

    // The URL is parsed first, so a row with a bad URL fails here rather than inside the hook.
    auto url = webshell::url::parse_url(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    client::handle_page_load(fake->view(c.label), webshell::PageLoadInfo{*url, c.phase});
    // The whole log must match, so an extra or missing step fails the row.
    EXPECT_EQ(fake->log(), c.expected);
  }
}

// With main removed, every URL kind and phase stops after the first script, including pages whose
// other steps would act only on their own window.
TEST_F(PageLoad, WithoutMainOnlyTheNoContextMenuScriptRuns) {
  fake->add_window("newwindow");
  fake->remove_window("main");
  for (const auto& url : {h5("/login/qqcallback"), kPortalPage, kGamePage}) {
    for (auto phase : {S, F}) {
      // The log is cleared per run so each one is compared alone.
      fake->clear_log();
      client::handle_page_load(fake->view("newwindow"),
                               webshell::PageLoadInfo{*webshell::url::parse_url(url), phase});
      EXPECT_EQ(fake->log(), Log{ncm("newwindow")}) << url;
    }
  }
}

TEST(PageScriptsText, ReloadScriptIsExact) {
  // The 25-byte statement plus CR LF makes 27.
  EXPECT_EQ(client::RELOAD_SCRIPT, "window.location.reload();\r\n");
  EXPECT_EQ(client::RELOAD_SCRIPT.size(), 27u);
  // size() counts bytes, so each multibyte UTF-8 character in the title adds more than one.
  EXPECT_EQ(std::string_view(client::MAIN_WINDOW_TITLE).size(), 18u);
}

}  // namespace
}  // namespace client_test
