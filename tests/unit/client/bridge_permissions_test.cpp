// The command bridge under the client's own permission table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge_fixture.hpp"
#include "permissions.hpp"

namespace {

using namespace bridge_test;

class BridgeWithClientTable : public BridgeTest {};

// A remote page that asks for a window is the window's opener, with its address.
TEST_F(BridgeWithClientTable, ARemotePageThatAsksIsTheWindowsOpener) {
  make(greet_dispatcher, true, context::build_access_rules("www.morvex.com"));
  const auto reply = call("plugin:webview|create_webview_window",
                          {{"options", {{"url", "about:blank"}, {"label", "b"}}}}, /*local=*/false);
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_TRUE(reply.value.is_null());
  const auto& opener = runtime->created.at(0).opener;
  ASSERT_TRUE(opener && opener->url);
  EXPECT_FALSE(opener->local);
  EXPECT_EQ(opener->url->href(), "https://www.morvex.cn/pc.php");
}

TEST_F(BridgeWithClientTable, RemotePagesCannotCreateHiddenWindows) {
  make(greet_dispatcher, true, context::build_access_rules("www.morvex.com"));
  auto create = [&](const std::string& label, bool visible, bool local) {
    return call("plugin:webview|create_webview_window",
                {{"options", {{"label", label}, {"url", "about:blank"}, {"visible", visible}}}}, local);
  };
  EXPECT_EQ(create("hidden", false, /*local=*/false).error, "A web page cannot create a hidden window");
  EXPECT_TRUE(create("shown", true, /*local=*/false).ok);
  // The client's own pages may.
  EXPECT_TRUE(create("own", false, /*local=*/true).ok);
  ASSERT_EQ(runtime->created.size(), 2u);
  EXPECT_TRUE(runtime->created[0].visible);
  EXPECT_FALSE(runtime->created[1].visible);
  EXPECT_FALSE(runtime->find_window("hidden"));
}

TEST_F(BridgeWithClientTable, EveryCommandOfThePermissionTableIsCarriedOutOrDeclined) {
  auto rules = context::build_access_rules("www.morvex.com");
  std::vector<std::string> names;
  for (const auto& [name, grants] : rules.allowed) names.push_back(name);
  make(greet_dispatcher, true, std::move(rules));
  ASSERT_EQ(names.size(), 104u);
  for (const auto& name : names) {
    // An embedded page in "main" may call every command of the table.
    auto reply = call(name);
    EXPECT_EQ(reply.error.find("not found"), std::string::npos) << name << ": " << reply.error;
    EXPECT_EQ(reply.error.find("not allowed by ACL"), std::string::npos) << name << ": " << reply.error;
  }
  // The portal's start page may set a title but not open a dialog.
  EXPECT_TRUE(call("plugin:window|set_title", {{"label", "main"}, {"value", "x"}}, /*local=*/false).ok);
  EXPECT_EQ(call("plugin:dialog|message", {{"message", "x"}}, /*local=*/false).error,
            "Command plugin:dialog|message not allowed by ACL");
}

}  // namespace
