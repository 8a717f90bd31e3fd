// The whole update check on the fake backend, against the fixture release
// server, with the dialogs answered by the test.
#include "app_update.hpp"

#include <glob.h>
#include <gtest/gtest.h>

#include <atomic>

#include "fake_runtime.hpp"
#include "update/package.hpp"
#include "update/test_support.hpp"
#include "webshell/process.hpp"

namespace {

using namespace updater_test;
using nlohmann::json;
using webshell::fake::FakeRuntime;

// Text the offer dialog must carry; offer_line joins it with the product name and the two button
// labels into the exact log line the fake records.
constexpr const char* OFFER = "发现新的版本，是否更新？";
// Text of the info dialog shown when the server reports nothing newer; only a non-silent check
// shows it.
constexpr const char* NOTHING_NEW = "当前已是最新版本";

// Shared by every fixture instance, so each test gets its own product name and temp_folders
// matches only that test's folders. The process id in the name keeps parallel test processes apart
// too.
std::atomic<int> product_counter{0};

// Each test owns a TempDir, a ReleaseServer made by serve or serve_package, and a product name.
// runtime() reads server->url, so a test must serve before it builds a runtime.
class CheckUpdateTest : public ::testing::Test {
 protected:
  // The glob in temp_folders is keyed on this test's product name, so clean-up removes only the
  // updater folders this test made.
  void TearDown() override {
    server.reset();
    for (const auto& folder : temp_folders()) fs::remove_all(folder);
  }

  // Serves /latest.json offering `version` at /pkg, the package signed with
  // `key`; `tamper` flips one byte of the package after signing.
  void serve_package(const std::string& package, const std::string& version = "v1.0.7",
                     int package_status = 200, std::optional<fs::path> key = std::nullopt,
                     bool tamper = false) {
    const fs::path file = dir / "package.bin";
    write_file(file, package);
    // The signature covers the untampered bytes. Rewriting the file afterwards leaves a signature
    // that no longer matches what is served.
    const std::string signature = sign(file, key.value_or(test_keys() / "minisign.key"));
    if (tamper) {
      std::string changed = package;
      // For the 65538-byte package of the key test, index 32769 holds 'i' (0x69), and XOR with
      // 0x20 turns it into 'I' (0x49).
      changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x20);
      write_file(file, changed);
    }
    // Only the linux-x86_64 platform is offered, and its url points at the /pkg route of this same
    // server.
    const json manifest = {
        {"version", version},
        {"notes", "test"},
        {"pub_date", "2024-05-01T12:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", "https://127.0.0.1:{{PORT}}/pkg"}, {"signature", signature}}}}}};
    // Only a 200 serves the package file. Any other status serves a short text body, so a refused
    // download still has content but carries an error status.
    json pkg = {{"status", package_status}};
    if (package_status == 200) {
      pkg["body_file"] = file.string();
    } else {
      pkg["body"] = "refused";
    }
    serve({{"/latest.json", {{{"status", 200}, {"json", manifest}}}}, {"/pkg", {pkg}}});
  }

  // Replaces any earlier server and its request log. Tests that loop call serve_package again, so
  // package_requested sees only the current round.
  void serve(const json& routes) {
    server = std::make_unique<ReleaseServer>(json{{"routes", routes}}, dir.path());
  }

  // The template lets tests use a subclass that overrides launch_process. Each call builds a fresh
  // runtime with an empty log.
  template <class R = FakeRuntime>
  std::shared_ptr<R> runtime() {
    webshell::AppContext context = webshell::fake::minimal_context();
    context.package.name = product;
    // The updater settings point at this test's server and use the test public key, so the check
    // never leaves the fixture.
    context.config.plugins["updater"] = {{"endpoints", {server->url("/latest.json")}},
                                         {"pubkey", test_pubkey_base64()},
                                         {"windows", {{"installMode", "passive"}}}};
    auto rt = std::make_shared<R>(std::move(context));
    // The callback reads answer when a dialog opens, not when it is set up, so a test may still
    // change answer after calling runtime().
    rt->answer_dialogs([this](const webshell::MessageBox&) { return answer; });
    return rt;
  }

  // Lists the updater's folders for this product in the system temp folder. When nothing matches,
  // glob returns nonzero and the list stays empty, and globfree runs in either case.
  std::vector<fs::path> temp_folders() const {
    std::vector<fs::path> out;
    glob_t found{};
    const std::string pattern = webshell::update::system_temp_folder() + "/" + product + "-*-updater-*";
    if (::glob(pattern.c_str(), 0, nullptr, &found) == 0) {
      for (std::size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
    }
    globfree(&found);
    return out;
  }

  std::vector<std::string> dialog_lines(FakeRuntime& rt) const {
    std::vector<std::string> out;
    for (const auto& line : rt.log()) {
      // rfind with position 0 only matches at the start, so this keeps the lines that begin with
      // "dialog: ".
      if (line.rfind("dialog: ", 0) == 0) out.push_back(line);
    }
    return out;
  }
  std::string offer_line() const {
    return "dialog: " + product + "|" + OFFER + "|OkCancel(立即更新,暂不更新)";
  }
  // True once any request for /pkg reached the current server, whatever the reply.
  bool package_requested() const {
    const auto paths = server->paths();
    return std::find(paths.begin(), paths.end(), "/pkg") != paths.end();
  }
  // Nothing of an installation happened: no clean-up, no launch, no exit.
  void expect_no_installation(FakeRuntime& rt) const {
    for (const auto& line : rt.log()) {
      EXPECT_NE(line, "cleanup");
      // Any line that starts with "launch" fails, whatever program it names.
      EXPECT_NE(line.rfind("launch", 0), 0u) << line;
    }
    EXPECT_FALSE(rt.exit_code());
  }

  TempDir dir;
  std::unique_ptr<ReleaseServer> server;
  std::string product =
      "ZelqaUpdaterTest" + std::to_string(getpid()) + "x" + std::to_string(product_counter++);
  // Defaults to false, so an offer is declined unless a test sets this.
  bool answer = false;
};

TEST_F(CheckUpdateTest, NothingNewIsToldOnlyWhenNotSilent) {
  // A 204 for the manifest means nothing newer is available.
  serve({{"/latest.json", {{{"status", 204}}}}});
  auto quiet = runtime();
  EXPECT_TRUE(client::check_update(quiet->handle(), true).ok());
  EXPECT_TRUE(dialog_lines(*quiet).empty());

  // Both answers are tried to show that the nothing-new dialog has only Ok and never leads to an
  // installation.
  for (bool ok_pressed : {false, true}) {
    answer = ok_pressed;
    auto tray = runtime();
    EXPECT_TRUE(client::check_update(tray->handle(), false).ok());
    EXPECT_EQ(dialog_lines(*tray),
              std::vector<std::string>{"dialog: " + product + "|" + NOTHING_NEW + "|Ok"});
    ASSERT_EQ(tray->dialogs().size(), 1u);
    EXPECT_EQ(tray->dialogs()[0].kind, webshell::MessageKind::Info);
    expect_no_installation(*tray);
  }
}

TEST_F(CheckUpdateTest, AFailedCheckShowsNothingEvenFromTheTray) {
  // A 503 makes the check fail. The failure is returned as an error status and never shown in a
  // dialog.
  serve({{"/latest.json", {{{"status", 503}}}}});
  auto rt = runtime();
  EXPECT_FALSE(client::check_update(rt->handle(), false).ok());
  EXPECT_TRUE(dialog_lines(*rt).empty());

  // Without the program's own path there is no updater.
  auto no_path = runtime();
  no_path->set_executable_path("");
  EXPECT_FALSE(client::check_update(no_path->handle(), false).ok());
  EXPECT_TRUE(dialog_lines(*no_path).empty());

  // Built without runtime(), so the context has no updater plugin settings at all.
  auto no_settings = FakeRuntime::create(webshell::fake::minimal_context());
  EXPECT_FALSE(client::check_update(no_settings->handle(), false).ok());
  EXPECT_TRUE(dialog_lines(*no_settings).empty());
}

TEST_F(CheckUpdateTest, OfferIsShownWhenSilentAndRefusingFetchesNothing) {
  // The explicit length keeps the bytes after the embedded zero byte, which a plain C-string
  // constructor would drop.
  serve_package(std::string("MZ\x90\x00installer", 12));
  auto rt = runtime();
  // Set after runtime() on purpose; the dialog callback still sees it.
  answer = false;
  // A silent check still shows the offer. Only the nothing-new message is suppressed.
  EXPECT_TRUE(client::check_update(rt->handle(), true).ok());
  EXPECT_EQ(dialog_lines(*rt), std::vector<std::string>{offer_line()});
  ASSERT_EQ(rt->dialogs().size(), 1u);
  EXPECT_EQ(rt->dialogs()[0].kind, webshell::MessageKind::Info);
  EXPECT_FALSE(package_requested());
  EXPECT_TRUE(temp_folders().empty());
  expect_no_installation(*rt);

  // Nothing remembers the refusal: the next check offers it again.
  EXPECT_TRUE(client::check_update(rt->handle(), false).ok());
  EXPECT_EQ(dialog_lines(*rt).size(), 2u);
}

TEST_F(CheckUpdateTest, RefusedDownloadFailsBeforeAnythingIsWritten) {
  serve_package(std::string("MZ installer"), "v1.0.7", 403);
  answer = true;
  auto rt = runtime();
  auto st = client::check_update(rt->handle(), false);
  ASSERT_FALSE(st.ok());
  // The error message carries the HTTP status of the refused download.
  EXPECT_NE(st.error().message.find("403"), std::string::npos) << st.error().message;
  EXPECT_TRUE(package_requested());
  // No temp folder exists, so the download failed before any folder was created.
  EXPECT_TRUE(temp_folders().empty());
  expect_no_installation(*rt);
}

TEST_F(CheckUpdateTest, PackageOfAnotherKeyOrWithATamperedByteIsRefused) {
  // 2 + 65536 = 65538 bytes; the tamper case flips index 32769.
  const std::string package = "MZ" + std::string(64 * 1024, 'i');
  struct Case {
    const char* what;
    bool other_key;
    bool tamper;
  };
  for (const Case& c : {Case{"another key", true, false}, Case{"one tampered byte", false, true}}) {
    serve_package(package, "v1.0.7", 200,
                  c.other_key ? std::optional(make_other_key(dir.path())) : std::nullopt, c.tamper);
    answer = true;
    auto rt = runtime();
    EXPECT_FALSE(client::check_update(rt->handle(), false).ok()) << c.what;
    EXPECT_TRUE(package_requested()) << c.what;
    EXPECT_TRUE(temp_folders().empty()) << c.what;
    expect_no_installation(*rt);
  }
}

// Only an entry named exactly "setup.exe" counts as the installer, so an archive holding only
// "SETUP.EXE" must fail.
TEST_F(CheckUpdateTest, ZipWithoutAnExactInstallerOrWithAnEscapingEntryFails) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
  };
  // The escaping entry would land beside the private folder, in the temporary folder.
  const std::string escape_name = product + "-escaped";
  const std::vector<Case> cases = {
      {"SETUP.EXE only", {{"SETUP.EXE", "MZ"}}},
      {"entry ../x", {{"setup.exe", "MZ"}, {"../" + escape_name, "escaped"}}},
  };
  for (const auto& c : cases) {
    serve_package(make_zip(c.entries));
    answer = true;
    auto rt = runtime();
    EXPECT_FALSE(client::check_update(rt->handle(), false).ok()) << c.what;
    expect_no_installation(*rt);
    // "../" + escape_name, resolved from the private folder, would land directly in the system
    // temp folder.
    EXPECT_FALSE(fs::exists(fs::path(webshell::update::system_temp_folder()) / escape_name)) << c.what;
    // The folder made for the package stays; nothing left it.
    const auto folders = temp_folders();
    ASSERT_EQ(folders.size(), 1u) << c.what;
    // The folder name uses the version without its leading "v": "v1.0.7" from the manifest gives
    // "-1.0.7-updater-".
    EXPECT_EQ(folders[0].filename().string().rfind(product + "-1.0.7-updater-", 0), 0u);
    // Removed here so the next case again finds exactly one folder.
    for (const auto& folder : folders) fs::remove_all(folder);
  }
}

// Starts the launched program for real and waits for it, after writing the
// fake's record so far to `record_file`.
class LaunchingRuntime : public FakeRuntime {
 public:
  using FakeRuntime::FakeRuntime;
  // Must be set before check_update runs; the override writes to it.
  fs::path record_file;
  webshell::Status launch_process(const std::string& program, const std::vector<std::string>& args) override {
    // The base call records the launch line first, so that line is part of the record written
    // below.
    auto st = FakeRuntime::launch_process(program, args);
    std::string record;
    for (const auto& line : log()) record += line + "\n";
    // Written before the installer runs because the update ends the process. The death test's
    // parent can only see what reached a file.
    write_file(record_file, record);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // A nonzero exit of the installer becomes an error. Otherwise the base status is returned.
    if (run_program(argv, false) != 0) return webshell::make_error("the installer failed");
    return st;
  }
};

TEST_F(CheckUpdateTest, InstallerFromZipIsStartedAndTheProcessEndsWithZero) {
  const fs::path args_file = dir / "installer-args.txt";
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + args_file.string() + "'\n";
  serve_package(make_zip({{"readme.txt", "hello"}, {"setup.exe", script}}));
  answer = true;
  const fs::path record_file = dir / "record.txt";

  // With the "fast" style, the death test forks the test process directly instead of re-running
  // the binary.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The child must end with 0 from inside the update. If check_update returns instead, its status
  // is printed and the exit code 3 fails the expectation.
  EXPECT_EXIT(
      {
        auto rt = runtime<LaunchingRuntime>();
        rt->record_file = record_file;
        auto st = client::check_update(rt->handle(), false);
        std::fprintf(stderr, "check_update came back: %s\n", st.ok() ? "ok" : st.error().message.c_str());
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");

  // The temp folder the child left behind is read here in the parent.
  const auto folders = temp_folders();
  ASSERT_EQ(folders.size(), 1u);
  const fs::path installer = folders[0] / "setup.exe";
  EXPECT_EQ(read_file(args_file), installer.string() + "\n/P\n/R\n/UPDATE\n/ARGS\n");
  // The other entries of the archive are extracted beside the installer.
  EXPECT_EQ(read_file(folders[0] / "readme.txt"), "hello");

  // The offer came first, then the shell's clean-up, then the start.
  const std::string record = read_file(record_file);
  const auto offer = record.find(offer_line());
  const auto cleanup = record.find("cleanup\n");
  const auto launch = record.find("launch " + installer.string() + " /P /R /UPDATE /ARGS\n");
  ASSERT_NE(offer, std::string::npos) << record;
  ASSERT_NE(cleanup, std::string::npos) << record;
  ASSERT_NE(launch, std::string::npos) << record;
  // Checks the order: offer first, then clean-up, then launch.
  EXPECT_LT(offer, cleanup);
  EXPECT_LT(cleanup, launch);
}

TEST_F(CheckUpdateTest, NsisPackageIsWrittenUnderItsInstallerName) {
  // The length 4 keeps the zero byte that follows "MZ\x90".
  const std::string package = std::string("MZ\x90\x00", 4) + "not really a program";
  serve_package(package);
  answer = true;
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        auto rt = runtime();
        (void)client::check_update(rt->handle(), true);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  const auto folders = temp_folders();
  ASSERT_EQ(folders.size(), 1u);
  // A raw package is written byte for byte as "<product>-1.0.7-installer.exe".
  EXPECT_EQ(read_file(folders[0] / (product + "-1.0.7-installer.exe")), package);
}

// Starts the installer as the Linux backend does (webshell::start_program),
// writing the fake's record and the start's outcome to `record_file`.
class StartingRuntime : public FakeRuntime {
 public:
  using FakeRuntime::FakeRuntime;
  fs::path record_file;
  // Unlike LaunchingRuntime, this starts the program without waiting. It records the start's
  // outcome after the log and returns that outcome as the launch result.
  webshell::Status launch_process(const std::string& program, const std::vector<std::string>& args) override {
    (void)FakeRuntime::launch_process(program, args);
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto started = webshell::start_program(argv);
    std::string record;
    for (const auto& line : log()) record += line + "\n";
    write_file(record_file,
               record + (started.ok() ? "started" : "failed: " + started.error().message) + "\n");
    return started;
  }
};

TEST_F(CheckUpdateTest, AnInstallerThatCannotStartHereStillEndsTheProcessWithZero) {
  // A Windows installer (first bytes MZ) that is also a shell script: it
  // cannot be executed here, and no shell may run it instead.
  const fs::path ran = dir / "ran-by-a-shell";
  // The content starts with MZ yet is also a valid shell line. If any shell ran it, the file `ran`
  // would appear.
  serve_package("MZ=1; touch '" + ran.string() + "'\n");
  answer = true;
  const fs::path record_file = dir / "record.txt";
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        auto rt = runtime<StartingRuntime>();
        rt->record_file = record_file;
        (void)client::check_update(rt->handle(), true);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  const std::string record = read_file(record_file);
  // The launch line comes straight after clean-up.
  EXPECT_NE(record.find("cleanup\nlaunch "), std::string::npos) << record;
  EXPECT_NE(record.find("failed: cannot start "), std::string::npos) << record;
  // The system refuses to execute a file that has neither an executable header nor a "#!" line,
  // and reports this error.
  EXPECT_NE(record.find("Exec format error"), std::string::npos) << record;
  // No fallback shell ran the file, and the process still exited with 0 above.
  EXPECT_FALSE(fs::exists(ran));
}

}  // namespace
