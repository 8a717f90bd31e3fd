// The embedded page-side scripts come in the order the backends add them.
#include <gtest/gtest.h>

#include <string>

#include "webshell/context.hpp"
#include "webshell/service_scripts.hpp"

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Script 0 defines window.__WEBSHELL__. Each later script returns early when that api is missing
// or already has its member. The members follow in alphabetical order, so script i guards
// members[i - 1].
TEST(PageApiScripts, TheShellsOwnFirstThenTheServicesByName) {
  auto scripts = webshell::page_api_scripts();
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_TRUE(contains(scripts[0], "Object.defineProperty(window, '__WEBSHELL__'"));
  const char* members[] = {"'dialog'", "'globalShortcut'", "'opener'", "'shell'", "'updater'"};
  for (std::size_t i = 1; i < scripts.size(); ++i) {
    EXPECT_TRUE(contains(scripts[i], "if (!api || " + std::string(members[i - 1]) + " in api) return;")) << i;
  }
  for (auto script : scripts) EXPECT_EQ(script.back(), '\n');
}

TEST(PageApiScripts, LinkClickScriptsShellThenOpener) {
  auto scripts = webshell::service_link_scripts();
  // Only the shell and opener services add a link-click script, two in all.
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(contains(scripts[0], "'plugin:shell|open'"));
  EXPECT_TRUE(contains(scripts[1], "'plugin:opener|open_url'"));
}

}  // namespace
