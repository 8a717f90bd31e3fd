// The page scripts are embedded byte for byte, with CR LF after every line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "client_scripts.hpp"

namespace {

// Pairs a script's file name under src/scripts with the text compiled into the client.
struct Script {
  const char* file;
  std::string_view text;
};

const std::vector<Script> kScripts = {
    {"no_context_menu.js", client::scripts::NO_CONTEXT_MENU_SCRIPT},
    {"title_sync.js", client::scripts::TITLE_SYNC_SCRIPT},
    {"hide_top_frame.js", client::scripts::HIDE_TOP_FRAME_SCRIPT},
    {"game_title.js", client::scripts::GAME_TITLE_SCRIPT},
    {"app_link.js", client::scripts::APP_LINK_SCRIPT},
    {"window_open.js", client::scripts::WINDOW_OPEN_SCRIPT},
};

TEST(PageScripts, EveryLineEndsInCrLf) {
  for (const auto& script : kScripts) {
    SCOPED_TRACE(script.file);
    std::string_view text = script.text;
    // Asserted first so that taking the last two bytes stays in range.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    // Each LF must follow a CR and each CR must precede an LF, so no bare line end of either kind
    // passes.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
      }
      if (text[i] == '\r') {
        EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at byte " << i;
      }
    }
  }
}

TEST(PageScripts, EmbeddedByteForByte) {
  for (const auto& script : kScripts) {
    // Binary mode keeps CR bytes as they are, so the comparison covers line ends too.
    std::ifstream in(std::string(ZELQA_SOURCE_DIR) + "/src/scripts/" + script.file, std::ios::binary);
    ASSERT_TRUE(in) << script.file;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, script.text) << script.file;
  }
}

}  // namespace
