/*
 * Tests the update package step. package_kind tells Zip, Nsis and Msi apart by their first bytes,
 * and zip_entry_components splits a zip entry name into path parts or refuses it. nsis_command and
 * msi_command build installer command lines, escaping msiexec values through escape_msi_argument.
 * prepare_installation ties these together: it makes a private folder under temp_parent, writes or
 * extracts the package there, picks the installer and returns its command. The last tests cover
 * how the temporary parent follows TMPDIR and how create_private_folder checks its prefix.
 */
#include "update/package.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "update/test_support.hpp"

namespace {

using namespace updater_test;
using namespace webshell::update;

// Views the string's bytes as a span without copying, so the string must outlive the span.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PackageKind, ToldByTheFirstBytes) {
  struct Case {
    std::string head;
    std::optional<PackageKind> kind;
  };
  // Zip is accepted for three four-byte heads at the start, and for one of them after a four-byte
  // "PK00" lead, but not for the \x05\x06 form after that lead. Nsis needs only its two bytes,
  // while Msi needs all eight and its seven-byte prefix is refused.
  const std::vector<Case> cases = {
      {std::string("PK\x03\x04rest", 8), PackageKind::Zip},
      {std::string("PK\x05\x06", 4), PackageKind::Zip},
      {std::string("PK\x07\x08", 4), PackageKind::Zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::Zip},
      {std::string("PK00PK\x05\x06", 8), std::nullopt},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"MZ", PackageKind::Nsis},
      {"MZ\x90", PackageKind::Nsis},
      {"ZM", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageKind::Msi},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"#!/bin/sh", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(package_kind(bytes(c.head)), c.kind) << c.head;
}

TEST(ZipEntryPath, RefusesWhatWouldLeaveTheFolder) {
  using Parts = std::vector<std::string>;
  struct Case {
    std::string name;
    std::optional<Parts> parts;
  };
  // Empty and "." parts are dropped, and a trailing slash just names a folder. The entry is
  // refused for any ".." part, even "a/.." that stays inside, a leading slash or backslash, a
  // drive letter, a backslash-separated "..", or an empty name. ".." inside a longer part such as
  // "a..b" is an ordinary name.
  const std::vector<Case> cases = {
      {"setup.exe", Parts{"setup.exe"}},
      {"dir/sub/file.txt", Parts{"dir", "sub", "file.txt"}},
      {"dir/", Parts{"dir"}},
      {"./a//b", Parts{"a", "b"}},
      {"a..b/c..", Parts{"a..b", "c.."}},
      {"../x", std::nullopt},
      {"a/../../x", std::nullopt},
      {"a/..", std::nullopt},
      {"..\\x", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\windows\\x", std::nullopt},
      {"C:x", std::nullopt},
      {"c:\\x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parts = zip_entry_components(c.name);
    EXPECT_EQ(parts.ok(), c.parts.has_value()) << c.name;
    if (parts && c.parts) {
      EXPECT_EQ(*parts, *c.parts) << c.name;
    }
  }
}

TEST(MsiArgumentEscaping, QuotesForThePropertyValue) {
  struct Case {
    std::string in, out;
  };
  // A value without spaces or quotes passes unchanged. Otherwise it is wrapped in doubled quotes
  // and each quote inside becomes four. With a leading '-' and an '=', only the part after the
  // first '=' is wrapped: "-n=x=y z" gives -n=""x=y z"". Without the dash or the '=', the whole
  // value is wrapped, and an empty value still gives a quoted empty string.
  const std::vector<Case> cases = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"--flag=value", "--flag=value"},
      {"two words", R"(""two words"")"},
      {R"(say "hi")", R"(""say """"hi"""""")"},
      {"-name=a b", R"(-name=""a b"")"},
      {"-n=x=y z", R"(-n=""x=y z"")"},
      {"name=a b", R"(""name=a b"")"},
      {"- b", R"(""- b"")"},
      {R"(-q="a")", R"(-q=""""""a"""""")"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_msi_argument(c.in), c.out) << c.in;
}

TEST(InstallerCommand, ItemsOfEveryModeAndKind) {
  const std::vector<std::string> start = {"--minimized", "a b"};
  const std::vector<std::string> extra = {"/X"};
  struct Case {
    InstallMode mode;
    std::vector<std::string> nsis;
    std::string msi_mode;
  };
  // NSIS gets /S /R for Quiet, /P /R for Passive and nothing for BasicUi, then /UPDATE /ARGS, the
  // start arguments and the extra ones. msiexec gets /i, the quoted package path, the mode flag,
  // /promptrestart, the extras and then the relaunch properties. LAUNCHAPPARGS joins the escaped
  // start arguments with spaces, so "a b" becomes ""a b"" inside the outer quotes.
  const std::vector<Case> cases = {
      {InstallMode::BasicUi, {"/UPDATE", "/ARGS", "--minimized", "a b", "/X"}, "/qb+"},
      {InstallMode::Quiet, {"/S", "/R", "/UPDATE", "/ARGS", "--minimized", "a b", "/X"}, "/quiet"},
      {InstallMode::Passive, {"/P", "/R", "/UPDATE", "/ARGS", "--minimized", "a b", "/X"}, "/passive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nsis_command("/tmp/d/app.exe", c.mode, start, extra),
              (InstallCommand{"/tmp/d/app.exe", c.nsis}));
    EXPECT_EQ(msi_command("/tmp/d/app.msi", c.mode, start, extra, "msiexec.exe"),
              (InstallCommand{"msiexec.exe",
                              {"/i", "\"/tmp/d/app.msi\"", c.msi_mode, "/promptrestart", "/X",
                               "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="--minimized ""a b""")"}}));
  }
  // This client: passive, no extra arguments, no start arguments.
  EXPECT_EQ(nsis_command("i.exe", InstallMode::Passive, {}, {}).args,
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  // msiexec_program() yields "msiexec.exe", and with no start arguments LAUNCHAPPARGS is an empty
  // quoted value.
  EXPECT_EQ(msi_command("p.msi", InstallMode::Passive, {}, {}, msiexec_program()),
            (InstallCommand{"msiexec.exe",
                            {"/i", "\"p.msi\"", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                             "LAUNCHAPPARGS=\"\""}}));
}

class InstallationTest : public ::testing::Test {
 protected:
  // The returned request's package view points into the caller's string, which must live until
  // prepare_installation returns. The non-ASCII product name is carried into the folder and file
  // names.
  InstallRequest request(std::string_view package) {
    InstallRequest r;
    r.package = bytes(package);
    r.product_name = "Zelqa游戏盒子";
    r.version = "1.0.7";
    r.temp_parent = dir.path().string();
    return r;
  }
  // Lists only what sits directly in the test folder, that is, the private folders
  // prepare_installation made there.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path());
    return out;
  }
  TempDir dir;
};

TEST_F(InstallationTest, NsisInstallerGoesIntoANewPrivateFolder) {
  const std::string package = "MZ\x90\x00 installer";
  auto cmd = prepare_installation(request(package));
  ASSERT_TRUE(cmd.ok()) << cmd.error().message;
  auto made = folders();
  ASSERT_EQ(made.size(), 1u);
  const std::string name = made[0].filename().string();
  const std::string prefix = "Zelqa游戏盒子-1.0.7-updater-";
  // The folder name is the product, the version and "-updater-", followed by exactly six more
  // characters.
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.size(), prefix.size() + 6);
  struct stat st {};
  // lstat, not stat, so a symbolic link to a folder cannot pass as the folder. The mode must be
  // exactly 0700, with no group or other access.
  ASSERT_EQ(lstat(made[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const fs::path installer = made[0] / "Zelqa游戏盒子-1.0.7-installer.exe";
  EXPECT_EQ(read_file(installer), package);
  // The installer keeps the exact package bytes and is named from product and version with the
  // .exe ending. It is executable and is started with the Passive NSIS flags.
  EXPECT_EQ(*cmd, (InstallCommand{installer.string(), {"/P", "/R", "/UPDATE", "/ARGS"}}));
  EXPECT_EQ(access(installer.c_str(), X_OK), 0);

  // A second installation gets a folder of its own.
  ASSERT_TRUE(prepare_installation(request(package)).ok());
  EXPECT_EQ(folders().size(), 2u);
}

TEST_F(InstallationTest, MsiPackageIsInstalledThroughTheWindowsInstaller) {
  const std::string package("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi", 12);
  auto cmd = prepare_installation(request(package));
  ASSERT_TRUE(cmd.ok()) << cmd.error().message;
  const fs::path msi = folders().at(0) / "Zelqa游戏盒子-1.0.7-installer.msi";
  EXPECT_EQ(read_file(msi), package);
  EXPECT_EQ(cmd->program, "msiexec.exe");
  // The MSI path reaches msiexec as the second argument, after /i, wrapped in quotes.
  EXPECT_EQ(cmd->args.at(1), "\"" + msi.string() + "\"");
}

TEST_F(InstallationTest, UnknownPackageWritesNothing) {
  EXPECT_FALSE(prepare_installation(request("#!/bin/sh\necho hi\n")).ok());
  // The kind is checked before any folder is made, so an unknown package leaves nothing behind.
  EXPECT_TRUE(folders().empty());
}

TEST_F(InstallationTest, ZipTakesTheFirstTopLevelInstallerByExactExtension) {
  // setup.exe is picked because readme.txt is no installer and nested/inner.exe is not at the top
  // level. All entries are still extracted, the empty "docs/" entry becomes a folder, and the
  // chosen installer is made executable.
  const std::string zip = make_zip({{"readme.txt", "read me"},
                                    {"nested/inner.exe", "MZ inner"},
                                    {"setup.exe", "MZ setup"},
                                    {"docs/", ""}});
  auto cmd = prepare_installation(request(zip));
  ASSERT_TRUE(cmd.ok()) << cmd.error().message;
  const fs::path folder = folders().at(0);
  EXPECT_EQ(cmd->program, (folder / "setup.exe").string());
  EXPECT_EQ(cmd->args, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  EXPECT_EQ(read_file(folder / "nested" / "inner.exe"), "MZ inner");
  EXPECT_EQ(read_file(folder / "readme.txt"), "read me");
  EXPECT_TRUE(fs::is_directory(folder / "docs"));
  EXPECT_EQ(access((folder / "setup.exe").c_str(), X_OK), 0);

  const std::string msi_zip = make_zip({{"app.msi", "msi"}});
  auto msi = prepare_installation(request(msi_zip));
  ASSERT_TRUE(msi.ok()) << msi.error().message;
  EXPECT_EQ(msi->program, "msiexec.exe");
}

// Folders named like installers are not installers: the real one next to
// them is started, and an archive that has only such folders has none.
TEST_F(InstallationTest, ZipFoldersNamedLikeInstallersAreSkipped) {
  // Directory entries ending in .exe or .msi come before setup.exe in the archive, yet setup.exe
  // is chosen. The second archive uses its own parent so its folder stays apart from the first.
  const std::string zip = make_zip({{"a.exe/", ""},
                                    {"a.exe/inner.txt", "inside"},
                                    {"b.msi/", ""},
                                    {"setup.exe", "MZ setup"},
                                    {"z.exe/", ""}});
  auto cmd = prepare_installation(request(zip));
  ASSERT_TRUE(cmd.ok()) << cmd.error().message;
  EXPECT_EQ(cmd->program, (folders().at(0) / "setup.exe").string());

  TempDir other;
  const std::string folders_only = make_zip({{"a.exe/", ""}, {"a.exe/setup.exe", "MZ nested"}});
  InstallRequest only_folders = request(folders_only);
  only_folders.temp_parent = other.path().string();
  auto none = prepare_installation(only_folders);
  ASSERT_FALSE(none.ok()) << none->program;
  EXPECT_EQ(none.error().message, "the archive holds no installer (.exe or .msi) at its top level");
}

TEST_F(InstallationTest, ZipEntriesKeepTheirExecutableMarkForTheOwnerOnly) {
  // The fourth entry field marks app/zelqa executable. It and the chosen installer get 0700, and
  // the unmarked file gets 0600; none gets group or other bits.
  const std::string zip = make_zip(
      {{"setup.exe", "#!/bin/sh\n"}, {"app/zelqa", "new program", false, true}, {"app/data.bin", "data"}});
  ASSERT_TRUE(prepare_installation(request(zip)).ok());
  const fs::path folder = folders().at(0);
  const std::vector<std::pair<std::string, unsigned>> modes = {
      {"setup.exe", 0700u}, {"app/zelqa", 0700u}, {"app/data.bin", 0600u}};
  for (const auto& [name, mode] : modes) {
    struct stat st {};
    ASSERT_EQ(stat((folder / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, mode) << name;
  }
}

TEST_F(InstallationTest, ZipWithoutAnExactInstallerNameFailsAndKeepsItsFolder) {
  // Extensions match case-sensitively and need a name in front, so none of these four counts.
  // Unlike an unknown package, this failure keeps the extracted folder.
  const std::string zip = make_zip({{"SETUP.EXE", "MZ"}, {"setup.Msi", "x"}, {"exe", "x"}, {".exe", "x"}});
  auto cmd = prepare_installation(request(zip));
  EXPECT_FALSE(cmd.ok());
  auto made = folders();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(fs::exists(made[0] / "SETUP.EXE"));
}

TEST_F(InstallationTest, ZipEntriesThatLeaveTheFolderFailTheInstallation) {
  // The third entry field makes a symbolic link; a link with a path through it and a link standing
  // in for the installer both fail. A valid setup.exe next to a "../x" entry does not save the
  // archive.
  const std::vector<std::pair<std::string, std::vector<ZipEntry>>> cases = {
      {"parent", {{"setup.exe", "MZ"}, {"../x", "escaped"}}},
      {"deep parent", {{"a/../../x", "escaped"}}},
      {"absolute", {{(dir / "absolute-x").string(), "escaped"}}},
      {"backslash parent", {{"..\\x", "escaped"}}},
      {"symbolic link", {{"link", "/etc", true}, {"link/x", "escaped"}}},
      {"symbolic link alone", {{"setup.exe", "/bin/sh", true}}},
  };
  for (const auto& [what, entries] : cases) {
    // Each case gets a fresh parent with temp_parent an inner folder in it, so nothing one case
    // leaves behind affects the next.
    TempDir parent;
    InstallRequest r = request("");
    const std::string zip = make_zip(entries);
    r.package = bytes(zip);
    r.temp_parent = (parent / "inner").string();
    fs::create_directory(r.temp_parent);
    EXPECT_FALSE(prepare_installation(r).ok()) << what;
    EXPECT_FALSE(fs::exists(parent / "x")) << what;
    EXPECT_FALSE(fs::exists(dir / "absolute-x")) << what;
  }
}

TEST(SystemTempFolder, FollowsTmpdirWhenItNamesAFolder) {
  // The variables that name a temporary folder, saved and cleared.
  const std::vector<std::string> names = {"TMPDIR", "TMP", "TEMP", "TEMPDIR"};
  std::vector<std::optional<std::string>> saved;
  for (const auto& name : names) {
    const char* value = std::getenv(name.c_str());
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name.c_str());
  }
  TempDir dir;
  // TMPDIR is used only when it is an absolute path to an existing folder. Unset, missing or
  // relative values fall back to /tmp, and a default InstallRequest takes the same value.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/tmp"},
      {dir.path().string(), dir.path().string()},
      {(dir / "missing").string(), "/tmp"},
      {"relative/folder", "/tmp"},
  };
  for (const auto& [tmpdir, expected] : cases) {
    if (tmpdir) {
      setenv("TMPDIR", tmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(system_temp_folder(), expected) << tmpdir.value_or("(unset)");
    EXPECT_EQ(InstallRequest{}.temp_parent, expected) << tmpdir.value_or("(unset)");
  }
  // The loop above uses only EXPECT checks, so this restore is always reached and later tests see
  // the original environment.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (saved[i]) {
      setenv(names[i].c_str(), saved[i]->c_str(), 1);
    } else {
      unsetenv(names[i].c_str());
    }
  }
}

TEST(PrivateFolder, RefusesAPrefixWithASeparator) {
  TempDir dir;
  // The prefix becomes part of a folder name, so one holding '/' is refused while a plain prefix
  // is accepted.
  EXPECT_FALSE(create_private_folder(dir.path().string(), "a/../b-").ok());
  EXPECT_TRUE(create_private_folder(dir.path().string(), "ok-").ok());
}

}  // namespace
