// The shell's threading rules, as every backend follows them, seen through
// the fake backend's event loop: what acts at once on the loop thread, what
// waits in the loop's queue, what waits for the loop's answer, and what the
// loop thread alone may do.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake_runtime.hpp"
#include "webshell/dialog.hpp"
#include "webshell/runtime.hpp"

namespace {

using namespace webshell;
using Lines = std::vector<std::string>;

class ThreadRules : public ::testing::Test {
 protected:
  void SetUp() override { fake->add_window("main"); }
  ~ThreadRules() override { fake->release_handlers(); }

  // Runs `body` on a thread of its own and waits for it.
  static void on_worker(const std::function<void()>& body) { std::thread(body).join(); }

  // Waits (without running the loop) until `count` closures wait in the queue.
  bool queued(std::size_t count) {
    for (int i = 0; i < 2000 && fake->queued() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fake->queued() == count;
  }

  std::shared_ptr<fake::FakeRuntime> fake = fake::FakeRuntime::create();
  ClientHandle app = fake->handle();
};

TEST_F(ThreadRules, OnTheLoopThreadAnOperationActsAtOnceButACloseWaits) {
  auto main = fake->window("main");
  int close_requests = 0;
  ASSERT_TRUE(add_window_listener(main, [&](const WindowEventInfo& event) {
                if (event.kind != WindowEventInfo::Kind::CloseRequested) return;
                ++close_requests;
                event.close_request->veto();
              }).ok());

  EXPECT_TRUE(send_window_op(main, WindowOp::hide()).ok());
  EXPECT_TRUE(eval_script(main, "first()").ok());
  EXPECT_EQ(fake->queued(), 0u);
  EXPECT_EQ(fake->log(), (Lines{"main: listen", "main: Hide", "main: eval first()"}));

  // The close request reaches the listeners only when the loop gets to it.
  EXPECT_TRUE(send_window_op(main, WindowOp::close()).ok());
  EXPECT_TRUE(send_window_op(main, WindowOp::show()).ok());
  EXPECT_EQ(fake->queued(), 1u);
  EXPECT_EQ(close_requests, 0);
  EXPECT_EQ(fake->run_queued(), 1u);
  EXPECT_EQ(close_requests, 1);
  EXPECT_EQ(fake->carried_out(), Lines{"main: Close"});
  EXPECT_TRUE(fake->find_window("main").has_value());  // vetoed

  // Carried out at once, an operation reports its own outcome.
  fake->remove_window("main");
  EXPECT_FALSE(send_window_op(main, WindowOp::show()).ok());
}

TEST_F(ThreadRules, FromAnotherThreadOperationsScriptsAndExitWaitInOrder) {
  auto main = fake->window("main");
  std::vector<bool> results;
  on_worker([&] {
    results.push_back(send_window_op(main, WindowOp::set_title("a")).ok());
    results.push_back(eval_script(main, "second()").ok());
    results.push_back(send_window_op(main, WindowOp::set_fullscreen(true)).ok());
    exit_app(app, 3);
    // A window that does not exist cannot be sent anything.
    results.push_back(send_window_op(WindowRef{app, 99, "gone"}, WindowOp::hide()).ok());
  });
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, false}));
  // Asked for, not carried out: the calls are recorded, the queue holds them.
  EXPECT_EQ(fake->log(), (Lines{"main: SetTitle(a)", "main: eval second()", "main: SetFullscreen(true)",
                                "exit 3", "window 99: Hide failed"}));
  EXPECT_EQ(fake->queued(), 4u);
  EXPECT_FALSE(fake->exit_code().has_value());

  // An operation made on the loop thread meanwhile acts at once, ahead of them.
  EXPECT_TRUE(send_window_op(main, WindowOp::maximize()).ok());
  EXPECT_EQ(fake->queued(), 4u);
  EXPECT_EQ(fake->run_queued(), 4u);
  EXPECT_EQ(fake->carried_out(),
            (Lines{"main: SetTitle(a)", "main: eval second()", "main: SetFullscreen(true)", "exit 3"}));
  EXPECT_EQ(fake->exit_code(), 3);
}

TEST_F(ThreadRules, FromAnotherThreadQueriesAndDialogsWaitForTheLoop) {
  auto main = fake->window("main");
  fake->answer_query("main", WindowQuery::IsFullscreen, true);
  fake->answer_dialogs([](const MessageBox& box) { return box.message == "sure?"; });

  struct Case {
    std::string what;
    std::function<Result<bool>()> call;
    Lines logged;  // by the loop
  };
  const std::vector<Case> cases = {
      {"query", [&] { return query_window(main, WindowQuery::IsFullscreen); }, {"main: query IsFullscreen"}},
      {"dialog",
       [&] { return Result<bool>(show_blocking(new_message_box(*dialog_service(app), "sure?"))); },
       {"dialog: Zelqa游戏盒子|sure?|Ok"}},
      {"native view",
       [&] {
         bool ran = false;
         auto status = with_native_view(main, [&](NativeView) { ran = true; });
         return status ? Result<bool>(ran) : status.error();
       },
       {"main: with_native_view"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->clear_log();
    auto answer = std::async(std::launch::async, c.call);
    ASSERT_TRUE(queued(1));
    // Only the loop answers: nothing has happened yet.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(fake->log().empty());
    ASSERT_TRUE(fake->run_loop_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto result = answer.get();
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(*result);
    EXPECT_EQ(fake->log(), c.logged);
  }
}

TEST_F(ThreadRules, TrayMenusAndShortcutsAreMadeOnTheLoopThreadOnly) {
  auto status_of = [](const auto& result) { return result ? Status() : Status(result.error()); };
  struct Case {
    std::string what;
    std::function<Status()> make;
    std::string refusal;
    std::string logged;  // on the loop thread
  };
  const std::vector<Case> cases = {
      {"menu entry", [&] { return status_of(new_menu_entry(app, "quit", "Quit", true, std::nullopt)); },
       "menu entries must be created on the event-loop thread", "menu: new quit"},
      {"tray menu", [&] { return status_of(new_tray_menu(app, {})); },
       "menus must be created on the event-loop thread", "menu: tray "},
      {"tray icon", [&] { return status_of(build_tray(new_tray("tray"), app)); },
       "the tray icon must be built on the event-loop thread", "tray: build"},
      {"shortcuts", [&] { return register_key_combos(*shortcut_service(app), {}, {}); },
       "global shortcuts must be registered on the event-loop thread", "shortcuts: register "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake->clear_log();
    Status off_loop;
    on_worker([&] { off_loop = c.make(); });
    ASSERT_FALSE(off_loop.ok());
    EXPECT_EQ(off_loop.error().message, c.refusal);
    EXPECT_TRUE(fake->log().empty());
    EXPECT_EQ(fake->queued(), 0u);
    EXPECT_TRUE(c.make().ok());
    EXPECT_EQ(fake->log(), Lines{c.logged});
  }
}

TEST_F(ThreadRules, LoopOnlyCodeOnAnotherThreadEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(on_worker([&] { fake->fire_window_event("main", WindowEventInfo::Kind::Focused); }),
               "fire_window_event must run on the event-loop thread");
  EXPECT_DEATH(on_worker([&] { fake->run_queued(); }), "run_queued must run on the event-loop thread");
}

}  // namespace
