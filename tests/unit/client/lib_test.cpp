// The assembly of the shell, the hand-over from a second launch and "greet".
#include "lib.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client_fixture.hpp"
#include "webshell/command.hpp"
#include "webshell/context.hpp"

namespace client_test {
namespace {

using nlohmann::json;

class SecondInstance : public ClientFixture {};

// Main is shown, unminimised and focused in that order; each case makes one step fail and expects
// it logged as failed with no later step run.
TEST_F(SecondInstance, BringsMainBackStoppingAtTheFirstFailure) {
  fake->add_window("child");
  struct Case {
    std::string failing;
    Log expected;
  };
  const std::vector<Case> cases = {
      {"", {"main: Show", "main: Unminimize", "main: SetFocus"}},
      {"Show", {"main: Show failed"}},
      {"Unminimize", {"main: Show", "main: Unminimize failed"}},
      {"SetFocus", {"main: Show", "main: Unminimize", "main: SetFocus failed"}},
  };
  for (const auto& c : cases) {
    // A fresh fake per case, so each log starts empty.
    auto fake = make_fake();
    fake->add_window("child");
    // An empty name means no step fails.
    if (!c.failing.empty()) fake->fail("main", c.failing);
    // Only main's steps appear in the log; the child window is never touched.
    client::on_second_instance(fake->handle(), {"/opt/zelqa/zelqa", "--flag"}, "/home/user");
    EXPECT_EQ(fake->log(), c.expected) << c.failing;
  }
}

TEST_F(SecondInstance, WithoutMainNothingHappens) {
  fake->remove_window("main");
  fake->add_window("child");
  client::on_second_instance(app, {}, "");
  // With no main window, nothing is done to any other window either.
  EXPECT_EQ(fake->log(), Log{});
}

// Keeps the one answer a call gets.
struct Recorder : webshell::CommandResponder {
  std::optional<json> value;
  std::optional<std::string> error;
  // Counts both kinds of answer, so a test can check that a call was answered exactly once.
  int answers = 0;
  void resolve(json v) override {
    value = std::move(v);
    ++answers;
  }
  void reject(std::string message) override {
    error = std::move(message);
    ++answers;
  }
};

TEST(DispatchCommand, Greet) {
  struct Case {
    std::string what;
    std::string name;
    std::variant<json, std::vector<std::uint8_t>> payload;
    bool handled;
    std::optional<std::string> reply_prefix;  // resolved with a text starting so
    std::optional<std::string> error_prefix;  // rejected with a text starting so
  };
  // Names match exactly: a different case or a trailing space leaves the call unhandled and
  // unanswered, while a missing or wrongly typed name is still handled but rejected.
  const std::vector<Case> cases = {
      {"a name", "greet", json{{"name", "abc"}}, true, "Hello, abc!", std::nullopt},
      {"the empty name", "greet", json{{"name", ""}}, true, "Hello, !", std::nullopt},
      {"a name with text of its own", "greet", json{{"name", "游戏 <b>"}}, true, "Hello, 游戏 <b>!",
       std::nullopt},
      {"no arguments", "greet", json::object(), true, std::nullopt,
       "invalid args `name` for command `greet`: command greet missing required key name"},
      {"a number", "greet", json{{"name", 42}}, true, std::nullopt,
       "invalid args `name` for command `greet`: "},
      {"null", "greet", json{{"name", nullptr}}, true, std::nullopt,
       "invalid args `name` for command `greet`: "},
      {"bytes", "greet", std::vector<std::uint8_t>{1}, true, std::nullopt,
       "invalid args `name` for command `greet`: command greet expected a value for key name but the IPC "
       "call "
       "used a bytes payload"},
      {"other case", "Greet", json{{"name", "abc"}}, false, std::nullopt, std::nullopt},
      {"longer name", "greet ", json{{"name", "abc"}}, false, std::nullopt, std::nullopt},
      {"other command", "hello", json{{"name", "abc"}}, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto recorder = std::make_shared<Recorder>();
    webshell::CommandCall call;
    call.name = c.name;
    call.payload = c.payload;
    call.responder = recorder;
    // The return value says whether the command was recognised; a recognised call answers once, an
    // unrecognised one never.
    EXPECT_EQ(client::dispatch_command(call), c.handled);
    EXPECT_EQ(recorder->answers, c.handled ? 1 : 0);
    if (c.reply_prefix) {
      ASSERT_TRUE(recorder->value && recorder->value->is_string());
      // rfind(prefix, 0) == 0 tests for a prefix, since it only searches at position 0.
      EXPECT_EQ(recorder->value->get<std::string>().rfind(*c.reply_prefix, 0), 0u) << *recorder->value;
    }
    if (c.error_prefix) {
      ASSERT_TRUE(recorder->error.has_value());
      EXPECT_EQ(recorder->error->rfind(*c.error_prefix, 0), 0u) << *recorder->error;
    }
  }
}

// Thrown by the fake shell in place of an event loop that never returns.
struct LoopStarted {};

TEST(Run, RegistersServicesAndHooksThenHandsTheContextToTheShell) {
  auto& shell = webshell::fake::fake_shell();
  // The fake shell calls loop where a real one would block; throwing lets run() come back to the
  // test after everything has been registered.
  shell.loop = [](webshell::fake::ShellRun&) { throw LoopStarted{}; };
  EXPECT_THROW(client::run(), LoopStarted);
  // The fake shell is one shared object, so its loop is cleared for later tests.
  shell.loop = nullptr;

  ASSERT_TRUE(shell.last.has_value());
  const auto& builder = shell.last->builder;
  std::vector<std::string> names;
  for (const auto& plugin : builder.plugins) names.push_back(plugin.name);
  // The single-instance plugin comes first, which is why its callback is read from index 0.
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "shell", "updater", "global-shortcut",
                                             "dialog", "opener"}));
  EXPECT_TRUE(builder.plugins[0].on_second_instance);
  EXPECT_TRUE(builder.setup);
  EXPECT_TRUE(builder.page_load);
  EXPECT_TRUE(builder.dispatcher);
  EXPECT_EQ(shell.last->context.package.name, "Zelqa游戏盒子");

  // The registered callbacks are the client's own.
  auto fake = make_fake();
  // The stored callback produces the same three steps as on_second_instance, showing it is the
  // client's own handler.
  builder.plugins[0].on_second_instance(fake->handle(), {}, "");
  EXPECT_EQ(fake->log(), (Log{"main: Show", "main: Unminimize", "main: SetFocus"}));
  webshell::CommandCall call;
  call.name = "greet";
  call.payload = json{{"name", "x"}};
  EXPECT_TRUE(builder.dispatcher(call));
  // Clears the recorded run from the shared fake.
  shell.last.reset();
}

TEST(Run, AShellThatCannotBuildIsFatal) {
  // The threadsafe style re-runs the test binary for the child instead of forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  webshell::fake::fake_shell().result = webshell::ShellError{"no web engine"};
  // run() must exit with code 101 and print the shell error followed by a location in lib.cpp.
  EXPECT_EXIT(client::run(), ::testing::ExitedWithCode(101),
              "error while running application: no web engine at .*lib\\.cpp:");
  // Replaces the failure set above, since the fake shell is shared by later tests in the process.
  webshell::fake::fake_shell().result = webshell::ShellError{"the fake shell has no event loop"};
}

}  // namespace
}  // namespace client_test
