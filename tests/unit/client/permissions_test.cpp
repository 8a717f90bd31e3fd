// The compiled-in page-permission table and permission manifests: their
// shape, what they admit, and that the table is what the system's grants
// stand for under the manifests.
#include "permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "client_settings.hpp"
#include "manifests.hpp"

namespace {

using namespace webshell;
using namespace webshell::bridge;

constexpr const char* kMakerHost = "www.maker.test";

// Reads the "url" key of a scope value that must hold a map; std::get throws
// std::bad_variant_access when the value is not a map or the url is not a string, and at throws
// std::out_of_range when the key is absent, so a malformed value fails the test rather than
// yielding a wrong url.
std::string url_of(const ScopeValue& value) {
  return std::get<std::string>(std::get<ScopeValue::Map>(value.value).at("url").value);
}

// Keeps the urls in input order and flags any scope map that carries keys besides "url", since
// each value must have exactly one entry.
std::vector<std::string> urls_of(const std::vector<ScopeValue>& values) {
  std::vector<std::string> urls;
  for (const auto& v : values) {
    EXPECT_EQ(std::get<ScopeValue::Map>(v.value).size(), 1u);
    urls.push_back(url_of(v));
  }
  return urls;
}

// The opener URLs that both the access rules and the opener manifest must yield; every comparison
// against this is by vector, so the order is part of what is tested.
const std::vector<std::string> kOpenerUrls = {"mailto:*", "tel:*", "http://*", "https://*"};

// The commands whose grant list has `grants` entries (5: list A, 3: list B, 1: list C).
std::set<std::string> commands_with(const AccessRules& rules, std::size_t grants) {
  std::set<std::string> names;
  for (const auto& [name, list] : rules.allowed) {
    // The size must match exactly, so a command with 2 or 4 grants falls in no list and shows up
    // only through the total of 104 not adding up.
    if (list.size() == grants) names.insert(name);
  }
  return names;
}

TEST(AccessRules, ShapeOfTheTable) {
  const AccessRules rules = context::build_access_rules(kMakerHost);
  // 104 commands in all: 7 in list A, 93 in list B and 4 in list C, the three commands_with checks
  // below adding up to 7 + 93 + 4 = 104.
  EXPECT_EQ(rules.allowed.size(), 104u);
  EXPECT_TRUE(rules.denied.empty());
  EXPECT_TRUE(rules.grant_scopes.empty());
  EXPECT_FALSE(rules.checks_app_commands);
  // ASSERT first so that a table with no global scope stops here; at still throws if the single
  // scope has another key than "opener".
  ASSERT_EQ(rules.global_scopes.size(), 1u);
  const ServiceScope& opener = rules.global_scopes.at("opener");
  EXPECT_EQ(urls_of(opener.allow), kOpenerUrls);
  EXPECT_TRUE(opener.deny.empty());

  // List A is what the page scripts send, and nothing else.
  EXPECT_EQ(commands_with(rules, 5),
            (std::set<std::string>{"plugin:opener|open_url", "plugin:shell|open",
                                   "plugin:webview|create_webview_window", "plugin:window|get_all_windows",
                                   "plugin:window|set_focus", "plugin:window|set_title",
                                   "plugin:window|unminimize"}));
  // List B is checked by count only; its members are pinned down through the manifest resolution
  // in GrantsResolveToTheTable.
  EXPECT_EQ(commands_with(rules, 3).size(), 93u);
  EXPECT_EQ(commands_with(rules, 1),
            (std::set<std::string>{"plugin:updater|check", "plugin:updater|download",
                                   "plugin:updater|download_and_install", "plugin:updater|install"}));

  // The origins in the order each list must hold its grants: the empty string marks a grant with
  // no origin pattern, then the https and http wildcards, the development server, and the maker
  // site.
  const std::string maker = std::string("https://") + kMakerHost;
  const std::vector<std::string> list_a = {"", "https://*", "http://*", "http://localhost:8001", maker};
  const std::vector<std::string> list_b = {"", "http://localhost:8001", maker};
  for (const auto& [name, grants] : rules.allowed) {
    SCOPED_TRACE(name);
    // Every table command is a plugin command; app commands such as "greet" are admitted without
    // any entry here, as AppCommandsFromEveryPage shows.
    ASSERT_TRUE(name.starts_with("plugin:"));
    std::vector<std::string> origins;
    for (const CommandGrant& g : grants) {
      // No grant points at a scope id; the opener URLs reach callers only through global_scopes.
      EXPECT_FALSE(g.scope_id.has_value());
      // A grant has an origin pattern exactly when its origin is remote, so a grant whose origin
      // is not remote is recorded as "" below.
      EXPECT_EQ(g.origin.kind == CallerOrigin::Kind::Remote, g.origin.pattern.has_value());
      origins.push_back(g.origin.pattern ? g.origin.pattern->text() : "");
      // List C grants are pinned to the window named "main" with no webview pattern, which is why
      // the updater commands are refused in "newwindow" and "Main"; every other grant matches any
      // window and webview through "*".
      if (grants.size() == 1) {
        ASSERT_EQ(g.window_patterns.size(), 1u);
        EXPECT_EQ(g.window_patterns[0].text(), "main");
        EXPECT_TRUE(g.webview_patterns.empty());
      } else {
        ASSERT_EQ(g.window_patterns.size(), 1u);
        ASSERT_EQ(g.webview_patterns.size(), 1u);
        EXPECT_EQ(g.window_patterns[0].text(), "*");
        EXPECT_EQ(g.webview_patterns[0].text(), "*");
      }
    }
    // Any count other than 5 or 3 is compared against the single-grant list {""}, so a command
    // with another count fails here as well as in the total.
    const std::vector<std::string>& expected = grants.size() == 5   ? list_a
                                               : grants.size() == 3 ? list_b
                                                                    : std::vector<std::string>{""};
    // Ordered comparison: each command's grants must come in the same order as list_a or list_b.
    EXPECT_EQ(origins, expected);
  }
}

TEST(AccessRules, MakerHostOfTheBuildAndABadOne) {
  // The build's own maker host must also give the full table of 104 commands.
  EXPECT_EQ(context::build_access_rules(settings::MAKER_SITE_HOST).allowed.size(), 104u);
  // A host containing a space is rejected when the rules are built, with std::invalid_argument,
  // instead of producing rules that match nothing.
  EXPECT_THROW(context::build_access_rules("bad host"), std::invalid_argument);
}

// One authority per test, built from the full manifest table and the rules for kMakerHost; tests
// needing other rules build their own.
class Admission : public ::testing::Test {
 protected:
  Admission()
      : authority_(new_command_authority(context::build_manifest_table(),
                                         context::build_access_rules(kMakerHost))) {}

  // from_page passes false and from_local passes true as the first Caller field; the window name
  // is given twice, so the window and webview labels are always equal in these tests.
  bool from_page(std::string_view command, const char* page, std::string_view window = "main") {
    const auto url = url::parse_url(page);
    // Reports the page text when it does not parse.
    EXPECT_TRUE(url) << page;
    return authority_->admit(command, Caller{false, &*url, window, window}).ok();
  }
  bool from_local(std::string_view command, std::string_view window) {
    // Local callers all use the embedded page on the custom scheme; only grants without an origin
    // pattern match them.
    const auto url = url::parse_url("zelqa://localhost/index.html");
    return authority_->admit(command, Caller{true, &*url, window, window}).ok();
  }

  std::shared_ptr<CommandAuthority> authority_;
};

constexpr const char* kPortal = "https://www.morvex.cn/pc.php";

TEST_F(Admission, PortalPageGetsOnlyThePageFeatures) {
  EXPECT_TRUE(from_page("plugin:window|set_title", kPortal));
  // None of these is admitted for the portal origin, and each refusal carries the fixed message
  // built from the command name, e.g. "Command plugin:window|close not allowed by ACL".
  for (const char* refused : {"plugin:window|set_size", "plugin:window|close", "plugin:dialog|message"}) {
    const auto url = url::parse_url(kPortal);
    const auto result = authority_->admit(refused, Caller{false, &*url, "main", "main"});
    ASSERT_FALSE(result.ok()) << refused;
    EXPECT_EQ(result.error().message, std::string("Command ") + refused + " not allowed by ACL");
  }
  const auto url = url::parse_url(kPortal);
  const auto admitted = authority_->admit("plugin:window|set_title", Caller{false, &*url, "main", "main"});
  ASSERT_TRUE(admitted.ok());
  ASSERT_EQ(admitted->count, 1u);
  EXPECT_EQ(admitted->grants[0]->origin.pattern->text(), "https://*");
}

TEST_F(Admission, ExactNamesOnly) {
  // Names match byte for byte: a trailing space or newline, any case change in plugin or command
  // part, and an empty command part are all refused, for remote and local callers alike.
  for (const char* name : {"plugin:window|set_title ", "plugin:window|Set_title", "plugin:Window|set_title",
                           "plugin:window|SET_TITLE", "plugin:window|set_title\n", "plugin:window|"}) {
    EXPECT_FALSE(from_page(name, kPortal)) << name;
    EXPECT_FALSE(from_local(name, "main")) << name;
  }
}

TEST_F(Admission, MakerSiteOverHttpsOnly) {
  // The maker host matches whatever its letter case and whatever path, query or fragment the page
  // has, in any window name, for list B commands such as dialog|message and shell|kill.
  for (const char* page :
       {"https://www.maker.test/", "https://www.maker.test/a/b?c=d#e", "https://WWW.Maker.Test/x"}) {
    for (const char* window : {"main", "newwindow", "aHR0cHM6Ly93d3cu"}) {
      EXPECT_TRUE(from_page("plugin:dialog|message", page, window)) << page << ' ' << window;
      EXPECT_TRUE(from_page("plugin:shell|kill", page, window)) << page << ' ' << window;
    }
  }
  EXPECT_FALSE(from_page("plugin:dialog|message", "http://www.maker.test/"));
  EXPECT_TRUE(from_page("plugin:window|set_title", "http://www.maker.test/"));  // list A: any http page
  // An explicit non-default port, a longer host that starts with the maker's, and the maker host
  // appearing only in the path each fail to match the maker origin.
  EXPECT_FALSE(from_page("plugin:dialog|message", "https://www.maker.test:8443/"));
  EXPECT_FALSE(from_page("plugin:dialog|message", "https://www.maker.test.evil.cn/"));
  EXPECT_FALSE(from_page("plugin:dialog|message", "https://evil.cn/https://www.maker.test/"));
}

TEST_F(Admission, MakerSiteWithAPort) {
  // Test builds put the maker's site on a local port: that port only.
  const auto authority =
      new_command_authority(context::build_manifest_table(), context::build_access_rules("localhost:18444"));
  const auto admit = [&](const char* page) {
    const auto url = url::parse_url(page);
    return authority->admit("plugin:dialog|message", Caller{false, &*url, "main", "main"}).ok();
  };
  EXPECT_TRUE(admit("https://localhost:18444/any?x#y"));
  EXPECT_FALSE(admit("https://localhost:18445/"));
  EXPECT_FALSE(admit("https://localhost/"));
  EXPECT_FALSE(admit("http://localhost:18444/"));
}

TEST_F(Admission, DevelopmentOriginGetsListsAAndB) {
  // Loops over the authority's own rules, so every table command is checked, whatever the table
  // holds.
  const AccessRules& rules = authority_->rules();
  for (const auto& [name, grants] : rules.allowed) {
    const bool updater = name.starts_with("plugin:updater|");
    for (const char* page : {"http://localhost:8001/", "http://localhost:8001/some/page.html?q=1#top"}) {
      // The development origin gets every command but the four updater ones, in a window other
      // than "main" and with any path, query or fragment.
      EXPECT_EQ(from_page(name, page, "newwindow"), !updater) << name << ' ' << page;
    }
  }
  EXPECT_FALSE(from_page("plugin:dialog|message", "http://localhost:8002/"));
  EXPECT_FALSE(from_page("plugin:dialog|message", "https://localhost:8001/"));
  EXPECT_FALSE(from_page("plugin:dialog|message", "http://127.0.0.1:8001/"));
}

TEST_F(Admission, AnyWebPageGetsListA) {
  // Any http or https page, with IP literals, IPv6 or non-default ports, gets list A in any window
  // name, the empty one included, while is_fullscreen stays refused.
  for (const char* page : {"https://203.0.113.5:9443/x", "https://[::1]:1/", "http://example.org:8080/?a",
                           "https://h5.morvex.cn/login/qqcallback"}) {
    for (const char* window : {"main", "newwindow", "aHR0cHM6Ly93d3cu", ""}) {
      EXPECT_TRUE(from_page("plugin:webview|create_webview_window", page, window)) << page << ' ' << window;
      EXPECT_TRUE(from_page("plugin:opener|open_url", page, window)) << page << ' ' << window;
      EXPECT_FALSE(from_page("plugin:window|is_fullscreen", page, window)) << page << ' ' << window;
    }
  }
  // Schemes other than http and https match no origin pattern, so these pages get nothing, not
  // even list A.
  for (const char* page : {"file:///etc/passwd", "ftp://example.org/", "ws://example.org/", "mailto:a@b"}) {
    EXPECT_FALSE(from_page("plugin:window|set_title", page)) << page;
  }
}

TEST_F(Admission, UpdaterOnlyForEmbeddedPagesInMain) {
  // List C admits only local callers in the window named exactly "main"; no remote origin, not
  // even the maker or development one, gets the updater commands.
  for (const char* command : {"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                              "plugin:updater|download_and_install"}) {
    EXPECT_TRUE(from_local(command, "main")) << command;
    EXPECT_FALSE(from_local(command, "newwindow")) << command;
    EXPECT_FALSE(from_local(command, "Main")) << command;
    EXPECT_FALSE(from_page(command, kPortal, "main")) << command;
    EXPECT_FALSE(from_page(command, "https://www.maker.test/", "main")) << command;
    EXPECT_FALSE(from_page(command, "http://localhost:8001/", "main")) << command;
  }
}

TEST_F(Admission, UngrantedCommandsRefusedEverywhere) {
  // Commands absent from the table are refused for the local, development and maker callers, which
  // between them hold every grant.
  for (const char* command :
       {"plugin:global-shortcut|register", "plugin:shell|execute", "plugin:shell|spawn",
        "plugin:opener|open_path", "plugin:window|set_fullscreen", "plugin:app|app_hide"}) {
    EXPECT_FALSE(from_local(command, "main")) << command;
    EXPECT_FALSE(from_page(command, "http://localhost:8001/")) << command;
    EXPECT_FALSE(from_page(command, "https://www.maker.test/")) << command;
  }
}

TEST_F(Admission, AppCommandsFromEveryPage) {
  // App commands, those without the "plugin:" prefix, are admitted for local callers and for any
  // remote page and window, a file page included, although checks_app_commands is false and none
  // is in the table.
  EXPECT_TRUE(from_local("greet", "main"));
  EXPECT_TRUE(from_page("greet", kPortal, "newwindow"));
  EXPECT_TRUE(from_page("greet", "file:///x", "x"));
}

TEST(ManifestTable, CountsAndShape) {
  const ManifestTable table = context::build_manifest_table();
  // 15 manifests, each with only a default group and its entries.
  EXPECT_EQ(table.size(), 15u);
  // allow_one counts entries allowing one command and nothing else, deny_one those denying one
  // command and nothing else, and scope_only all other entries.
  std::size_t entries = 0, allow_one = 0, deny_one = 0, scope_only = 0, scope_values = 0;
  std::size_t members = 0, empty_groups = 0;
  for (const auto& [key, manifest] : table) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(manifest.global_scope_schema.has_value());
    EXPECT_TRUE(manifest.groups.empty());
    ASSERT_TRUE(manifest.default_group.has_value());
    EXPECT_EQ(manifest.default_group->identifier, "default");
    EXPECT_EQ(manifest.default_group->description, "");
    members += manifest.default_group->members.size();
    if (manifest.default_group->members.empty()) ++empty_groups;
    for (const std::string& member : manifest.default_group->members) {
      // Members name entries of the same manifest; those of "core" name default groups.
      if (key == "core") {
        ASSERT_TRUE(member.ends_with(":default")) << member;
        // Drops ":default", 8 characters: "core:window:default" becomes "core:window", which must
        // be a table key.
        EXPECT_TRUE(table.contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(manifest.entries.contains(member)) << member;
      }
    }
    for (const auto& [id, entry] : manifest.entries) {
      ++entries;
      EXPECT_EQ(id, entry.identifier);
      // Entry ids hold no colon, the colon only separating manifest key and id in names such as
      // "core:window:allow-set-title".
      EXPECT_EQ(id.find(':'), std::string::npos);
      if (entry.scope_allow) scope_values += entry.scope_allow->size();
      if (entry.allowed_commands.size() == 1 && entry.denied_commands.empty() && !entry.scope_allow) {
        ++allow_one;
        // Every allow entry has its deny twin naming the same command.
        const auto twin = manifest.entries.find("deny-" + id.substr(6));
        // The twin is found by dropping the 6 characters of "allow-": "allow-set-title" gives
        // "set-title" and so "deny-set-title".
        ASSERT_NE(twin, manifest.entries.end()) << id;
        EXPECT_EQ(twin->second.denied_commands, entry.allowed_commands);
        EXPECT_TRUE(twin->second.allowed_commands.empty());
        // Entries hold bare command names; turning underscores to hyphens must give the id, e.g.
        // "set_title" gives "allow-set-title". The "plugin:window|" prefix appears only after
        // resolution.
        std::string hyphenated = entry.allowed_commands[0];
        std::replace(hyphenated.begin(), hyphenated.end(), '_', '-');
        EXPECT_EQ(id, "allow-" + hyphenated);
      } else if (entry.denied_commands.size() == 1 && entry.allowed_commands.empty() && !entry.scope_allow) {
        ++deny_one;
        EXPECT_TRUE(id.starts_with("deny-"));
      } else {
        // Only one entry in the whole table falls here: opener's URL scope entry, which has no
        // deny twin.
        ++scope_only;
        EXPECT_EQ(key, "opener");
        EXPECT_EQ(id, "allow-default-urls");
        EXPECT_TRUE(entry.allowed_commands.empty() && entry.denied_commands.empty());
        ASSERT_TRUE(entry.scope_allow);
        EXPECT_EQ(urls_of(*entry.scope_allow), kOpenerUrls);
        EXPECT_FALSE(manifest.entries.contains("deny-default-urls"));
      }
    }
  }
  // 359 = 179 allow entries + 179 deny twins + 1 scope entry.
  EXPECT_EQ(entries, 359u);
  EXPECT_EQ(allow_one, 179u);
  EXPECT_EQ(deny_one, 179u);
  EXPECT_EQ(scope_only, 1u);
  // The 4 scope values are those of the one scope entry, the opener URLs.
  EXPECT_EQ(scope_values, 4u);
  // 108 member names across the 15 default groups; global-shortcut's group is the one that is
  // empty.
  EXPECT_EQ(members, 108u);
  EXPECT_EQ(empty_groups, 1u);
  EXPECT_TRUE(table.at("global-shortcut").default_group->members.empty());
  EXPECT_TRUE(table.at("core").entries.empty());
  // Group members keep their order, so index 2 of core:app's default group is fixed.
  EXPECT_EQ(table.at("core:app").default_group->members[2], "allow-platform-version");
}

// Resolves each id and merges its allowed command names into one set; an id that fails or that
// denies anything is reported, and a failing one is skipped.
std::set<std::string> resolve_all(const ManifestTable& table, std::initializer_list<const char*> ids,
                                  std::vector<ScopeValue>* opener_scope = nullptr) {
  std::set<std::string> commands;
  for (const char* id : ids) {
    const auto resolved = resolve_permission(table, id);
    EXPECT_TRUE(resolved.ok()) << id;
    if (!resolved) continue;
    EXPECT_TRUE(resolved->denied.empty()) << id;
    commands.insert(resolved->allowed.begin(), resolved->allowed.end());
    // Opener scope values are appended in the order of ids, so the comparison in
    // GrantsResolveToTheTable checks their order as well.
    if (opener_scope && resolved->scopes.contains("opener")) {
      const auto& s = resolved->scopes.at("opener");
      opener_scope->insert(opener_scope->end(), s.begin(), s.end());
    }
  }
  return commands;
}

TEST(ManifestTable, GrantsResolveToTheTable) {
  const ManifestTable table = context::build_manifest_table();
  const AccessRules rules = context::build_access_rules(kMakerHost);

  std::vector<ScopeValue> opener_scope;
  // These grant ids together must give exactly lists A and B, 7 + 93 = 100 commands, with
  // opener:default supplying the opener URLs.
  const auto a_and_b =
      resolve_all(table,
                  {"core:default", "core:webview:default", "core:webview:allow-create-webview-window",
                   "core:window:allow-set-focus", "core:window:allow-set-theme",
                   "core:window:allow-set-title", "core:window:allow-unminimize", "dialog:default",
                   "opener:default", "shell:allow-open", "shell:allow-kill"},
                  &opener_scope);
  std::set<std::string> expected_a_and_b = commands_with(rules, 5);
  const auto list_b = commands_with(rules, 3);
  expected_a_and_b.insert(list_b.begin(), list_b.end());
  EXPECT_EQ(a_and_b, expected_a_and_b);
  // updater:default alone gives list C, the four updater commands.
  EXPECT_EQ(resolve_all(table, {"updater:default"}), commands_with(rules, 1));
  // The URLs from opener:default must equal those of the rules' global opener scope, in the same
  // order.
  EXPECT_EQ(urls_of(opener_scope), urls_of(rules.global_scopes.at("opener").allow));
}

TEST(ManifestTable, ResolutionEdgeCases) {
  const ManifestTable table = context::build_manifest_table();
  const auto core = resolve_permission(table, "core:default");
  ASSERT_TRUE(core);
  // core:default expands through its members, each a default group of a "core:" manifest, into 86
  // commands and no scopes.
  EXPECT_EQ(core->allowed.size(), 86u);
  EXPECT_TRUE(core->scopes.empty());

  const auto shortcuts = resolve_permission(table, "global-shortcut:default");
  ASSERT_TRUE(shortcuts);
  // An empty default group resolves successfully to nothing rather than to an error.
  EXPECT_TRUE(shortcuts->allowed.empty() && shortcuts->denied.empty() && shortcuts->scopes.empty());

  const auto urls = resolve_permission(table, "opener:allow-default-urls");
  ASSERT_TRUE(urls);
  // A scope-only entry resolves to no commands and one scope, keyed by its manifest, "opener".
  EXPECT_TRUE(urls->allowed.empty());
  ASSERT_EQ(urls->scopes.size(), 1u);
  EXPECT_EQ(urls_of(urls->scopes.at("opener")), kOpenerUrls);

  const auto title = resolve_permission(table, "core:window:allow-set-title");
  ASSERT_TRUE(title);
  // Resolution prefixes the bare entry command with the plugin, giving "plugin:window|set_title";
  // the deny twin puts the same name in denied.
  EXPECT_EQ(title->allowed, std::vector<std::string>{"plugin:window|set_title"});
  const auto deny = resolve_permission(table, "core:window:deny-set-title");
  ASSERT_TRUE(deny);
  EXPECT_TRUE(deny->allowed.empty());
  EXPECT_EQ(deny->denied, std::vector<std::string>{"plugin:window|set_title"});

  const auto dialog = resolve_permission(table, "dialog:allow-ask");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->allowed, std::vector<std::string>{"plugin:dialog|ask"});

  // The manifest key and the entry id must both match exactly: "core" has no entries of its own,
  // and "allow-set-titles" names no entry.
  EXPECT_FALSE(resolve_permission(table, "core:allow-set-title").ok());
  EXPECT_FALSE(resolve_permission(table, "core:window:allow-set-titles").ok());
}

}  // namespace
