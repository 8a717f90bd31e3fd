// The command authority's admission rule and permission resolution, on
// small tables made here.
#include "webshell/bridge/acl.hpp"

#include <gtest/gtest.h>

namespace {

using namespace webshell;
using namespace webshell::bridge;

// Dereferences the parse result directly, so every pattern used here has to be valid.
url::GlobPattern glob(const char* text) { return *url::GlobPattern::parse(text); }

// A local origin carries no URL pattern, only window and webview label patterns.
CommandGrant local_grant(std::vector<url::GlobPattern> windows, std::vector<url::GlobPattern> webviews) {
  return CommandGrant{CallerOrigin{CallerOrigin::Kind::Local, std::nullopt}, std::move(windows),
                      std::move(webviews), std::nullopt};
}

CommandGrant remote_grant(const char* pattern, std::vector<url::GlobPattern> windows,
                          std::vector<url::GlobPattern> webviews) {
  return CommandGrant{CallerOrigin{CallerOrigin::Kind::Remote, *url::UrlPattern::parse(pattern)},
                      std::move(windows), std::move(webviews), std::nullopt};
}

class AdmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AccessRules rules;
    // The commands cover one remote-only and one local-only grant, label-restricted grants, a
    // grant with no labels, three remote grants for one command, and a command with both an
    // allowed and a denied grant.
    rules.allowed["plugin:a|remote_only"].push_back(remote_grant("https://*", {glob("*")}, {glob("*")}));
    rules.allowed["plugin:a|local_only"].push_back(local_grant({glob("*")}, {glob("*")}));
    rules.allowed["plugin:a|labels"].push_back(local_grant({glob("main")}, {glob("side")}));
    rules.allowed["plugin:a|no_labels"].push_back(local_grant({}, {}));
    rules.allowed["plugin:a|two"].push_back(remote_grant("https://*", {glob("*")}, {}));
    rules.allowed["plugin:a|two"].push_back(remote_grant("https://a.test", {glob("*")}, {}));
    rules.allowed["plugin:a|two"].push_back(remote_grant("http://*", {glob("*")}, {}));
    rules.allowed["plugin:a|denied"].push_back(remote_grant("https://*", {glob("*")}, {}));
    rules.denied["plugin:a|denied"].push_back(remote_grant("https://blocked.test", {glob("*")}, {}));
    authority = new_command_authority({}, std::move(rules));
    https_page = *url::parse_url("https://a.test/page");
  }

  // Uses the same label for window and webview. The Caller keeps a pointer to url, so the URL has
  // to outlive the Caller.
  Caller remote(const url::Url& url, std::string_view window = "main") const {
    return Caller{false, &url, window, window};
  }
  static Caller local(std::string_view window, std::string_view webview) {
    return Caller{true, nullptr, window, webview};
  }

  std::shared_ptr<CommandAuthority> authority;
  url::Url https_page;
};

TEST_F(AdmitTest, OriginsNeverCross) {
  EXPECT_TRUE(authority->admit("plugin:a|remote_only", remote(https_page)).ok());
  // A local page is not a remote one, whatever its URL says.
  Caller local_with_url = local("main", "main");
  local_with_url.page_url = &https_page;
  EXPECT_FALSE(authority->admit("plugin:a|remote_only", local_with_url).ok());
  EXPECT_TRUE(authority->admit("plugin:a|local_only", local("main", "main")).ok());
  EXPECT_FALSE(authority->admit("plugin:a|local_only", remote(https_page)).ok());
  // A remote caller without a page URL matches no pattern.
  EXPECT_FALSE(authority->admit("plugin:a|remote_only", Caller{false, nullptr, "main", "main"}).ok());
}

// A grant matches when either the window or the webview label matches one of its patterns.
// Matching is case-sensitive, and a grant with no label patterns matches no caller.
TEST_F(AdmitTest, WindowOrWebviewLabelMatches) {
  EXPECT_TRUE(authority->admit("plugin:a|labels", local("main", "x")).ok());
  EXPECT_TRUE(authority->admit("plugin:a|labels", local("x", "side")).ok());
  EXPECT_FALSE(authority->admit("plugin:a|labels", local("x", "x")).ok());
  EXPECT_FALSE(authority->admit("plugin:a|labels", local("Main", "Side")).ok());
  EXPECT_FALSE(authority->admit("plugin:a|no_labels", local("main", "main")).ok());
}

TEST_F(AdmitTest, CollectsEveryMatchingGrantInOrder) {
  const auto admitted = authority->admit("plugin:a|two", remote(https_page));
  ASSERT_TRUE(admitted.ok());
  ASSERT_EQ(admitted->count, 2u);
  EXPECT_EQ(admitted->grants[0]->origin.pattern->text(), "https://*");
  EXPECT_EQ(admitted->grants[1]->origin.pattern->text(), "https://a.test");
}

// Names must match exactly: a trailing space, a change of case, a truncated name or a bare plugin
// name are all refused with the same message form.
TEST_F(AdmitTest, RefusalTextAndExactNames) {
  for (const char* name : {"plugin:a|missing", "plugin:a|remote_only ", "plugin:a|Remote_only",
                           "plugin:A|remote_only", "plugin:a|remote_onl", "plugin:a"}) {
    const auto refused = authority->admit(name, remote(https_page));
    ASSERT_FALSE(refused.ok()) << name;
    EXPECT_EQ(refused.error().message, std::string("Command ") + name + " not allowed by ACL");
  }
}

// A name without the plugin: prefix is admitted with zero grants unless checks_app_commands is
// set, in which case it needs a table entry like any other command.
TEST_F(AdmitTest, AppCommandsBypassTheTable) {
  const auto admitted = authority->admit("greet", remote(https_page, "anything"));
  ASSERT_TRUE(admitted.ok());
  EXPECT_EQ(admitted->count, 0u);

  AccessRules strict;
  strict.checks_app_commands = true;
  const auto checked = new_command_authority({}, std::move(strict));
  const auto refused = checked->admit("greet", local("main", "main"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "Command greet not allowed by ACL");
}

TEST_F(AdmitTest, DeniedGrantOutweighsAllowed) {
  EXPECT_TRUE(authority->admit("plugin:a|denied", remote(https_page)).ok());
  const auto blocked = *url::parse_url("https://blocked.test/x");
  EXPECT_FALSE(authority->admit("plugin:a|denied", remote(blocked)).ok());
}

// The core default group names qualified members of other manifests, win has separate allow and
// deny entries plus a "loop" group whose only member is itself, and svc's default reaches allow-go
// and allow-urls both directly and through "extra".
ManifestTable small_manifests() {
  ManifestTable table;
  PermissionManifest core;
  core.default_group = PermissionGroup{"default", "", {"core:win:default", "svc:default"}};
  table["core"] = core;

  PermissionManifest win;
  win.entries["allow-show"] = PermissionEntry{"allow-show", {"show"}, {}, std::nullopt};
  win.entries["deny-show"] = PermissionEntry{"deny-show", {}, {"show"}, std::nullopt};
  win.entries["allow-hide"] = PermissionEntry{"allow-hide", {"hide"}, {}, std::nullopt};
  win.default_group = PermissionGroup{"default", "", {"allow-show", "allow-hide"}};
  win.groups["loop"] = PermissionGroup{"loop", "", {"loop"}};
  table["core:win"] = win;

  PermissionManifest svc;
  svc.entries["allow-go"] = PermissionEntry{"allow-go", {"go"}, {}, std::nullopt};
  svc.entries["allow-urls"] =
      PermissionEntry{"allow-urls", {}, {}, std::vector<ScopeValue>{ScopeValue{std::string("a")}}};
  svc.default_group = PermissionGroup{"default", "", {"allow-go", "allow-urls", "extra"}};
  svc.groups["extra"] = PermissionGroup{"extra", "", {"allow-go", "allow-urls"}};
  table["svc"] = svc;
  return table;
}

// core:default reaches core:win:default (show, hide) and svc:default (go plus scope "a"). The
// "extra" group reaches go and the scope again, but they still appear once each.
TEST(ResolvePermission, FollowsGroupsAndQualifiedMembers) {
  const ManifestTable table = small_manifests();
  const auto all = resolve_permission(table, "core:default");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->allowed, (std::vector<std::string>{"plugin:win|show", "plugin:win|hide", "plugin:svc|go"}));
  EXPECT_TRUE(all->denied.empty());
  // Each entry counts once, however often groups reach it.
  ASSERT_EQ(all->scopes.size(), 1u);
  ASSERT_EQ(all->scopes.at("svc").size(), 1u);

  const auto deny = resolve_permission(table, "core:win:deny-show");
  ASSERT_TRUE(deny);
  EXPECT_TRUE(deny->allowed.empty());
  EXPECT_EQ(deny->denied, std::vector<std::string>{"plugin:win|show"});

  // Refused here: an unknown entry, a name with no colon, an unknown manifest, the self-referring
  // group, an empty entry name, and an entry looked up in a manifest that lacks it.
  for (const char* bad : {"core:win:allow-nothing", "nocolon", "missing:default", "core:win:loop",
                          "core:win:", "core:allow-show"}) {
    EXPECT_FALSE(resolve_permission(table, bad).ok()) << bad;
  }
}

}  // namespace
