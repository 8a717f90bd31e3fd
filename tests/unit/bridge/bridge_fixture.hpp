// The command bridge on the fake backend: a runtime that keeps what the
// bridge asks of it, a permission table that grants the tested commands to
// the embedded pages, and a fixture that sends page messages and reads the
// replies.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_runtime.hpp"
#include "webshell/bridge/acl.hpp"
#include "webshell/bridge/command_args.hpp"
#include "webshell/bridge/command_bridge.hpp"
#include "webshell/command.hpp"
#include "webshell/context.hpp"
#include "webshell/runtime.hpp"

namespace bridge_test {

using namespace webshell;
using namespace webshell::bridge;
using nlohmann::json;

// The fake backend, keeping besides its log the definitions of the windows
// it creates and the scripts it evaluates, and answering one window fact.
class BridgeTestRuntime : public fake::FakeRuntime {
 public:
  using FakeRuntime::FakeRuntime;

  // Each definition the fake backend accepted, in creation order. A failed creation adds nothing,
  // so a test can check that a refused request never reached a window.
  std::vector<WindowDefinition> created;
  // Each evaluated script with the window it was meant for. The entry is recorded before the fake
  // backend runs it, so it is kept even when that call fails.
  std::vector<std::pair<WindowId, std::string>> scripts;

  // Forwards to the fake backend first and records the definition only when a window came back.
  Result<WindowInfo> do_create_window(const WindowDefinition& definition) override {
    auto made = FakeRuntime::do_create_window(definition);
    if (made) created.push_back(definition);
    return made;
  }
  Status do_eval_script(WindowId id, std::string script) override {
    // The script is copied here before the next line moves it into the base call. Swapping the two
    // lines would record an emptied string.
    scripts.emplace_back(id, script);
    return FakeRuntime::do_eval_script(id, std::move(script));
  }
  // Answers "title" for a listed window with its label plus " title", so window "main" gives "main
  // title". Any other name or unknown id goes straight to Runtime's version, not FakeRuntime's.
  Result<json> do_window_property(WindowId id, std::string_view name) override {
    for (const auto& w : list_windows()) {
      if (w.id == id && name == "title") return json(w.label + " title");
    }
    return Runtime::do_window_property(id, name);
  }
};

// Every command here is granted to local pages in every window.
inline const std::vector<std::string> kGranted = {
    "plugin:window|set_title",  "plugin:window|get_all_windows",
    "plugin:window|unminimize", "plugin:window|set_focus",
    "plugin:window|title",      "plugin:window|is_maximizable",
    "plugin:window|inner_size", "plugin:webview|create_webview_window",
    "plugin:shell|open",        "plugin:opener|open_url",
    "plugin:app|name",          "plugin:app|version",
    "plugin:app|identifier",    "plugin:menu|new",
    "plugin:event|listen",      "plugin:event|unlisten",
    "plugin:event|emit",        "plugin:event|emit_to",
    "plugin:path|join",         "plugin:path|basename",
    "plugin:path|dirname",      "plugin:path|extname",
    "plugin:path|normalize",    "plugin:unknown|granted"};

inline AccessRules test_rules() {
  AccessRules rules;
  for (const auto& name : kGranted) {
    CommandGrant grant;
    grant.origin.kind = CallerOrigin::Kind::Local;
    // The dereference relies on "*" always parsing as a pattern.
    grant.window_patterns.push_back(*url::GlobPattern::parse("*"));
    grant.webview_patterns.push_back(*url::GlobPattern::parse("*"));
    rules.allowed[name].push_back(std::move(grant));
  }
  ServiceScope opener;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    ScopeValue url;
    url.value.emplace<std::string>(pattern);
    ScopeValue entry;
    // Each allow entry is a map with the single key "url", holding one pattern.
    entry.value.emplace<ScopeValue::Map>().emplace("url", std::move(url));
    opener.allow.push_back(std::move(entry));
  }
  rules.global_scopes.emplace("opener", std::move(opener));
  return rules;
}

// Passing rules replaces test_rules for one test. With with_authority false, no authority is set
// here, so the context keeps whatever minimal_context gave it.
inline AppContext test_context(bool with_authority = true, std::optional<AccessRules> rules = std::nullopt) {
  AppContext context = fake::minimal_context();
  if (with_authority) context.authority = new_command_authority({}, rules ? std::move(*rules) : test_rules());
  return context;
}

// The greet command as a client dispatcher answers it.
inline bool greet_dispatcher(CommandCall& call) {
  // Returning false leaves every other command unclaimed by this dispatcher.
  if (call.name != "greet") return false;
  // Fails on a missing key, a value that is not a string, or a byte payload. The error text is
  // sent back unchanged as the reply.
  auto name = read_command_arg(call, "greet", "name");
  if (!name) {
    reply_err(call, name.error());
  } else {
    reply_ok(call, "Hello, " + *name + "! You've been greeted from the native side.");
  }
  return true;
}

// One parsed reply. value is filled only when ok is true, and error only when it is false.
struct Reply {
  bool ok = false;
  json value;
  std::string error;
};

// Each test starts with a runtime holding the single window "main" and a bridge using
// greet_dispatcher. make may be called again mid-test to rebuild runtime, window and bridge with
// other settings.
class BridgeTest : public ::testing::Test {
 protected:
  void make(CommandDispatcher dispatcher = greet_dispatcher, bool with_authority = true,
            std::optional<AccessRules> rules = std::nullopt) {
    // The runtime has to exist first: its window gets an id, and the bridge then shares ownership
    // of it.
    runtime = std::make_shared<BridgeTestRuntime>(test_context(with_authority, std::move(rules)));
    main_id = runtime->add_window("main");
    bridge = std::make_unique<CommandBridge>(runtime, std::move(dispatcher));
  }
  void SetUp() override { make(); }

  // Sends one body from the local page in "main" (or the given window and
  // document); every reply text is kept.
  std::vector<std::string> send_raw(std::string body, bool local = true, std::string window = "main",
                                    DocumentId document = 1) {
    std::vector<std::string> replies;
    PageMessage message;
    // An unknown window label gets id 0, while both labels still carry the given name.
    message.window = runtime->find_window(window) ? runtime->find_window(window)->id : 0;
    message.window_label = window;
    message.webview_label = window;
    message.document = document;
    message.local = local;
    // Only remote messages carry a page address. Local ones leave page_url unset.
    if (!local) message.page_url = *url::parse_url("https://www.morvex.cn/pc.php");
    message.body = std::move(body);
    bridge->handle(std::move(message), [&replies](std::string text) { replies.push_back(std::move(text)); });
    return replies;
  }

  // Wraps cmd and args into one JSON body and expects exactly one reply, which it splits into a
  // Reply. With no reply, a test failure is recorded and a default Reply with ok false comes back.
  Reply call(const std::string& cmd, json args = json::object(), bool local = true,
             std::string window = "main", DocumentId document = 1) {
    auto replies = send_raw(json{{"cmd", cmd}, {"args", std::move(args)}}.dump(), local, window, document);
    EXPECT_EQ(replies.size(), 1u) << cmd;
    if (replies.empty()) return {};
    auto doc = json::parse(replies.front());
    Reply reply;
    reply.ok = doc.at("ok").get<bool>();
    if (reply.ok) {
      reply.value = doc.at("value");
    } else {
      reply.error = doc.at("error").get<std::string>();
    }
    return reply;
  }

  std::shared_ptr<BridgeTestRuntime> runtime;
  // Id of the "main" window added by make, used where a test builds a message by hand.
  WindowId main_id = 0;
  std::unique_ptr<CommandBridge> bridge;
};

}  // namespace bridge_test
