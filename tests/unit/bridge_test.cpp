// The command bridge: message parsing, admission, dispatch, exactly-once
// replies, and the service commands that work through the backend.
#include "webshell/bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge_services.hpp"
#include "fake_runtime.hpp"
#include "permissions.hpp"
#include "webshell/command.hpp"
#include "webshell/context.hpp"
#include "webshell/runtime.hpp"

namespace {

using namespace webshell;
using nlohmann::json;

// The fake backend, keeping besides its log the definitions of the windows
// it creates and the scripts it evaluates, and answering one window fact.
class BridgeTestRuntime : public fake::FakeRuntime {
 public:
  using FakeRuntime::FakeRuntime;

  // Definitions of windows the fake backend really created, in order. A refused request leaves
  // this untouched, which the creation tests rely on.
  std::vector<WindowDefinition> created;
  // Scripts paired with their target window. The event tests read these to see which documents an
  // emit reached.
  std::vector<std::pair<WindowId, std::string>> scripts;

  // Records the definition only after the fake backend returned a window.
  Result<WindowInfo> do_create_window(const WindowDefinition& definition) override {
    auto made = FakeRuntime::do_create_window(definition);
    if (made) created.push_back(definition);
    return made;
  }
  Status do_eval_script(WindowId id, std::string script) override {
    // Copied before the move on the next line, so the recorded text is the full script.
    scripts.emplace_back(id, script);
    return FakeRuntime::do_eval_script(id, std::move(script));
  }
  // Only "title" is answered here, as label plus " title". Other names and unknown ids fall
  // through to Runtime's own version, bypassing FakeRuntime.
  Result<json> do_window_property(WindowId id, std::string_view name) override {
    for (const auto& w : list_windows()) {
      if (w.id == id && name == "title") return json(w.label + " title");
    }
    return Runtime::do_window_property(id, name);
  }
};

// Every command here is granted to local pages in every window.
const std::vector<std::string> kGranted = {"plugin:window|set_title",  "plugin:window|get_all_windows",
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

// One grant per name in kGranted, for local callers in any window or webview. The "opener" global
// scope allows only URLs matching the four patterns, which the open_url test depends on.
AccessRules test_rules() {
  AccessRules rules;
  for (const auto& name : kGranted) {
    CommandGrant grant;
    grant.origin.kind = CallerOrigin::Kind::Local;
    // Dereferenced without a check: "*" is expected to parse.
    grant.window_patterns.push_back(*GlobPattern::parse("*"));
    grant.webview_patterns.push_back(*GlobPattern::parse("*"));
    rules.allowed[name].push_back(std::move(grant));
  }
  ServiceScope opener;
  for (const char* pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    ScopeValue url;
    url.value.emplace<std::string>(pattern);
    ScopeValue entry;
    entry.value.emplace<ScopeValue::Map>().emplace("url", std::move(url));
    opener.allow.push_back(std::move(entry));
  }
  rules.global_scopes.emplace("opener", std::move(opener));
  return rules;
}

AppContext test_context(bool with_authority = true, std::optional<AccessRules> rules = std::nullopt) {
  AppContext context = fake::minimal_context();
  // An explicit rules argument replaces test_rules. Without an authority, no authority is set here
  // at all.
  if (with_authority) context.authority = new_command_authority({}, rules ? std::move(*rules) : test_rules());
  return context;
}

// The greet command as a client dispatcher answers it.
bool greet_dispatcher(CommandCall& call) {
  // Any other command name stays unclaimed by this dispatcher.
  if (call.name != "greet") return false;
  // Missing key, wrong type or a byte payload each come back as the error reply text.
  auto name = read_command_arg(call, "greet", "name");
  if (!name) {
    reply_err(call, name.error());
  } else {
    reply_ok(call, "Hello, " + *name + "! You've been greeted from the native side.");
  }
  return true;
}

// value is meaningful only when ok is true; error only when it is false.
struct Reply {
  bool ok = false;
  json value;
  std::string error;
};

// SetUp gives every test a runtime with one window "main" and a bridge using greet_dispatcher.
// Tests that need another dispatcher, no authority or other rules call make again, which replaces
// all three.
class BridgeTest : public ::testing::Test {
 protected:
  void make(CommandDispatcher dispatcher = greet_dispatcher, bool with_authority = true,
            std::optional<AccessRules> rules = std::nullopt) {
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
    // A label with no window gets id 0; the labels are still set from the name.
    message.window = runtime->find_window(window) ? runtime->find_window(window)->id : 0;
    message.window_label = window;
    message.webview_label = window;
    message.document = document;
    message.local = local;
    // Remote messages get a fixed page address; local ones have none.
    if (!local) message.page_url = parse_url("https://www.morvex.cn/pc.php");
    message.body = std::move(body);
    // The sink only appends, so each reply the bridge sends during handle is counted, and a second
    // reply would show up as a size mismatch.
    bridge->handle(std::move(message), [&replies](std::string text) { replies.push_back(std::move(text)); });
    return replies;
  }

  // Builds {"cmd", "args"} and expects one reply. A missing reply records a failure and returns a
  // default Reply with ok false and an empty error.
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
  WindowId main_id = 0;
  std::unique_ptr<CommandBridge> bridge;
};

// Every malformed body gets exactly one reply with ok false. Its error starts with "invalid
// message: " and contains the listed fragment. The cases cover bad JSON, a non-object, a bad cmd
// or args or bytes field, both args and bytes, deep nesting and an oversized body.
TEST_F(BridgeTest, BadMessagesGetOneErrorReplyEach) {
  // One hundred thousand opening brackets then as many closing ones. The bridge must refuse this
  // for depth and still reply once.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not JSON"},
      {"{\"cmd\": \"greet\"", "not JSON"},
      {"\xff\xfe", "not JSON"},
      {"[\"greet\"]", "not a JSON object"},
      {"\"greet\"", "not a JSON object"},
      {"{}", "missing \"cmd\""},
      {"{\"args\": {}}", "missing \"cmd\""},
      {"{\"cmd\": 5}", "\"cmd\" must be a text"},
      {"{\"cmd\": null}", "\"cmd\" must be a text"},
      {"{\"cmd\": \"\"}", "\"cmd\" is empty"},
      {"{\"cmd\": \"" + std::string(300, 'a') + "\"}", "\"cmd\" is too long"},
      {"{\"cmd\": \"greet\", \"args\": [1]}", "\"args\" must be an object"},
      {"{\"cmd\": \"greet\", \"args\": \"abc\"}", "\"args\" must be an object"},
      {"{\"cmd\": \"greet\", \"args\": null}", "\"args\" must be an object"},
      {"{\"cmd\": \"greet\", \"bytes\": [1, 256]}", "\"bytes\" must be a list of numbers 0 to 255"},
      {"{\"cmd\": \"greet\", \"bytes\": [-1]}", "\"bytes\" must be a list of numbers 0 to 255"},
      {"{\"cmd\": \"greet\", \"bytes\": \"AAE=\"}", "\"bytes\" must be a list of numbers 0 to 255"},
      {"{\"cmd\": \"greet\", \"args\": {}, \"bytes\": []}", "\"args\" and \"bytes\" together"},
      {"{\"cmd\": \"greet\", \"args\": {\"name\": " + deep + "}}", "nested too deeply"},
      {"{\"cmd\": \"greet\", \"args\": {\"name\": \"" + std::string(5 * 1024 * 1024, 'x') + "\"}}",
       "at most 4194304 allowed"},
  };
  for (const auto& [body, expected] : cases) {
    auto replies = send_raw(body);
    ASSERT_EQ(replies.size(), 1u) << body.substr(0, 60);
    auto doc = json::parse(replies.front());
    EXPECT_FALSE(doc.at("ok").get<bool>()) << body.substr(0, 60);
    auto error = doc.at("error").get<std::string>();
    // rfind with start 0 returns 0 only when the error begins with the prefix.
    EXPECT_EQ(error.rfind("invalid message: ", 0), 0u) << error;
    EXPECT_NE(error.find(expected), std::string::npos) << error;
  }
}

TEST_F(BridgeTest, BodiesUpToTheLimitAreRead) {
  // A greet whose name pads the body to `size` bytes.
  auto body_of_size = [](std::size_t size) {
    // Head is 31 characters and tail 3, so a body of size n carries n minus 34 padding characters.
    // At the limit of 4194304 that is 4194270 x's.
    const std::string head = R"({"cmd":"greet","args":{"name":")";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  const std::size_t limit = CommandBridge::kMaxBodyBytes;
  // The limit is 4 MiB, 4194304 bytes. The refusal text below depends on that number.
  ASSERT_EQ(limit, 4u * 1024 * 1024);

  auto at_limit = send_raw(body_of_size(limit));
  ASSERT_EQ(at_limit.size(), 1u);
  // A body of exactly the limit is read and answered by greet, so the bound is inclusive.
  EXPECT_EQ(at_limit[0].rfind(R"({"ok":true,"value":"Hello, xxx)", 0), 0u) << at_limit[0].substr(0, 80);

  // One byte more is refused before parsing, and the error names the size 4194305.
  auto over = send_raw(body_of_size(limit + 1));
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(json::parse(over[0]),
            (json{{"ok", false}, {"error", "invalid message: 4194305 bytes, at most 4194304 allowed"}}));
}

TEST_F(BridgeTest, GreetGoesToTheDispatcherWithItsAnswer) {
  auto hello = call("greet", {{"name", "abc"}});
  ASSERT_TRUE(hello.ok) << hello.error;
  EXPECT_EQ(hello.value, "Hello, abc! You've been greeted from the native side.");

  // Empty args reach the dispatcher, and the missing-key text comes from read_command_arg.
  auto missing = call("greet", json::object());
  EXPECT_EQ(missing.error,
            "invalid args `name` for command `greet`: command greet missing required key name");

  // Without "args" the arguments are empty; a byte payload reaches the
  // dispatcher as bytes. Remote pages may call it too: it is not subject to
  // the permission table.
  auto no_args = send_raw(R"({"cmd":"greet"})", /*local=*/false);
  // Still exactly one reply, carrying the dispatcher's missing-key error rather than a refusal.
  ASSERT_EQ(no_args.size(), 1u);
  EXPECT_NE(no_args[0].find("missing required key name"), std::string::npos);
  // The list [104, 105] arrives as a byte payload, and greet's string reader refuses it.
  auto bytes = send_raw(R"({"cmd":"greet","bytes":[104,105]})");
  ASSERT_EQ(bytes.size(), 1u);
  EXPECT_NE(bytes[0].find("but the IPC call used a bytes payload"), std::string::npos) << bytes[0];
}

// Command names match exactly: case and a trailing space both make a name unknown.
// "plugin:unknown|granted" is in the permission table but has no handler, so it passes the
// permission check and then is not found.
TEST_F(BridgeTest, UnknownCommandsAreNotFound) {
  EXPECT_EQ(call("Greet").error, "Command Greet not found");
  EXPECT_EQ(call("greet ").error, "Command greet  not found");
  EXPECT_EQ(call("plugin:unknown|granted").error, "Command plugin:unknown|granted not found");

  // With an empty dispatcher, even greet has no handler.
  make(CommandDispatcher{});  // no dispatcher at all
  EXPECT_EQ(call("greet", {{"name", "x"}}).error, "Command greet not found");
}

// Commands without a grant, or with a differently cased name, or granted only to local pages but
// sent from a remote one, get the ACL refusal text.
TEST_F(BridgeTest, RefusedCommandsGetTheAclText) {
  EXPECT_EQ(call("plugin:window|set_size", {{"label", "main"}}).error,
            "Command plugin:window|set_size not allowed by ACL");
  EXPECT_EQ(call("plugin:window|Set_title").error, "Command plugin:window|Set_title not allowed by ACL");
  // The grants here are for local pages only.
  EXPECT_EQ(call("plugin:window|set_title", {{"label", "main"}, {"value", "x"}}, /*local=*/false).error,
            "Command plugin:window|set_title not allowed by ACL");
  // No refused command reached the backend, since its log is empty.
  EXPECT_TRUE(runtime->log().empty());

  // Without an authority, every plugin command is refused, while greet still works because
  // dispatcher commands are not checked against the table.
  make(greet_dispatcher, /*with_authority=*/false);
  EXPECT_EQ(call("plugin:window|get_all_windows").error,
            "Command plugin:window|get_all_windows not allowed by ACL");
  EXPECT_TRUE(call("greet", {{"name", "x"}}).ok);
}

// Only the first reply of a call is sent; later ones are dropped. A call claimed but never
// answered gets "command dropped without a reply". An exception before any answer becomes an error
// reply with its message. An exception after an answer leaves that answer as the only reply.
TEST_F(BridgeTest, EveryCallIsAnsweredExactlyOnce) {
  std::shared_ptr<CommandResponder> kept;
  // Holds a copy of the "keep" call, so the call can still be answered after handle has returned.
  std::optional<CommandCall> later;
  make([&](CommandCall& c) {
    if (c.name == "twice") {
      reply_ok(c, 1);
      reply_ok(c, 2);
      reply_err(c, "three");
    } else if (c.name == "silent") {
      // claims the call and lets it go unanswered
    } else if (c.name == "keep") {
      // The copy keeps the call open; its reply goes to the same sink later.
      later = c;
    } else if (c.name == "throws") {
      throw std::runtime_error("dispatcher broke");
    } else if (c.name == "throws-after-answer") {
      reply_ok(c, "fine");
      throw std::runtime_error("late failure");
    } else {
      return false;
    }
    return true;
  });

  auto replies_to = [this](const char* cmd) {
    std::vector<json> out;
    for (const auto& text : send_raw(json{{"cmd", cmd}}.dump())) out.push_back(json::parse(text));
    return out;
  };
  EXPECT_EQ(replies_to("twice"), (std::vector<json>{{{"ok", true}, {"value", 1}}}));
  // The dropped-call error arrives within send_raw, so the unanswered call was released before
  // handle returned.
  EXPECT_EQ(replies_to("silent"),
            (std::vector<json>{{{"ok", false}, {"error", "command dropped without a reply"}}}));
  EXPECT_EQ(replies_to("throws"), (std::vector<json>{{{"ok", false}, {"error", "dispatcher broke"}}}));
  EXPECT_EQ(replies_to("throws-after-answer"), (std::vector<json>{{{"ok", true}, {"value", "fine"}}}));

  // A command that keeps the call answers after the bridge has returned.
  std::vector<std::string> replies;
  PageMessage message;
  message.window = main_id;
  message.window_label = message.webview_label = "main";
  message.local = true;
  message.body = R"({"cmd":"keep"})";
  // The message is passed by copy here so it can be reused for the throwing-sink check below.
  bridge->handle(message, [&](std::string text) { replies.push_back(std::move(text)); });
  // Nothing has been sent yet, because the copy in later still holds the call unanswered.
  EXPECT_TRUE(replies.empty());
  ASSERT_TRUE(later);
  reply_ok(*later, "late");
  reply_ok(*later, "later still");
  // Releasing the last copy adds nothing: the call was already answered with "late", and "later
  // still" was dropped as a second reply.
  later.reset();
  EXPECT_EQ(replies, std::vector<std::string>{R"({"ok":true,"value":"late"})"});

  // A sink that throws does not bring the bridge down.
  message.body = R"({"cmd":"twice"})";
  // The sink throws on the first reply; handle must contain that exception.
  EXPECT_NO_THROW(bridge->handle(message, [](std::string) { throw std::runtime_error("page gone"); }));
}

TEST_F(BridgeTest, WindowCommandsActThroughTheBackend) {
  runtime->add_window("QUFBQUFBQUFBQUFB");
  // A label and title with non-ASCII text pass through unchanged to the backend log.
  EXPECT_TRUE(call("plugin:window|set_title", {{"label", "QUFBQUFBQUFBQUFB"}, {"value", "传奇"}}).ok);
  EXPECT_TRUE(call("plugin:window|unminimize", {{"label", "main"}}).ok);
  EXPECT_TRUE(call("plugin:window|set_focus", {{"label", "main"}}).ok);
  // The backend log records one line per action as "label: Action(argument)", in call order.
  EXPECT_EQ(runtime->log(), (std::vector<std::string>{"QUFBQUFBQUFBQUFB: SetTitle(传奇)", "main: Unminimize",
                                                      "main: SetFocus"}));

  // Here the labels come back as "main" first, then the window added in this test.
  EXPECT_EQ(call("plugin:window|get_all_windows").value, (json{"main", "QUFBQUFBQUFBQUFB"}));
  // A label with no window yields "window not found: " plus the label.
  EXPECT_EQ(call("plugin:window|set_focus", {{"label", "gone"}}).error, "window not found: gone");
  EXPECT_EQ(call("plugin:window|set_title", {{"label", "main"}, {"value", 5}}).error,
            "invalid args `value` for command `set_title`: invalid type: integer `5`, expected a string");

  // Window facts: the backend's answer, the caller's window by default.
  EXPECT_EQ(call("plugin:window|title").value, "main title");
  // is_maximizable is answered by Runtime's default and returns true. inner_size has no backend
  // support and reports that instead.
  EXPECT_EQ(call("plugin:window|is_maximizable", {{"label", "main"}}).value, true);
  EXPECT_EQ(call("plugin:window|inner_size").error, "inner_size is not supported on this platform");
}

// Every case must fail with its fragment in the error, and no window may be created. The checks
// cover a taken label, a label with a space, non-ASCII or empty, wrong option types, an unknown
// parent, a non-web or script scheme, missing options and options that are not a map.
TEST_F(BridgeTest, CreateWebviewWindowRefusals) {
  runtime->add_window("taken");
  const json base = {{"url", "https://www.morvex.cn/a"}, {"title", "t"}, {"width", 800}, {"height", 600}};
  // Overlays the patch on base. For example {"label": "w", "title": null} keeps url, width and
  // height but replaces title with null.
  auto with = [&](json patch) {
    json options = base;
    for (auto& [k, v] : patch.items()) options[k] = v;
    return json{{"options", options}};
  };
  const std::vector<std::pair<json, std::string>> cases = {
      {with({{"label", "taken"}}), "a window with the label `taken` already exists"},
      {with({{"label", "has space"}}), "Window label must include only alphanumeric characters"},
      {with({{"label", "名字"}}), "Window label must include only alphanumeric characters"},
      {with({{"label", ""}}), "Window label must include only alphanumeric characters"},
      {with({{"label", 7}}), "label: invalid type: integer `7`, expected a string"},
      {json{{"options", base}}, "label: missing required key label"},
      {with({{"label", "w"}, {"title", nullptr}}), "title: invalid type: null, expected a string"},
      {with({{"label", "w"}, {"title", 5}}), "title: invalid type: integer `5`, expected a string"},
      {with({{"label", "w"}, {"width", nullptr}}), "width: invalid type: null, expected a number"},
      {with({{"label", "w"}, {"height", "600"}}),
       "height: invalid type: string `\"600\"`, expected a number"},
      {with({{"label", "w"}, {"resizable", "no"}}), "resizable: invalid type: string"},
      {with({{"label", "w"}, {"parent", "nowhere"}}), "parent window not found: nowhere"},
      {with({{"label", "w"}, {"url", "file:///etc/passwd"}}), "the scheme file is not allowed for a window"},
      {with({{"label", "w"}, {"url", "javascript:alert(1)"}}), "the scheme javascript is not allowed"},
      {json::object(),
       "invalid args `options` for command `create_webview_window`: command "
       "create_webview_window missing required key options"},
      {json{{"options", "w"}}, "expected a map"},
  };
  for (const auto& [args, expected] : cases) {
    auto reply = call("plugin:webview|create_webview_window", args);
    EXPECT_FALSE(reply.ok) << args.dump();
    EXPECT_NE(reply.error.find(expected), std::string::npos) << args.dump() << " -> " << reply.error;
  }
  // Each refusal happened before the backend was asked to create anything.
  EXPECT_TRUE(runtime->created.empty());
}

TEST_F(BridgeTest, CreateWebviewWindowOptions) {
  // As the window.open replacement sends them.
  auto reply = call("plugin:webview|create_webview_window", {{"options",
                                                              {{"url", "https://h5.example/login?x=1"},
                                                               {"width", 500},
                                                               {"title", "Morvex游戏盒子"},
                                                               {"height", 400.5},
                                                               {"resizable", false},
                                                               {"theme", "DARK"},
                                                               {"center", true},
                                                               {"visible", true},
                                                               {"parent", "main"},
                                                               {"label", "newwindow"}}}});
  ASSERT_TRUE(reply.ok) << reply.error;
  ASSERT_EQ(runtime->created.size(), 1u);
  const auto& def = runtime->created[0];
  EXPECT_EQ(def.label, "newwindow");
  EXPECT_EQ(def.url.kind, WindowUrl::Kind::External);
  EXPECT_EQ(def.url.url->href(), "https://h5.example/login?x=1");
  EXPECT_EQ(def.title, "Morvex游戏盒子");
  EXPECT_EQ(def.width, 500);
  EXPECT_EQ(def.height, 400.5);
  EXPECT_FALSE(def.resizable);
  EXPECT_EQ(def.theme, Theme::Dark);
  EXPECT_TRUE(def.center);
  EXPECT_TRUE(def.visible);
  EXPECT_EQ(def.parent, "main");
  // The window now exists in the backend under the requested label.
  EXPECT_NE(runtime->find_window("newwindow"), std::nullopt);
  // The page that asked (an about:blank first page is admitted as that page).
  ASSERT_TRUE(def.opener);
  // A local page asked, so the opener is marked local.
  EXPECT_TRUE(def.opener->local);

  // A remote page that asks is the window's opener, with its address.
  {
    // A second runtime and bridge whose rules come from build_access_rules. This lets a remote
    // page call create_webview_window.
    auto remote = std::make_shared<BridgeTestRuntime>(
        test_context(true, context::build_access_rules("www.morvex.com")));
    remote->add_window("main");
    CommandBridge remote_bridge(remote, greet_dispatcher);
    PageMessage message;
    message.window = remote->find_window("main")->id;
    message.window_label = message.webview_label = "main";
    message.page_url = parse_url("https://www.morvex.cn/pc.php");
    message.body =
        R"({"cmd":"plugin:webview|create_webview_window","args":{"options":{"url":"about:blank","label":"b"}}})";
    std::vector<std::string> replies;
    remote_bridge.handle(message, [&](std::string text) { replies.push_back(std::move(text)); });
    // A successful creation replies with a null value.
    ASSERT_EQ(replies, std::vector<std::string>{R"({"ok":true,"value":null})"});
    ASSERT_TRUE(remote->created.at(0).opener && remote->created.at(0).opener->url);
    EXPECT_FALSE(remote->created.at(0).opener->local);
    // The remote page's full address is kept on the opener.
    EXPECT_EQ(remote->created.at(0).opener->url->href(), "https://www.morvex.cn/pc.php");
  }

  // Where the page comes from when the url is not a web address.
  const std::vector<std::tuple<json, std::string, std::optional<Theme>>> urls = {
      {json(nullptr), "index.html", std::nullopt},
      {"", "index.html", Theme::Light},
      {"game.html?id=3", "game.html?id=3", Theme::Light},
      {"/pc.php", "pc.php", Theme::Light},
  };
  // Counter for unique labels w0 to w3, since a repeated label would be refused.
  int n = 0;
  for (const auto& [url, app_path, theme] : urls) {
    json options = {{"label", "w" + std::to_string(n++)}};
    // A null url means the key is left out entirely.
    if (!url.is_null()) options["url"] = url;
    if (theme) options["theme"] = "light";
    ASSERT_TRUE(call("plugin:webview|create_webview_window", {{"options", options}}).ok) << url;
    const auto& made = runtime->created.back();
    // A missing url or one that is not a web address loads an app page. Missing or empty gives
    // "index.html", a query string is kept, and a leading slash is dropped, so "/pc.php" becomes
    // "pc.php". A theme is set only when the options name one, and no parent is set.
    EXPECT_EQ(made.url.kind, WindowUrl::Kind::App) << url;
    EXPECT_EQ(made.url.app_path, app_path) << url;
    EXPECT_EQ(made.theme, theme) << url;
    EXPECT_EQ(made.parent, std::nullopt);
  }
}

// Only lower-case http, https, mailto and tel links open. A newline, a leading space, a host
// starting with a hyphen, an empty mailto or a tel number with a plus sign are all refused, and a
// refused case leaves the backend log empty.
TEST_F(BridgeTest, ShellOpensOnlyMailTelephoneAndWebLinks) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://www.morvex.cn/service/", true},
      {"http://a.b", true},
      {"http://ab", true},
      {"mailto:help@morvex.cn", true},
      {"tel:10086", true},
      {"https://_x", true},
      {"http://x", false},  // a word character and at least one more
      {"https://", false},
      {"https://-x.example", false},
      {"https://\nx", false},
      {"https://a\n", false},
      {"HTTPS://www.morvex.cn/", false},
      {"ftp://files.example/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://www.morvex.cn/", false},
      {"mailto:", false},
      {"tel:+8610086", false},
  };
  // Each from a window of its own: one window may open only a few links at once.
  int n = 0;
  // A fresh window per case keeps the per-window launch budget from refusing later cases.
  for (const auto& [path, opens] : cases) {
    runtime->clear_log();
    const std::string window = "w" + std::to_string(n++);
    runtime->add_window(window);
    auto reply = call("plugin:shell|open", {{"path", path}}, /*local=*/true, window);
    EXPECT_EQ(reply.ok, opens) << path << " " << reply.error;
    EXPECT_EQ(runtime->log(),
              opens ? std::vector<std::string>{"open_in_browser " + path} : std::vector<std::string>{})
        << path;
  }
  // Naming a program with "with" is not supported, whatever the link.
  EXPECT_NE(
      call("plugin:shell|open", {{"path", "https://a.b"}, {"with", "firefox"}}).error.find("not supported"),
      std::string::npos);
}

// Opens only what matches the "opener" scope from test_rules. The scheme check is case-sensitive,
// and the refusal text is "Not allowed to open url " followed by the url, so the empty url ends
// with a space.
TEST_F(BridgeTest, OpenerOpensOnlyUrlsOfItsScope) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://other.example/a/b?c#d", true},
      {"http://other.example/", true},
      {"mailto:help@morvex.cn", true},
      {"tel:10086", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://other.example/", false},
      {"ftp://files.example/", false},
      {"", false},
  };
  for (const auto& [url, opens] : cases) {
    runtime->clear_log();
    auto reply = call("plugin:opener|open_url", {{"url", url}});
    EXPECT_EQ(reply.ok, opens) << url;
    if (!opens) {
      EXPECT_EQ(reply.error, "Not allowed to open url " + url);
    }
    EXPECT_EQ(runtime->log(),
              opens ? std::vector<std::string>{"open_in_browser " + url} : std::vector<std::string>{});
  }
}

TEST_F(BridgeTest, LinkOpeningIsBoundedPerWindow) {
  const std::string still_opening = "Too many links still opening from this window: at most 4 at a time";
  const std::string too_fast = "Too many links opened from this window: at most 5 at once, then one a second";
  runtime->hold_launches(true);  // the openers keep running until the test ends them
  runtime->add_window("other");
  auto launches = [&] {
    auto log = runtime->log();
    return std::count_if(log.begin(), log.end(),
                         [](const std::string& l) { return l.starts_with("open_in_browser "); });
  };
  // Odd numbers go through opener|open_url and even numbers through shell|open, so the flood mixes
  // both commands.
  auto open = [&](int i, const std::string& window = "main") {
    const std::string url = "https://x.example/" + std::to_string(i);
    // Both commands draw on one budget.
    return i % 2 ? call("plugin:opener|open_url", {{"url", url}}, true, window)
                 : call("plugin:shell|open", {{"path", url}}, true, window);
  };

  // A flood: the first launches start, the rest are refused and start nothing.
  std::vector<std::string> refusals;
  // The held launches never end during the flood, so after four are running every further attempt
  // meets the at-a-time bound.
  for (int i = 0; i < 50; ++i) {
    auto reply = open(i);
    if (!reply.ok) refusals.push_back(reply.error);
  }
  // Fifty tries, four running: 46 refusals, none of which started a launch or used up the burst.
  EXPECT_EQ(refusals, std::vector<std::string>(46, still_opening));
  EXPECT_EQ(launches(), 4);
  // Another window has a budget of its own.
  EXPECT_TRUE(open(100, "other").ok);

  // Once the openers have ended, what is left of the burst passes, then the
  // window has to wait for the next launch.
  EXPECT_EQ(runtime->end_held_launches(), 5u);
  // Five held launches ended, four from "main" and one from "other". Main has used four of its
  // burst of five, so one more passes and the next is too fast. Launches total 6: four, then one
  // from "other", then this one.
  EXPECT_TRUE(open(101).ok);
  EXPECT_EQ(open(102).error, too_fast);
  EXPECT_EQ(launches(), 6);
}

// Width and height must lie in 1 to 16384 inclusive, and fractions are allowed. Values out of
// range are printed in short exponent form, so 3e9 appears as 3e+09 and the largest 64-bit integer
// as 1.84467e+19. A refused size creates no window.
TEST_F(BridgeTest, WindowSizesAreRangeCheckedBeforeUse) {
  const std::string prefix = "invalid args `options` for command `create_webview_window`: ";
  // A page's NaN and Infinity arrive as null; a literal beyond a double's
  // range is not JSON at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("width": 1e300)", "width: 1e+300 is out of range (1 to 16384)"},
      {R"("height": 3e9)", "height: 3e+09 is out of range (1 to 16384)"},
      {R"("width": -1)", "width: -1 is out of range (1 to 16384)"},
      {R"("height": 0)", "height: 0 is out of range (1 to 16384)"},
      {R"("width": 0.4)", "width: 0.4 is out of range (1 to 16384)"},
      {R"("width": 16384.5)", "width: 16384.5 is out of range (1 to 16384)"},
      {R"("height": 18446744073709551615)", "height: 1.84467e+19 is out of range (1 to 16384)"},
      {R"("width": null)", "width: invalid type: null, expected a number"},
      {R"("width": 1, "height": 16384)", ""},
      {R"("width": 800.5, "height": 600)", ""},
  };
  int n = 0;
  for (const auto& [size, error] : cases) {
    const std::string label = "w" + std::to_string(n++);
    auto replies =
        send_raw(R"({"cmd": "plugin:webview|create_webview_window", "args": {"options": {"label": ")" +
                 label + R"(", "url": "about:blank", )" + size + "}}}");
    ASSERT_EQ(replies.size(), 1u) << size;
    auto reply = json::parse(replies[0]);
    if (error.empty()) {
      EXPECT_TRUE(reply.at("ok").get<bool>()) << size << " " << replies[0];
      EXPECT_TRUE(runtime->find_window(label)) << size;
    } else {
      EXPECT_EQ(reply.value("error", ""), prefix + error) << size;
      EXPECT_FALSE(runtime->find_window(label)) << size;
    }
  }
  // Only the last two cases succeed. The second keeps its fractional width 800.5.
  ASSERT_EQ(runtime->created.size(), 2u);
  EXPECT_EQ(runtime->created[1].width, 800.5);
}

// With the generated rules, a remote page asking for an invisible window is refused with its own
// text, while a visible one is created. A local page may still create an invisible window.
TEST_F(BridgeTest, RemotePagesCannotCreateHiddenWindows) {
  make(greet_dispatcher, true, context::build_access_rules("www.morvex.com"));
  auto create = [&](const std::string& label, bool visible, bool local) {
    return call("plugin:webview|create_webview_window",
                {{"options", {{"label", label}, {"url", "about:blank"}, {"visible", visible}}}}, local);
  };
  EXPECT_EQ(create("hidden", false, /*local=*/false).error, "A web page cannot create a hidden window");
  EXPECT_TRUE(create("shown", true, /*local=*/false).ok);
  // The client's own pages may.
  EXPECT_TRUE(create("own", false, /*local=*/true).ok);
  // The hidden request never reached the backend, so created holds "shown" then "own".
  ASSERT_EQ(runtime->created.size(), 2u);
  EXPECT_TRUE(runtime->created[0].visible);
  EXPECT_FALSE(runtime->created[1].visible);
  EXPECT_FALSE(runtime->find_window("hidden"));
}

// Pages together may have at most 16 windows open. Twenty windows added directly by the test do
// not count. A second calling window shares the same count. Removing one page window makes room
// for exactly one more.
TEST_F(BridgeTest, PagesHaveABoundedNumberOfWindows) {
  const std::string too_many = "Too many windows: pages may have at most 16 windows open at once";
  // Windows that the client made itself do not count.
  for (int i = 0; i < 20; ++i) runtime->add_window("own" + std::to_string(i));
  auto create = [&](const std::string& label, const std::string& from = "main") {
    return call("plugin:webview|create_webview_window",
                {{"options", {{"label", label}, {"url", "about:blank"}}}}, true, from);
  };
  // The sixteenth creation is the last that fits; p16 is the seventeenth request.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(create("p" + std::to_string(i)).ok) << i;
  EXPECT_EQ(create("p16").error, too_many);
  // The bound is for all pages together, not per window.
  EXPECT_EQ(create("p17", "p0").error, too_many);
  // A window that has closed makes room for one more.
  runtime->remove_window("p3");
  EXPECT_TRUE(create("p18").ok);
  EXPECT_EQ(create("p19").error, too_many);
  // 16 windows plus p18: the refused requests created nothing.
  EXPECT_EQ(runtime->created.size(), 17u);
}

TEST_F(BridgeTest, AppFactsPathsAndUnsupportedCommands) {
  // App facts come from the context that minimal_context builds.
  EXPECT_EQ(call("plugin:app|name").value, "Zelqa游戏盒子");
  EXPECT_EQ(call("plugin:app|version").value, "1.0.6");
  EXPECT_EQ(call("plugin:app|identifier").value, "com.Zelqa.www");

  // Join resolves ".." and drops a trailing slash, and an absolute later segment starts over, so
  // ["a", "/b", "c"] gives "/b/c". Normalize "a//./b/../../.." steps back through b and a, then
  // goes one level above, giving "..". A ".." at the root stays at the root.
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"/a", "b/../c", "d/"}}}).value, "/a/c/d");
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"a", "/b", "c"}}}).value, "/b/c");
  EXPECT_EQ(call("plugin:path|normalize", {{"path", "a//./b/../../.."}}).value, "..");
  EXPECT_EQ(call("plugin:path|normalize", {{"path", "/../x/"}}).value, "/x");
  // basename ignores the trailing slash and strips the given extension.
  EXPECT_EQ(call("plugin:path|basename", {{"path", "/a/b.html/"}, {"ext", ".html"}}).value, "b");
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/a/b"}}).value, "/a");
  // dirname of a top-level entry is the root "/".
  EXPECT_EQ(call("plugin:path|dirname", {{"path", "/a"}}).value, "/");
  // extname gives the last extension without its dot. A name that is only a dot file has none, so
  // the call fails.
  EXPECT_EQ(call("plugin:path|extname", {{"path", "/a/b.tar.gz"}}).value, "gz");
  EXPECT_FALSE(call("plugin:path|extname", {{"path", "/a/.profile"}}).ok);

  EXPECT_EQ(call("plugin:menu|new").error, "plugin:menu|new is not supported on this platform");
}

// A listener registered by "main" with handler id 9 receives "score". Delivery is one script
// evaluated in "main" that carries the handler and payload. An event with no listener evaluates
// nothing, and emit_to a window with no listener also evaluates nothing.
TEST_F(BridgeTest, EmittedEventsReachListeningPages) {
  const WindowId other = runtime->add_window("other");
  auto listen = call("plugin:event|listen", {{"event", "score"}, {"handler", 9}});
  ASSERT_TRUE(listen.ok) << listen.error;
  // An event name with a space is refused.
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}).ok);

  ASSERT_TRUE(call("plugin:event|emit", {{"event", "score"}, {"payload", {{"n", 3}}}}).ok);
  ASSERT_TRUE(call("plugin:event|emit", {{"event", "other-event"}}).ok);
  // Only the "score" emit produced a script.
  ASSERT_EQ(runtime->scripts.size(), 1u);
  EXPECT_EQ(runtime->scripts[0].first, main_id);
  EXPECT_NE(runtime->scripts[0].second.find(R"("handler":9)"), std::string::npos);
  EXPECT_NE(runtime->scripts[0].second.find(R"("payload":{"n":3})"), std::string::npos);

  ASSERT_TRUE(call("plugin:event|emit_to", {{"target", "other"}, {"event", "score"}}).ok);
  EXPECT_EQ(runtime->scripts.size(), 1u);
  (void)other;
}

// A listener belongs to the document that registered it. Delivery scripts test the document id
// before acting, ending a document drops its listeners, and only the registering document can
// unlisten.
TEST_F(BridgeTest, EventListenersBelongToTheirDocument) {
  const WindowId other = runtime->add_window("other");
  auto listen = [&](const std::string& window, DocumentId document, int handler) {
    return call("plugin:event|listen", {{"event", "score"}, {"handler", handler}}, true, window, document);
  };
  auto emit = [&](DocumentId from) {
    runtime->scripts.clear();
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "score"}}, true, "main", from).ok);
    return runtime->scripts;
  };
  // Documents 1 and then 2 in "main", 3 in "other".
  ASSERT_TRUE(listen("main", 1, 7).ok);
  ASSERT_TRUE(listen("other", 3, 7).ok);
  auto delivered = emit(1);
  ASSERT_EQ(delivered.size(), 2u);
  // Each delivery acts only in the document that listened.
  EXPECT_EQ(delivered[0].first, main_id);
  // The script checks t.document against 1, so a page that has since moved on ignores it.
  EXPECT_NE(delivered[0].second.find("t.document===1&&"), std::string::npos) << delivered[0].second;
  EXPECT_EQ(delivered[1].first, other);
  EXPECT_NE(delivered[1].second.find("t.document===3&&"), std::string::npos) << delivered[1].second;

  // "main" moves on to document 2: document 1's listener goes with it.
  bridge->document_ended(1);
  delivered = emit(2);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].first, other);

  // A document cannot take away another document's listener, even knowing its id.
  auto id = listen("main", 2, 8);
  ASSERT_TRUE(id.ok);
  // The unlisten from another document still replies ok, but removes nothing: both listeners
  // remain.
  ASSERT_TRUE(
      call("plugin:event|unlisten", {{"event", "score"}, {"eventId", id.value}}, true, "other", 3).ok);
  EXPECT_EQ(emit(2).size(), 2u);
  // The owning document's unlisten removes it, leaving only the listener in "other".
  ASSERT_TRUE(call("plugin:event|unlisten", {{"event", "score"}, {"eventId", id.value}}, true, "main", 2).ok);
  EXPECT_EQ(emit(2).size(), 1u);
}

// The cap applies per document. Once document 10 is full, document 11 in the same window still
// listens, and ending 10 leaves 11's listeners in place. Emitting from 11 then reaches its two
// listeners.
TEST_F(BridgeTest, TheListenerCapCountsOneDocument) {
  auto listen = [&](DocumentId document) {
    return call("plugin:event|listen", {{"event", "e"}, {"handler", 1}}, true, "main", document);
  };
  // Fills document 10 to exactly kMaxListenersPerDocument; the next registration is refused.
  for (std::size_t i = 0; i < bridge::EventHub::kMaxListenersPerDocument; ++i)
    ASSERT_TRUE(listen(10).ok) << i;
  EXPECT_EQ(listen(10).error, "too many event listeners");
  // The next document of the view listens as before, also once the full one has gone.
  EXPECT_TRUE(listen(11).ok);
  bridge->document_ended(10);
  EXPECT_TRUE(listen(11).ok);
  runtime->scripts.clear();
  ASSERT_TRUE(call("plugin:event|emit", {{"event", "e"}}, true, "main", 11).ok);
  EXPECT_EQ(runtime->scripts.size(), 2u);
}

TEST_F(BridgeTest, EveryCommandOfThePermissionTableIsCarriedOutOrDeclined) {
  // Collects every command name of the generated table before the rules are moved into the bridge.
  auto rules = context::build_access_rules("www.morvex.com");
  std::vector<std::string> names;
  for (const auto& [name, grants] : rules.allowed) names.push_back(name);
  make(greet_dispatcher, true, std::move(rules));
  // The table holds 104 commands. Each must be handled, even if only with an argument error, and
  // never be missing or refused.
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
