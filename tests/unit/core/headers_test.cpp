// Every public header of the shell's core compiles on its own and together
// (the bridge's and the updater's headers are the first include of their
// tests).
#include "webshell/app.hpp"
#include "webshell/command.hpp"
#include "webshell/config.hpp"
#include "webshell/context.hpp"
#include "webshell/dialog.hpp"
#include "webshell/embedded.hpp"
#include "webshell/fatal.hpp"
#include "webshell/icon.hpp"
#include "webshell/result.hpp"
#include "webshell/runtime.hpp"
#include "webshell/semver.hpp"
#include "webshell/shortcut.hpp"
#include "webshell/tray.hpp"
#include "webshell/url/glob.hpp"
#include "webshell/url/url.hpp"
#include "webshell/url/url_pattern.hpp"

#include <gtest/gtest.h>

TEST(KeyCombo, IdIsModifiersShiftedOrKey) {
  using namespace webshell;
  EXPECT_EQ(KeyCombo::make(KeyModifiers::NONE, ComboKey::F11).id, 170u);
  EXPECT_EQ(KeyCombo::make(KeyModifiers::NONE, ComboKey::Escape).id, 114u);
  EXPECT_EQ(KeyCombo::make(KeyModifiers::ALT, ComboKey::ArrowRight).id, 0x10051u);
}
