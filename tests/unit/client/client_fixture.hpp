// A fake application with its window "main", for the tests of the client's
// handlers. The page scripts appear in the log under their names.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_runtime.hpp"
#include "page_load.hpp"
#include "shortcut.hpp"

namespace client_test {

using Log = std::vector<std::string>;

// A fake runtime with the window "main" that logs the page scripts by name.
inline std::shared_ptr<webshell::fake::FakeRuntime> make_fake() {
  auto fake = webshell::fake::FakeRuntime::create();
  fake->add_window("main");
  fake->name_script(client::NO_CONTEXT_MENU_SCRIPT, "NO_CONTEXT_MENU_SCRIPT");
  fake->name_script(client::TITLE_SYNC_SCRIPT, "TITLE_SYNC_SCRIPT");
  fake->name_script(client::HIDE_TOP_FRAME_SCRIPT, "HIDE_TOP_FRAME_SCRIPT");
  fake->name_script(client::GAME_TITLE_SCRIPT, "GAME_TITLE_SCRIPT");
  fake->name_script(client::APP_LINK_SCRIPT, "APP_LINK_SCRIPT");
  fake->name_script(client::WINDOW_OPEN_SCRIPT, "WINDOW_OPEN_SCRIPT");
  fake->name_script(client::RELOAD_SCRIPT, "RELOAD_SCRIPT");
  fake->name_script(client::HISTORY_BACK_SCRIPT, "HISTORY_BACK_SCRIPT");
  return fake;
}

class ClientFixture : public ::testing::Test {
 protected:
  // Listeners and handlers hold handles to the fake: let go of them.
  ~ClientFixture() override { fake->release_handlers(); }

  std::shared_ptr<webshell::fake::FakeRuntime> fake = make_fake();
  webshell::ClientHandle app = fake->handle();
};

}  // namespace client_test
