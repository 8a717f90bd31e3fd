// The start-up hook and the close confirmation of the main window.
#include "setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "webshell/dialog.hpp"
#include "webshell/fatal.hpp"

namespace client_test {
namespace {

// The whole line the fake logs for the close confirmation: title, message, and the button kind
// with its two labels, the first being the hide-to-tray choice.
const std::string kCloseDialog =
    "dialog: Zelqa游戏盒子|确认要关闭该应用吗?|OkCancel(最小化到系统托盘,关闭应用)";

class Setup : public ClientFixture {};

TEST_F(Setup, WiresListenerShortcutsAndTrayInOrder) {
  // Setup first listens on main, then registers the three combos (the same ids as in
  // RegistersTheThreeCombinationsWithOneHandler), then starts the tray with its first menu entry;
  // the tray build only has to appear somewhere later.
  ASSERT_TRUE(client::setup_app(app).ok());
  auto log = fake->log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "main: listen");
  EXPECT_EQ(log[1], "shortcuts: register 170,114,65617");
  EXPECT_EQ(log[2], "menu: new full_screen");
  EXPECT_NE(std::find(log.begin(), log.end(), "tray: build"), log.end());
  EXPECT_EQ(fake->listener_count("main"), 1u);
  EXPECT_TRUE(fake->tray().has_value());
}

TEST_F(Setup, AFailedIconBuildStillStarts) {
  // A failed icon build does not fail the start.
  fake->fail_tray_build();
  EXPECT_TRUE(client::setup_app(app).ok());
}

TEST_F(Setup, AFailedTrayMenuIsTheHooksError) {
  // Failing the first menu entry, full_screen, fails the hook with a message naming it, and no
  // tray is left.
  fake->fail_menu_entry(1);
  auto status = client::setup_app(app);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().message.find("full_screen"), std::string::npos);
  EXPECT_FALSE(fake->tray().has_value());
}

TEST_F(Setup, AFailedListenerFailsTheStart) {
  fake->fail("main", "listen");
  // A failed listener ends the start before anything else is logged.
  EXPECT_FALSE(client::setup_app(app).ok());
  EXPECT_EQ(fake->log(), Log{"main: listen failed"});
}

TEST_F(Setup, WithoutMainTheStartIsFatal) {
  // Death tests here use the threadsafe style, which runs the test afresh in the child process, so
  // the fake is set up again there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fake->remove_window("main");
  // A missing main window ends the process with code 101 and a message pointing into setup.cpp,
  // rather than returning an error.
  EXPECT_EXIT(client::setup_app(app), ::testing::ExitedWithCode(101),
              "main window must exist at .*setup\\.cpp:");
}

TEST_F(Setup, FailedShortcutsAreFatalBeforeTheTray) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Failed shortcut registration must end the process with code 101 before the tray is built; if
  // setup_app returned instead, the block writes a marker and exits with 0, failing the exit-code
  // expectation.
  fake->fail_key_registration();
  EXPECT_EXIT(
      {
        (void)client::setup_app(app);
        // Reached only if the hook went on.
        webshell::write_stderr(fake->tray() ? "tray built" : "returned");
        webshell::exit_process(0);
      },
      ::testing::ExitedWithCode(101),
      "failed to register the global shortcuts: key combination already registered");
}

TEST_F(Setup, StartupCheckFailureEndsOnlyItsTask) {
  // The check has nothing to talk to here: its error ends the task with its description.
  try {
    // Only TaskAbort is caught, so any other exception fails the test, and a TaskAbort must carry
    // the update check's prefix.
    client::startup_update_check(app);
    SUCCEED() << "the check succeeded";
  } catch (const webshell::TaskAbort& abort) {
    EXPECT_NE(std::string(abort.what()).find("the update check failed: "), std::string::npos);
  }
}

class CloseConfirmation : public ClientFixture {
 protected:
  // Two windows beside main, so the log shows how each close choice treats the other windows.
  void SetUp() override {
    fake->add_window("main2");
    fake->add_window("child");
  }
};

TEST_F(CloseConfirmation, HideToTrayHidesEveryWindow) {
  // Answering true picks the hide choice: every window, main included, is hidden, and the process
  // does not exit.
  fake->answer_dialogs([](const webshell::MessageBox&) { return true; });
  client::confirm_close(app);
  EXPECT_EQ(fake->log(), (Log{kCloseDialog, "main: Hide", "main2: Hide", "child: Hide"}));
  EXPECT_FALSE(fake->exit_code().has_value());
}

TEST_F(CloseConfirmation, QuitClosesAllButMainThenExits) {
  client::confirm_close(app);  // the fake's dialogs answer false: cancel, close box, no dialog
  // The close choice closes every window except main, then exits with 0; the confirmation itself
  // is the one dialog recorded, of kind Info.
  EXPECT_EQ(fake->log(), (Log{kCloseDialog, "main2: Close", "child: Close", "exit 0"}));
  auto dialogs = fake->dialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].kind, webshell::MessageKind::Info);
}

TEST_F(CloseConfirmation, FailedOperationsDoNotStopTheOthers) {
  // A failure on one window is logged and the rest still run, for Close as for Hide.
  fake->fail("main2", "Close");
  client::confirm_close(app);
  EXPECT_EQ(fake->log(), (Log{kCloseDialog, "main2: Close failed", "child: Close", "exit 0"}));

  fake->clear_log();
  fake->fail("main", "Hide");
  fake->answer_dialogs([](const webshell::MessageBox&) { return true; });
  client::confirm_close(app);
  EXPECT_EQ(fake->log(), (Log{kCloseDialog, "main: Hide failed", "main2: Hide", "child: Hide"}));
}

TEST_F(CloseConfirmation, OnlyCloseRequestsOfMainAreVetoed) {
  ASSERT_TRUE(client::setup_app(app).ok());
  // Close requests of other windows are not vetoed.
  EXPECT_FALSE(fake->fire_close_request("child"));
  EXPECT_FALSE(fake->fire_close_request("main2"));

  for (auto kind : {webshell::WindowEventInfo::Kind::Destroyed, webshell::WindowEventInfo::Kind::Resized,
                    webshell::WindowEventInfo::Kind::Focused, webshell::WindowEventInfo::Kind::DragDrop}) {
    webshell::CloseRequest request;
    client::on_main_window_event(app, webshell::WindowEventInfo{kind, &request});
    EXPECT_FALSE(request.vetoed());
  }

  // Main's close request is vetoed at once, while the dialog is answered later, so the exit is
  // awaited in the log and only one dialog appears.
  EXPECT_TRUE(fake->fire_close_request("main"));
  ASSERT_TRUE(fake->wait_for_log("exit 0"));
  auto log = fake->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), kCloseDialog), 1);
}

TEST_F(CloseConfirmation, EveryRequestOpensItsOwnDialog) {
  ASSERT_TRUE(client::setup_app(app).ok());
  // Both dialogs must be open at the same time before either is answered.
  std::mutex m;
  std::condition_variable cv;
  int open = 0;
  // Each answer waits until both dialogs are open and returns true, the hide choice, only if that
  // happens within 10 seconds, so one request's dialog never blocks the other's.
  fake->answer_dialogs([&](const webshell::MessageBox&) {
    std::unique_lock lock(m);
    ++open;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return open == 2; });
  });
  // Both requests are vetoed before either dialog is answered.
  EXPECT_TRUE(fake->fire_close_request("main"));
  EXPECT_TRUE(fake->fire_close_request("main"));
  // The boxes open on the event loop, which this thread runs.
  ASSERT_TRUE(fake->run_loop_until([&] {
    std::lock_guard lock(m);
    return open == 2;
  }));
  // Both answered "hide": two rounds of Hide to every window, no exit.
  ASSERT_TRUE(fake->wait_for_log("child: Hide", 2));
  ASSERT_TRUE(fake->wait_for_log("main: Hide", 2));
  auto log = fake->log();
  // Exactly two rounds of Hide, one per answered dialog.
  EXPECT_EQ(std::count(log.begin(), log.end(), "child: Hide"), 2);
  EXPECT_FALSE(fake->exit_code().has_value());
}

}  // namespace
}  // namespace client_test
