// The manifest reader, the settings reader and check_release against the
// fixture release server.
#include "webshell/update/updater.hpp"

#include <gtest/gtest.h>

#include "update/manifest.hpp"
#include "update/test_support.hpp"

namespace {

using namespace updater_test;
using nlohmann::json;
using webshell::update::AvailableUpdate;
using webshell::update::UpdaterHandle;

// Only a full date and time with seconds and an offset is accepted. The lower-case "t" and "z", a
// leap second of 60, a 29 February in a leap year and a fraction with digits all pass. Rejected
// are a missing time or seconds, a space instead of "T", 29 February 2023, month 13, hour 24, a
// "." with no digits after it, an offset without a colon, a trailing space, a two-digit year and
// the empty string.
TEST(Rfc3339, StrictDateTime) {
  using webshell::update::is_rfc3339_date_time;
  for (const char* good : {"2024-05-01T12:30:00Z", "2024-05-01t12:30:00z", "2024-05-01T12:30:00.123456+08:00",
                           "2024-02-29T23:59:60-00:30", "1999-12-31T00:00:00+23:59"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  for (const char* bad :
       {"2024-05-01", "2024-05-01T12:30Z", "2024-05-01T12:30:00", "2024-05-01 12:30:00Z",
        "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:30:00.Z",
        "2024-05-01T12:30:00+0800", "2024-05-01T12:30:00+08:00 ", "24-05-01T12:30:00Z", ""}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(ReleaseManifestReader, ObjectAndArrayForms) {
  // Here both a platforms map and a top-level url and signature are present. The reader is
  // expected to fill platforms and leave single empty, and to read "vv1.0.7" as version text
  // "1.0.7".
  const json object = {{"version", "vv1.0.7"},
                       {"notes", "n"},
                       {"pub_date", "2024-05-01T12:30:00Z"},
                       {"platforms",
                        {{"linux-x86_64", {{"url", "https://h.test/l.zip"}, {"signature", "sl"}}},
                         {"windows-x86_64", {{"url", "https://h.test/w.exe"}, {"signature", "sw"}}}}},
                       {"url", "https://h.test/top.zip"},
                       {"signature", "top"}};
  auto m = webshell::update::read_release_manifest(object);
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->version_text, "1.0.7");
  EXPECT_EQ(m->notes, "n");
  ASSERT_TRUE(m->platforms);
  EXPECT_FALSE(m->single);
  EXPECT_EQ(m->platforms->at("linux-x86_64").url.href(), "https://h.test/l.zip");

  // In the array form, element 0 is the version, element 4 the URL and element 5 the signature.
  // Elements 1 to 3 may be null. An array of only five elements is refused below.
  const json array = json::array({"1.0.8", nullptr, nullptr, nullptr, "https://h.test/p.msi", "sig"});
  auto a = webshell::update::read_release_manifest(array);
  ASSERT_TRUE(a.ok()) << a.error().message;
  EXPECT_EQ(a->version_text, "1.0.8");
  ASSERT_TRUE(a->single);
  EXPECT_EQ(a->single->signature, "sig");

  // "name" can stand in for "version", and it loses a leading "v" in the same way.
  auto named = webshell::update::read_release_manifest(
      {{"name", "v2.0.0"}, {"url", "https://h.test/p"}, {"signature", "s"}});
  ASSERT_TRUE(named.ok()) << named.error().message;
  EXPECT_EQ(named->version_text, "2.0.0");
}

TEST(ReleaseManifestReader, UnusableManifests) {
  const json single = {{"version", "1.0.7"}, {"url", "https://h.test/p"}, {"signature", "s"}};
  // Copies the valid single-package manifest and changes one key. Passing the discarded value
  // `gone` removes the key instead of setting it.
  auto with = [&](const char* key, json value) {
    json m = single;
    if (value.is_discarded()) {
      m.erase(key);
    } else {
      m[key] = std::move(value);
    }
    return m;
  };
  const json gone(json::value_t::discarded);
  // Each case breaks one rule of the manifest above. "version and name" is refused because it
  // holds both keys at once, and "a string" is not an object or an array at all.
  const std::vector<std::pair<const char*, json>> cases = {
      {"no version", with("version", gone)},
      {"version not semver", with("version", "1.0")},
      {"upper-case V", with("version", "V1.0.7")},
      {"version a number", with("version", 107)},
      {"version and name", with("name", "1.0.7")},
      {"date without time", with("pub_date", "2024-05-01")},
      {"notes a number", with("notes", 3)},
      {"no url", with("url", gone)},
      {"no signature", with("signature", gone)},
      {"relative url", with("url", "/p.zip")},
      {"platform entry without signature",
       with("platforms", {{"linux-x86_64", {{"url", "https://h.test/p"}}}})},
      {"platforms an array", with("platforms", json::array())},
      {"array of five", json::array({"1.0.7", nullptr, nullptr, nullptr, "https://h.test/p"})},
      {"a string", "1.0.7"},
  };
  for (const auto& [what, value] : cases)
    EXPECT_FALSE(webshell::update::read_release_manifest(value).ok()) << what;
}

TEST(UpdaterSettingsReader, HttpsOnlyUnlessAllowed) {
  const json base = {{"endpoints", {"https://h.test/latest.json"}},
                     {"pubkey", "key"},
                     {"windows", {{"installMode", "passive"}}}};
  // A minimal valid settings object: one https endpoint, a pubkey and a Windows install mode.
  // installer_args stays empty when none are given.
  auto s = webshell::update::read_updater_settings(base);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(s->install_mode, webshell::update::InstallMode::Passive);
  EXPECT_TRUE(s->installer_args.empty());

  json http = base;
  // A single http endpoint among https ones is enough to refuse the settings. The
  // dangerousInsecureTransportProtocol flag lifts that rule.
  http["endpoints"] = {"https://h.test/a", "http://h.test/b"};
  EXPECT_FALSE(webshell::update::read_updater_settings(http).ok());
  http["dangerousInsecureTransportProtocol"] = true;
  EXPECT_TRUE(webshell::update::read_updater_settings(http).ok());

  json quiet = base;
  quiet["windows"] = {{"installMode", "quiet"}, {"installerArgs", {"/D=x"}}};
  auto q = webshell::update::read_updater_settings(quiet);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->install_mode, webshell::update::InstallMode::Quiet);
  EXPECT_EQ(q->installer_args, std::vector<std::string>{"/D=x"});
  // When the "windows" object is missing, the install mode defaults to Passive.
  json no_windows = base;
  no_windows.erase("windows");
  EXPECT_EQ(webshell::update::read_updater_settings(no_windows)->install_mode,
            webshell::update::InstallMode::Passive);

  // In order, these are refused for: no endpoints, an empty endpoint list, an endpoint that is not
  // a URL, an ftp endpoint with no pubkey, and an unknown installMode.
  for (json bad :
       {json{{"pubkey", "k"}}, json{{"endpoints", json::array()}, {"pubkey", "k"}},
        json{{"endpoints", {"not a url"}}, {"pubkey", "k"}}, json{{"endpoints", {"ftp://h.test/x"}}},
        json{{"endpoints", {"https://h.test/x"}}, {"pubkey", "k"}, {"windows", {{"installMode", "loud"}}}}}) {
    EXPECT_FALSE(webshell::update::read_updater_settings(bad).ok()) << bad.dump();
  }
}

TEST(EndpointTemplate, FillsVariablesInPathAndQuery) {
  auto endpoint = webshell::url::parse_url(
      "https://h.test/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}");
  ASSERT_TRUE(endpoint);
  // The placeholders {{target}}, {{arch}} and {{current_version}} are filled in the path and in
  // the query. The "+" of the build metadata is sent as "%2B", so "1.0.6+build.1" becomes
  // "1.0.6%2Bbuild.1".
  auto url = webshell::update::endpoint_request_url(*endpoint, "1.0.6+build.1", "linux", "x86_64");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->href(), "https://h.test/linux/x86_64/1.0.6%2Bbuild.1?v=1.0.6%2Bbuild.1");
  // Control bytes, "+", DEL and each byte of a multi-byte character are percent-encoded with
  // upper-case hex digits, while digits and "." stay as they are.
  EXPECT_EQ(webshell::update::encode_version_for_url("1.0\x01+\x7f\xc3\xa9"), "1.0%01%2B%7F%C3%A9");

  // An endpoint without placeholders comes back unchanged.
  auto plain = webshell::url::parse_url("https://h.test/pc/zovevi/Zelqa/latest.json");
  EXPECT_EQ(webshell::update::endpoint_request_url(*plain, "1.0.6", "linux", "x86_64")->href(),
            "https://h.test/pc/zovevi/Zelqa/latest.json");
}

// One server for every scenario: each scenario has paths of its own.
class CheckReleaseTest : public ::testing::Test {
 protected:
  // Builds a manifest with one platform entry. Its URL carries "{{PORT}}", and the test at 509
  // expects it to come back with the server's real port in that place.
  static json manifest(const std::string& version, const std::string& platform = "linux-x86_64") {
    return {{"version", version},
            {"notes", "notes"},
            {"pub_date", "2024-05-01T12:00:00Z"},
            {"platforms", {{platform, {{"url", "https://127.0.0.1:{{PORT}}/pkg"}, {"signature", "c2ln"}}}}}};
  }
  static json ok(const json& body) { return {{"status", 200}, {"json", body}}; }
  static json status(int code) { return {{"status", code}, {"body", "status " + std::to_string(code)}}; }

  // Runs once for the whole suite. Every route is keyed by its own path, so the tests share one
  // server process without stepping on each other's answers. Each route value is an array of
  // response objects, and a status-only object gives a response with no body.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    json date_only = manifest("1.0.7");
    date_only["pub_date"] = "2024-05-01";
    json both = manifest("1.0.7");
    both["url"] = "https://127.0.0.1:{{PORT}}/top-level";
    both["signature"] = "dG9w";
    json routes = {
        {"/204", {{{"status", 204}}}},
        {"/404", {status(404)}},
        {"/500", {status(500)}},
        {"/503", {status(503)}},
        {"/newer", {ok(manifest("v1.0.7"))}},
        {"/same", {ok(manifest("1.0.6"))}},
        {"/build", {ok(manifest("1.0.6+1"))}},
        {"/beta-next", {ok(manifest("1.0.7-beta"))}},
        {"/beta-same", {ok(manifest("1.0.6-beta"))}},
        {"/older", {ok(manifest("1.0.5"))}},
        {"/date-only", {ok(date_only)}},
        {"/other-platform", {ok(manifest("1.0.7", "linux-x86_64-appimage"))}},
        {"/both", {ok(both)}},
        {"/not-json", {{{"status", 200}, {"body", "<html>oops</html>"}}}},
        {"/single",
         {ok({{"version", "1.0.7"}, {"url", "https://127.0.0.1:{{PORT}}/single-pkg"}, {"signature", "s"}})}},
    };
    // The server writes its plan and request log into dir_, so the folder has to exist before the
    // server starts.
    server_ = new ReleaseServer({{"routes", routes}}, dir_->path());
  }
  static void TearDownTestSuite() {
    // The server process is stopped and reaped before its folder, log included, is removed.
    delete server_;
    delete dir_;
  }

  // Builds an updater handle with the given endpoints, the placeholder pubkey "key", a fixed
  // product name and current version 1.0.6 unless another is given. Each URL is dereferenced
  // without a check, so it must parse.
  UpdaterHandle updater(const std::vector<std::string>& urls, const std::string& current = "1.0.6") {
    UpdaterHandle u;
    for (const auto& url : urls) u.settings.endpoints.push_back(*webshell::url::parse_url(url));
    u.settings.pubkey = "key";
    u.product_name = "Zelqa游戏盒子";
    u.current_version = *webshell::parse_version(current);
    return u;
  }
  std::string at(const char* path) { return server_->url(path); }
  // Returns the paths requested after the first `before` log lines. Tests pass the count taken
  // just before their own check_release, so only their own requests are compared.
  std::vector<std::string> asked(std::size_t before) {
    auto all = server_->paths();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  static TempDir* dir_;
  static ReleaseServer* server_;
  // Each test gets its own port that refuses connections. The port is held for the test's life, so
  // no other process can start listening on it.
  RefusingPort refusing;
};
TempDir* CheckReleaseTest::dir_ = nullptr;
ReleaseServer* CheckReleaseTest::server_ = nullptr;

TEST_F(CheckReleaseTest, NoContentMeansNothingNewAndStopsAsking) {
  const auto before = server_->paths().size();
  // A 204 is read as "no update" and ends the check, so /newer is never asked.
  auto r = webshell::update::check_release(updater({at("/204"), at("/newer")}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(asked(before), std::vector<std::string>{"/204"});
}

// A 404 only moves the check on to the next endpoint.
TEST_F(CheckReleaseTest, NotFoundThenAValidManifest) {
  auto r = webshell::update::check_release(updater({at("/404"), at("/newer")}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());
  const AvailableUpdate& u = **r;
  // The reported version drops the manifest's leading "v", while raw_json keeps "v1.0.7" as the
  // server sent it.
  EXPECT_EQ(u.version, "1.0.7");
  EXPECT_EQ(u.current_version, "1.0.6");
  EXPECT_EQ(u.date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(u.download_url.href(), "https://127.0.0.1:" + std::to_string(server_->port()) + "/pkg");
  EXPECT_EQ(u.signature, "c2ln");
  EXPECT_EQ(u.raw_json["version"], "v1.0.7");
  EXPECT_EQ(u.product_name, "Zelqa游戏盒子");
}

TEST_F(CheckReleaseTest, EveryEndpointFailingWithAStatusIsTheNoReleaseError) {
  // When every endpoint answers with an error status, the result is the distinct "no release
  // manifest" error.
  auto r = webshell::update::check_release(updater({at("/500"), at("/503"), at("/404")}));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("no release manifest"), std::string::npos) << r.error().message;
}

TEST_F(CheckReleaseTest, AConnectionFailureIsForgivenOnlyByALaterManifest) {
  // A refused connection followed by a valid manifest still succeeds.
  auto r = webshell::update::check_release(updater({refusing.url("/x"), at("/newer")}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->has_value());

  // With no manifest after the refused connection, the connection failure itself is reported, not
  // the "no release manifest" error.
  auto failed = webshell::update::check_release(updater({refusing.url("/x"), at("/503")}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message.find("no release manifest"), std::string::npos) << failed.error().message;
  EXPECT_NE(failed.error().message.find("failed"), std::string::npos) << failed.error().message;
}

TEST_F(CheckReleaseTest, NewerOnlyBySemanticVersionPrecedence) {
  // The current version is 1.0.6. "1.0.7-beta" counts as newer, while "1.0.6-beta" ranks below the
  // release and does not. The test also expects "1.0.6+1" to count as newer.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/newer", true},     {"/same", false},      {"/build", true},
      {"/beta-next", true}, {"/beta-same", false}, {"/older", false},
  };
  for (const auto& [path, newer] : cases) {
    auto r = webshell::update::check_release(updater({at(path)}));
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().message;
    EXPECT_EQ(r->has_value(), newer) << path;
  }
}

TEST_F(CheckReleaseTest, UnusableManifestSendsToTheNextEndpoint) {
  const auto before = server_->paths().size();
  // A manifest with a date-only pub_date is unusable, so the check asks the next endpoint instead
  // of failing.
  auto r = webshell::update::check_release(updater({at("/date-only"), at("/newer")}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->has_value());
  EXPECT_EQ(asked(before), (std::vector<std::string>{"/date-only", "/newer"}));

  // When no usable manifest follows, the manifest's own problem, naming pub_date, is reported
  // rather than the 404.
  auto alone = webshell::update::check_release(updater({at("/date-only"), at("/404")}));
  ASSERT_FALSE(alone.ok());
  EXPECT_NE(alone.error().message.find("pub_date"), std::string::npos) << alone.error().message;
}

TEST_F(CheckReleaseTest, BodyThatIsNotJsonFailsAtOnce) {
  const auto before = server_->paths().size();
  // Unlike an unusable manifest, a body that does not parse as JSON stops the check before /newer
  // is tried.
  auto r = webshell::update::check_release(updater({at("/not-json"), at("/newer")}));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(asked(before), std::vector<std::string>{"/not-json"});
}

TEST_F(CheckReleaseTest, PlatformKeyIsMatchedExactlyAndWinsOverTopLevel) {
  // Only the exact key "linux-x86_64" counts. A key that merely starts with it is not used, and
  // the error names the key that was wanted.
  auto r = webshell::update::check_release(updater({at("/other-platform")}));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("linux-x86_64"), std::string::npos);

  // When the manifest has both, the platform entry's URL wins over the top-level "/top-level" URL.
  auto both = webshell::update::check_release(updater({at("/both")}));
  ASSERT_TRUE(both.ok()) << both.error().message;
  EXPECT_EQ((*both)->download_url.path, "/pkg");

  // A manifest without a platforms map uses its top-level url.
  auto single = webshell::update::check_release(updater({at("/single")}));
  ASSERT_TRUE(single.ok()) << single.error().message;
  EXPECT_EQ((*single)->download_url.path, "/single-pkg");
}

TEST_F(CheckReleaseTest, RequestCarriesAcceptAndUserAgentAndFilledTemplate) {
  const auto before = server_->requests().size();
  // With current version "1.0.6+b", the template gives "/linux-x86_64?v=1.0.6%2Bb". No route has
  // that path, so the server answers 404.
  auto r =
      webshell::update::check_release(updater({at("/{{target}}-{{arch}}?v={{current_version}}")}, "1.0.6+b"));
  EXPECT_FALSE(r.ok());  // the fixture has no such path: 404, so no release
  auto requests = server_->requests();
  // Exactly one request is logged. The checks below read its filled-in path and its Accept and
  // User-Agent headers from the server's log.
  ASSERT_EQ(requests.size(), before + 1);
  const json& request = requests.back();
  EXPECT_EQ(request["path"], "/linux-x86_64?v=1.0.6%2Bb");
  EXPECT_EQ(request["headers"]["Accept"], "application/json");
  EXPECT_EQ(request["headers"]["User-Agent"], webshell::update::UPDATER_USER_AGENT);
}

}  // namespace
