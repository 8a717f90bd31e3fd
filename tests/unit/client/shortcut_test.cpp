// The global shortcuts: registration and the handler's decisions.
#include "shortcut.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_fixture.hpp"

namespace client_test {
namespace {

using webshell::ComboState;
using webshell::KeyCombo;
namespace Key = webshell::ComboKey;
namespace Mod = webshell::KeyModifiers;

// The three registered combos; kBack is also what handle_key_combo gets as its back combo in every
// call here.
const KeyCombo kF11 = KeyCombo::make(Mod::NONE, Key::F11);
const KeyCombo kEscape = KeyCombo::make(Mod::NONE, Key::Escape);
const KeyCombo kBack = KeyCombo::make(Mod::ALT, Key::ArrowRight);

// Every press queries both states of main first, even when nothing follows.
const std::string kAskMax = "main: query IsMaximizable";
const std::string kAskFull = "main: query IsFullscreen";

using Answer = std::optional<bool>;  // none: the question fails

// One row: the combo and press state, the answers to the two queries, the operations to fail on
// main, and the log that must result.
struct Case {
  std::string what;
  KeyCombo combo;
  ComboState state;
  Answer maximizable;
  Answer fullscreen;
  Log expected;
  std::vector<std::string> failing_ops = {};
};

// A missing answer becomes an error result, so the handler's query fails.
webshell::Result<bool> answer(Answer a) {
  if (a) return *a;
  return webshell::make_error("no answer");
}

TEST(KeyComboHandler, DecisionTable) {
  // Rows show that a release does nothing; a missing or failed maximizable answer stops F11 and
  // Escape after the queries; a failed full-screen answer counts as not full screen; F11 matches
  // by key whatever the modifiers; Escape always sets full screen off; a focus failure stops
  // before SetFullscreen; the back combo must match exactly, id included, yet needs neither query
  // to succeed.
  const std::vector<Case> cases = {
      {"F11 enters full screen",
       kF11,
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull, "main: SetFocus", "main: SetFullscreen(true)"}},
      {"F11 leaves full screen",
       kF11,
       ComboState::Pressed,
       true,
       true,
       {kAskMax, kAskFull, "main: SetFocus", "main: SetFullscreen(false)"}},
      {"F11 with a failed full-screen question enters",
       kF11,
       ComboState::Pressed,
       true,
       std::nullopt,
       {kAskMax, kAskFull, "main: SetFocus", "main: SetFullscreen(true)"}},
      {"F11 while not maximizable", kF11, ComboState::Pressed, false, false, {kAskMax, kAskFull}},
      {"F11 with a failed maximizable question",
       kF11,
       ComboState::Pressed,
       std::nullopt,
       true,
       {kAskMax, kAskFull}},
      {"F11 recognised by the key alone",
       KeyCombo::make(Mod::SHIFT, Key::F11),
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull, "main: SetFocus", "main: SetFullscreen(true)"}},
      {"F11 released", kF11, ComboState::Released, true, false, {}},
      {"F11 focus fails",
       kF11,
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull, "main: SetFocus failed"},
       {"SetFocus"}},
      {"Escape leaves full screen",
       kEscape,
       ComboState::Pressed,
       true,
       true,
       {kAskMax, kAskFull, "main: SetFocus", "main: SetFullscreen(false)"}},
      {"Escape outside full screen still focuses",
       kEscape,
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull, "main: SetFocus", "main: SetFullscreen(false)"}},
      {"Escape while not maximizable", kEscape, ComboState::Pressed, false, true, {kAskMax, kAskFull}},
      {"Escape full screen fails",
       kEscape,
       ComboState::Pressed,
       true,
       true,
       {kAskMax, kAskFull, "main: SetFocus", "main: SetFullscreen(false) failed"},
       {"SetFullscreen"}},
      {"Alt+Right goes back",
       kBack,
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull, "main: eval HISTORY_BACK_SCRIPT"}},
      {"Alt+Right needs no maximizable window",
       kBack,
       ComboState::Pressed,
       std::nullopt,
       std::nullopt,
       {kAskMax, kAskFull, "main: eval HISTORY_BACK_SCRIPT"}},
      {"Alt+Right released", kBack, ComboState::Released, true, false, {}},
      {"Right without Alt",
       KeyCombo::make(Mod::NONE, Key::ArrowRight),
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull}},
      {"Alt+Left",
       KeyCombo::make(Mod::ALT, Key::ArrowLeft),
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull}},
      {"Alt+Right with another id",
       KeyCombo{Mod::ALT, 0x51, Key::ArrowRight},
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull}},
      {"going back fails",
       kBack,
       ComboState::Pressed,
       true,
       false,
       {kAskMax, kAskFull, "main: eval HISTORY_BACK_SCRIPT failed"},
       {"eval"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh fake per row, so logs, answers and failures never carry into the next row.
    auto fake = make_fake();
    fake->answer_query("main", webshell::WindowQuery::IsMaximizable, answer(c.maximizable));
    fake->answer_query("main", webshell::WindowQuery::IsFullscreen, answer(c.fullscreen));
    for (const auto& op : c.failing_ops) fake->fail("main", op);
    // The event carries the combo's own id, and kBack as last argument is the combo recognised as
    // going back.
    client::handle_key_combo(fake->handle(), c.combo, webshell::KeyComboEvent{c.combo.id, c.state}, kBack);
    EXPECT_EQ(fake->log(), c.expected);
  }
}

class Shortcuts : public ClientFixture {};

TEST_F(Shortcuts, WithoutMainAPressDoesNothing) {
  // Without main a press does nothing at all, not even the queries.
  fake->remove_window("main");
  client::handle_key_combo(app, kF11, webshell::KeyComboEvent{kF11.id, ComboState::Pressed}, kBack);
  EXPECT_EQ(fake->log(), Log{});
}

TEST_F(Shortcuts, RegistersTheThreeCombinationsWithOneHandler) {
  // The three combos are registered in this order, in one call logged as one line.
  ASSERT_TRUE(client::register_shortcuts(app).ok());
  EXPECT_EQ(fake->registered_combos(), (std::vector<KeyCombo>{kF11, kEscape, kBack}));
  EXPECT_EQ(fake->log(), Log{"shortcuts: register 170,114,65617"});

  // The registered handler carries the Alt + right arrow value.
  fake->clear_log();
  // The press reaches the handler register_shortcuts installed, which recognises kBack.
  ASSERT_TRUE(fake->press(kBack, ComboState::Pressed));
  EXPECT_EQ(fake->log(), (Log{kAskMax, kAskFull, "main: eval HISTORY_BACK_SCRIPT"}));
}

TEST_F(Shortcuts, RegistrationFailureIsReported) {
  fake->fail_key_registration();
  EXPECT_FALSE(client::register_shortcuts(app).ok());
  EXPECT_TRUE(fake->registered_combos().empty());
}

TEST(ShortcutScripts, HistoryBackScriptIsExact) {
  EXPECT_EQ(client::HISTORY_BACK_SCRIPT, "window.history.back();\r\n");
  // 24 bytes, the CRLF ending included.
  EXPECT_EQ(client::HISTORY_BACK_SCRIPT.size(), 24u);
}

}  // namespace
}  // namespace client_test
