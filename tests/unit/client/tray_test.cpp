// The tray: building the menu and icon, pointer events, menu actions, mute.
#include "tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "client_fixture.hpp"
#include "client_settings.hpp"
#include "webshell/config.hpp"
#include "webshell/dialog.hpp"

namespace client_test {
namespace {

using webshell::ButtonState;
using webshell::MouseButton;
using webshell::TrayEventKind;
using webshell::TrayPointerEvent;

// Entries are created in this order, which differs from the menu order below: full_screen and mute
// are created first but come third and fourth in the menu.
const Log kCreation = {"menu: new full_screen",      "menu: new check mute", "menu: new refresh",
                       "menu: new official_website", "menu: new contact_us", "menu: new help",
                       "menu: new version",          "menu: new quit"};
const std::string kMenu = "menu: tray official_website,contact_us,full_screen,mute,refresh,help,version,quit";

// Counts UTF-8 code points by counting every byte that is not a continuation byte (10xxxxxx): a
// 3-byte character adds 1, an ASCII byte adds 1.
std::size_t code_points(std::string_view utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

class Tray : public ClientFixture {
 protected:
  // MUTED is a global flag, reset before and after each test so that no test's toggles leak into
  // another.
  void SetUp() override { client::MUTED = false; }
  void TearDown() override { client::MUTED = false; }
};

TEST_F(Tray, CreatesTheEntriesThenTheMenuThenTheIcon) {
  ASSERT_TRUE(client::create_tray(app).ok());
  Log expected = kCreation;
  expected.push_back(kMenu);
  expected.push_back("tray: build");
  EXPECT_EQ(fake->log(), expected);

  auto tray = fake->tray();
  ASSERT_TRUE(tray.has_value());
  EXPECT_EQ(tray->id, "tray");
  EXPECT_EQ(tray->tooltip, "Zelqa游戏");
  ASSERT_TRUE(tray->icon.has_value());
  EXPECT_EQ(tray->icon->width, 32u);
  EXPECT_EQ(tray->icon->height, 32u);
  // 32 × 32 pixels × 4 RGBA bytes = 4096.
  EXPECT_EQ(tray->icon->rgba.size(), 4096u);
  // A left click is not meant to open the menu; the pointer handler restores the windows instead.
  EXPECT_FALSE(tray->left_click_opens_menu);
  EXPECT_TRUE(tray->on_menu_selection);
  EXPECT_TRUE(tray->on_pointer_event);

  ASSERT_TRUE(tray->menu.has_value());
  std::vector<std::string> labels;
  for (const auto& entry : tray->menu->entries) {
    labels.push_back(entry.label);
    EXPECT_TRUE(entry.enabled) << entry.id;
    EXPECT_FALSE(entry.accelerator.has_value()) << entry.id;
    // Only the mute entry is checkable, and it starts unchecked.
    EXPECT_EQ(entry.checkable, entry.id == "mute") << entry.id;
    EXPECT_FALSE(entry.checked) << entry.id;
  }
  // Labels in menu order; the version label carries the fixture package's version, 1.0.6.
  EXPECT_EQ(labels, (std::vector<std::string>{"Morvex官网", "客服中心", "全屏模式", "静音模式", "刷新",
                                              "使用帮助", "版本 1.0.6(检查更新)", "退出"}));
}

TEST_F(Tray, VersionLabelFollowsThePackageVersion) {
  auto context = webshell::fake::minimal_context();
  // The version label follows the package version, pre-release part included.
  context.package.version = *webshell::parse_version("2.10.0-beta.1");
  auto other = webshell::fake::FakeRuntime::create(std::move(context));
  ASSERT_TRUE(client::create_tray(other->handle()).ok());
  EXPECT_EQ(other->tray()->menu->entries[6].label, "版本 2.10.0-beta.1(检查更新)");
  other->release_handlers();
}

TEST_F(Tray, TheFirstFailedEntryEndsTheCreation) {
  // Failing entry nth stops the creation there: the log holds entries 1 to nth with the last
  // marked failed, and no tray exists. The error names that entry's id, the text after the last
  // space, e.g. "mute" for nth = 2.
  for (int nth = 1; nth <= 8; ++nth) {
    SCOPED_TRACE(nth);
    auto fake = make_fake();
    fake->fail_menu_entry(nth);
    auto status = client::create_tray(fake->handle());
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find(kCreation[nth - 1].substr(kCreation[nth - 1].rfind(' ') + 1)),
              std::string::npos);
    Log expected(kCreation.begin(), kCreation.begin() + nth);
    expected.back() += " failed";
    EXPECT_EQ(fake->log(), expected);
    EXPECT_FALSE(fake->tray().has_value());
  }
}

TEST_F(Tray, AFailedMenuLeavesNoIcon) {
  // A failed menu is an error, and the icon is never built.
  fake->fail_tray_menu();
  EXPECT_FALSE(client::create_tray(app).ok());
  EXPECT_EQ(fake->log().back(), kMenu + " failed");
  EXPECT_FALSE(fake->tray().has_value());
}

TEST_F(Tray, AFailedIconBuildIsNotAnError) {
  // A failed icon build is only logged.
  fake->fail_tray_build();
  EXPECT_TRUE(client::create_tray(app).ok());
  EXPECT_EQ(fake->log().back(), "tray: build failed");
}

TEST_F(Tray, OnlyALeftClickReleaseBringsTheWindowsBack) {
  fake->add_window("child");
  ASSERT_TRUE(client::create_tray(app).ok());
  struct Case {
    TrayEventKind kind;
    MouseButton button;
    ButtonState state;
    bool acts;
  };
  const std::vector<Case> cases = {
      {TrayEventKind::Click, MouseButton::Left, ButtonState::Up, true},
      {TrayEventKind::Click, MouseButton::Left, ButtonState::Down, false},
      {TrayEventKind::Click, MouseButton::Right, ButtonState::Up, false},
      {TrayEventKind::Click, MouseButton::Middle, ButtonState::Up, false},
      {TrayEventKind::DoubleClick, MouseButton::Left, ButtonState::Up, false},
      {TrayEventKind::Enter, MouseButton::Left, ButtonState::Up, false},
      {TrayEventKind::Move, MouseButton::Left, ButtonState::Up, false},
      {TrayEventKind::Leave, MouseButton::Left, ButtonState::Up, false},
  };
  for (const auto& c : cases) {
    fake->clear_log();
    TrayPointerEvent event;
    event.kind = c.kind;
    event.button = c.button;
    event.button_state = c.state;
    fake->tray_pointer(event);
    Log expected;
    // Only a left-button release on a click acts: main is shown, unminimized, shown again and
    // focused, and then each other window is shown.
    if (c.acts) expected = {"main: Show", "main: Unminimize", "main: Show", "main: SetFocus", "child: Show"};
    EXPECT_EQ(fake->log(), expected) << static_cast<int>(c.kind) << "/" << static_cast<int>(c.button) << "/"
                                     << static_cast<int>(c.state);
  }
}

TEST_F(Tray, AFailureOnOneWindowDoesNotStopTheOthers) {
  fake->add_window("child");
  fake->fail("main", "Show");
  fake->fail("main", "Unminimize");
  // Called directly with a default event; failures on main are logged and the later steps still
  // run.
  client::handle_tray_icon_click(webshell::TrayRef{app, "tray"}, TrayPointerEvent{});
  EXPECT_EQ(fake->log(), (Log{"main: Show failed", "main: Unminimize failed", "main: Show failed",
                              "main: SetFocus", "child: Show"}));
}

TEST_F(Tray, MenuActions) {
  const std::string portal = "https://" + std::string(settings::PORTAL_HOST);
  struct Case {
    std::string id;
    Log expected;
  };
  const std::vector<Case> cases = {
      {"full_screen", {"main: query IsMaximizable", "main: SetFullscreen(true)"}},
      {"refresh", {"main: eval RELOAD_SCRIPT"}},
      {"official_website", {"open_in_browser " + portal + "/"}},
      {"contact_us", {"open_in_browser " + portal + "/service/"}},
      {"quit", {"exit 0"}},
      {"Quit", {}},
      {"quit ", {}},
      {"", {}},
      {"unknown", {}},
  };
  for (const auto& c : cases) {
    fake->clear_log();
    client::handle_menu_event(app, webshell::MenuSelection{c.id});
    EXPECT_EQ(fake->log(), c.expected) << c.id;
  }
}

TEST_F(Tray, FullScreenOnlyWhenMaximizable) {
  // A false or failed maximizable answer means nothing follows the query.
  for (auto answer : {webshell::Result<bool>(false), webshell::Result<bool>(webshell::make_error("gone"))}) {
    fake->clear_log();
    fake->answer_query("main", webshell::WindowQuery::IsMaximizable, answer);
    client::handle_menu_event(app, webshell::MenuSelection{"full_screen"});
    EXPECT_EQ(fake->log(), Log{"main: query IsMaximizable"});
  }
}

TEST_F(Tray, WithoutMainTheWindowEntriesDoNothing) {
  // Without main the three window entries do nothing, and mute leaves the flag off.
  fake->remove_window("main");
  for (const char* id : {"full_screen", "mute", "refresh"}) {
    client::handle_menu_event(app, webshell::MenuSelection{id});
  }
  EXPECT_EQ(fake->log(), Log{});
  EXPECT_FALSE(client::MUTED);
}

TEST_F(Tray, MuteTogglesTheMainPage) {
  ASSERT_TRUE(client::create_tray(app).ok());
  fake->clear_log();
  fake->select_menu("mute");
  EXPECT_TRUE(client::MUTED);
  fake->select_menu("mute");
  EXPECT_FALSE(client::MUTED);
  // Each toggle gets main's native view and then sets muted to the new flag value.
  EXPECT_EQ(fake->log(), (Log{"main: with_native_view", "main: muted(true)", "main: with_native_view",
                              "main: muted(false)"}));
  // The platform's check mark inverted twice as well.
  EXPECT_FALSE(fake->tray()->menu->entries[3].checked);
}

TEST_F(Tray, MuteWithoutTheNativeViewLeavesTheFlag) {
  // The flag flips only after the native view is obtained.
  fake->fail("main", "with_native_view");
  client::handle_menu_event(app, webshell::MenuSelection{"mute"});
  EXPECT_FALSE(client::MUTED);
}

TEST_F(Tray, AFailedMuteCallKeepsTheNewFlag) {
  // Once the native view is obtained the flag stays flipped, even when the muted call fails.
  fake->fail("main", "muted");
  client::handle_menu_event(app, webshell::MenuSelection{"mute"});
  EXPECT_TRUE(client::MUTED);
}

TEST_F(Tray, FlipMutedReturnsTheOldValueUnderContention) {
  // flip_muted returns the value before the flip: false then true, leaving the flag false.
  EXPECT_FALSE(client::flip_muted());
  EXPECT_TRUE(client::flip_muted());
  // An even number of flips from many threads at once leaves the flag as it was.
  std::vector<std::thread> threads;
  // 8 threads × 1000 flips = 8000 flips, an even number, so the flag ends false only if no flip is
  // lost.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) client::flip_muted();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(client::MUTED);
}

TEST_F(Tray, HelpShowsItsDialogOnATask) {
  client::handle_menu_event(app, webshell::MenuSelection{"help"});
  // The help dialog opens on a task, so the test waits for its log line: title, help text and a
  // lone Ok button.
  ASSERT_TRUE(fake->wait_for_log("dialog: 使用帮助|" + std::string(client::HELP_TEXT) + "|Ok"));
  auto dialogs = fake->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, webshell::MessageKind::Info);
  EXPECT_EQ(dialogs[0].buttons, webshell::MessageButtons::ok());
}

TEST(HelpText, IsExact) {
  EXPECT_EQ(client::HELP_TEXT,
            "1.F11键进入全屏/Esc键取消全屏. \n 2.Alt + ← 返回上一页. \n 3.按Ctrl+R键刷新游戏.");
  // 101 bytes but 57 code points, the multi-byte characters making up the difference.
  EXPECT_EQ(client::HELP_TEXT.size(), 101u);
  EXPECT_EQ(code_points(client::HELP_TEXT), 57u);
  EXPECT_NE(client::HELP_TEXT.find("\xE2\x86\x90"), std::string_view::npos);  // U+2190
}

}  // namespace
}  // namespace client_test
