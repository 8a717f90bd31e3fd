// Starting another program (the updater's installer): a file the system
// cannot execute fails to start and is never run by /bin/sh instead.
#include "webshell/process.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

class StartProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "start-program-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }

  fs::path program(const std::string& name, const std::string& content) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // Up to ten seconds for a file that a started program writes.
  static bool appears(const fs::path& path) {
    for (int i = 0; i < 1000 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
  }

  fs::path dir;
};

TEST_F(StartProgramTest, FilesTheSystemCannotExecuteFailAndNoShellRunsThem) {
  // Each would do its work if a shell ran it: the first starts with "MZ" like
  // a Windows installer of an update, and is a shell script too.
  const fs::path ran = dir / "ran-by-a-shell";
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"a Windows program", "MZ=1; touch '" + ran.string() + "'\n"},
      {"a script without #!", "touch '" + ran.string() + "'\n"},
  };
  for (const auto& c : cases) {
    const auto file = program("installer.exe", c.content);
    auto started = webshell::start_program({file.string(), "/P", "/R"});
    ASSERT_FALSE(started.ok()) << c.what;
    EXPECT_NE(started.error().message.find("Exec format error"), std::string::npos)
        << started.error().message;
  }

  // A program that can run does, with its items as they are; by the time it
  // has written its record, a shell started for the files above would have
  // long done its work.
  const fs::path record = dir / "record";
  const auto script = program("script", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record.string() + ".tmp'\n" +
                                            "mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  ASSERT_TRUE(webshell::start_program({script.string(), "one two", "$(touch x);y"}).ok());
  ASSERT_TRUE(appears(record));
  std::ifstream in(record);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "one two\n$(touch x);y\n");
  EXPECT_FALSE(fs::exists(ran));
}

TEST_F(StartProgramTest, MissingOrForbiddenProgramsFail) {
  const auto not_executable = program("plain", "#!/bin/sh\nexit 0\n");
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  for (const std::string& name : {(dir / "missing").string(), std::string("zelqa-no-such-program-here"),
                                  not_executable.string(), std::string()}) {
    EXPECT_FALSE(webshell::start_program({name}).ok()) << name;
  }
  EXPECT_FALSE(webshell::start_program({}).ok());
}

}  // namespace
