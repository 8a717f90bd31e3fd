// The local side of an update: what kind of package arrived, the private
// folder it goes to, ZIP extraction, the installer inside, and the installer's
// command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/result.hpp"
#include "webshell/update/updater.hpp"

namespace webshell::update {

enum class PackageKind : std::uint8_t { Zip, Nsis, Msi };

// By the package's first bytes; absent for anything else.
std::optional<PackageKind> package_kind(std::span<const std::uint8_t> data);

// The path components of a ZIP entry name ("." and empty ones dropped). Fails
// when the name could reach outside the extraction folder: absolute paths,
// drive letters, ".." components. Both "/" and "\" separate.
Result<std::vector<std::string>> zip_entry_components(std::string_view name);

// An open directory descriptor; closed on destruction.
class DirFd {
 public:
  DirFd() = default;
  explicit DirFd(int fd) : fd_(fd) {}
  DirFd(DirFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirFd& operator=(DirFd&& other) noexcept;
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd();
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct PrivateFolder {
  std::string path;
  DirFd dir;
};

// Makes a new folder `parent`/`prefix` + six random letters or digits, mode
// 0700. An existing path is never reused or followed: on a name clash new
// random characters are drawn.
Result<PrivateFolder> create_private_folder(const std::string& parent, const std::string& prefix);

// Extracts every entry under `dir`. An entry whose path would leave the
// folder, a symbolic link or any other special file fails the extraction.
Status extract_zip(std::span<const std::uint8_t> data, int dir);

// The first regular file at the top level of `dir`, in the order the file
// system lists them, whose extension is exactly "exe" or "msi".
struct FoundInstaller {
  std::string name;
  PackageKind kind = PackageKind::Nsis;
};
Result<FoundInstaller> find_installer(int dir);

// Writes `data` to a new file `name` in `dir` (mode 0700).
Status write_new_file(int dir, const std::string& name, std::span<const std::uint8_t> data);

// One start argument as it goes into the MSI property LAUNCHAPPARGS.
std::string escape_msi_argument(std::string_view argument);

struct InstallCommand {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const InstallCommand&) const = default;
};

InstallCommand nsis_command(const std::string& installer, InstallMode mode,
                            const std::vector<std::string>& start_arguments,
                            const std::vector<std::string>& installer_args);
InstallCommand msi_command(const std::string& package, InstallMode mode,
                           const std::vector<std::string>& start_arguments,
                           const std::vector<std::string>& installer_args, const std::string& msiexec);

// The Windows Installer program: "msiexec.exe", on Windows with the
// System32 folder of SYSTEMROOT in front when that variable is set.
std::string msiexec_program();

// The system's temporary folder: TMPDIR (or TMP, TEMP, TEMPDIR) when it names
// a folder, as the temporary folder of Windows follows TMP and TEMP; else /tmp.
std::string system_temp_folder();

struct InstallRequest {
  std::span<const std::uint8_t> package;  // verified already
  std::string product_name;
  std::string version;
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> start_arguments;
  std::vector<std::string> installer_args;
  std::string temp_parent = system_temp_folder();
};

// Tells the kind, makes the private folder, puts the installer there and
// returns the command that starts it.
Result<InstallCommand> prepare_installation(const InstallRequest& request);

}  // namespace webshell::update
