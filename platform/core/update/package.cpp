/*
 * Turns a downloaded update package into a command line that runs its installer.
 * `prepare_installation` tells the package kind from its leading bytes and makes a private
 * temporary folder. It then either extracts a ZIP into that folder and picks a top-level .exe or
 * .msi, or writes the package there as a single installer file. Finally it builds NSIS or msiexec
 * arguments. Every file and folder inside is created relative to a folder descriptor with
 * O_NOFOLLOW, and files with O_EXCL, so links cannot redirect writes. `DirFd` owns one descriptor
 * and closes it when destroyed or assigned over.
 */
#include "package.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace webshell::update {

namespace {

// Appends the text for the current errno, so call it straight after the failing system call.
std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Data shorter than the prefix never matches.
bool starts_with_bytes(std::span<const std::uint8_t> data, std::initializer_list<std::uint8_t> prefix) {
  if (data.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (auto b : prefix) {
    if (data[i++] != b) return false;
  }
  return true;
}

// Writes the whole span to the file `name`, retrying short writes.
Status write_all(int fd, const std::uint8_t* p, std::size_t n, std::string_view name) {
  // A short write advances the pointer and writes the rest; EINTR retries the same write. `name`
  // is used only in the message.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text("cannot write " + std::string(name)));
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

// Opens (making it when missing) the sub-folder `name` of `parent` without
// following a symbolic link.
Result<DirFd> open_or_make_dir(int parent, const std::string& name) {
  // EEXIST is tolerated so that several entries can share a folder. A name that exists as a file
  // or a symbolic link then fails the openat, because of O_DIRECTORY and O_NOFOLLOW.
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return make_error(errno_text("cannot create folder " + name));
  }
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text("cannot open folder " + name));
  return DirFd(fd);
}

struct ZipCloser {
  // zip_discard closes the archive without writing anything back.
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// A special file in the archive (symbolic link, device, pipe) is refused:
// only the Unix attributes can mark one.
bool is_plain_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  // Entries whose attributes cannot be read are refused. Entries from a non-Unix system carry no
  // type and count as plain. The Unix mode sits in the upper 16 bits, and a type of 0 is accepted.
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys != ZIP_OPSYS_UNIX) return true;
  const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
  return type == 0 || type == S_IFREG || type == S_IFDIR;
}

// An entry marked executable in its Unix attributes stays executable for its
// owner (a payload that the installer runs or copies); everything else is
// private data. Only the owner ever gets rights in the private folder.
mode_t extracted_file_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return 0600;
  if (opsys != ZIP_OPSYS_UNIX) return 0600;
  // Any execute bit (owner, group or other) gives 0700. For example, a mode of 0755 gives 0700 and
  // 0644 gives 0600.
  return (static_cast<mode_t>(attributes >> 16) & 0111) != 0 ? 0700 : 0600;
}

}  // namespace

// The object closes its own descriptor before taking the other's, and leaves the source at -1 so
// that it never closes the taken descriptor. Self-assignment does nothing.
DirFd& DirFd::operator=(DirFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirFd::~DirFd() {
  // -1 means no descriptor is held.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<PackageKind> package_kind(std::span<const std::uint8_t> data) {
  // The leading bytes are compared with fixed signatures. The four groups on these lines mean Zip
  // and are tested first. The two-byte signature below means Nsis and the eight-byte one Msi.
  // Anything else, including data too short for any signature, gives nullopt.
  if (starts_with_bytes(data, {0x50, 0x4B, 0x03, 0x04}) ||
      starts_with_bytes(data, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(data, {0x50, 0x4B, 0x07, 0x08}) ||
      starts_with_bytes(data, {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageKind::Zip;
  }
  if (starts_with_bytes(data, {0x4D, 0x5A})) return PackageKind::Nsis;
  if (starts_with_bytes(data, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) return PackageKind::Msi;
  return std::nullopt;
}

Result<std::vector<std::string>> zip_entry_components(std::string_view name) {
  const auto leaves = [name] { return make_error("archive entry leaves the folder: " + std::string(name)); };
  // Names that start with a separator are absolute and are refused.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return leaves();
  // "C:..." names a drive on Windows.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
    return leaves();
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Both "/" and "\\" split the name. The `<=` runs one last time after a trailing separator, and
  // the resulting empty part is dropped. For example, "a/./b\\c/" gives [a, b, c], "a/../b" is
  // refused, and "./" gives no parts.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return leaves();
    if (part.find('\0') != std::string_view::npos) return leaves();
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

Result<PrivateFolder> create_private_folder(const std::string& parent, const std::string& prefix) {
  // The prefix may not contain a separator, so the new folder always lies directly in `parent`. A
  // product name or version containing "/" makes the whole preparation fail.
  if (prefix.find('/') != std::string::npos || prefix.find('\0') != std::string::npos) {
    return make_error("the temporary folder's name may not contain a path separator");
  }
  // mkdtemp picks six random letters and digits and makes the folder with
  // mode 0700; mkdir fails on any existing path, a symbolic link included,
  // so the folder is always one this process made.
  std::string path = parent + "/" + prefix + "XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    return make_error(errno_text("cannot create the temporary folder " + path));
  }
  // The returned descriptor is what later steps create files through; the path is used only to
  // build the command line.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text("cannot open the temporary folder " + path));
  return PrivateFolder{std::move(path), DirFd(fd)};
}

// Extraction stops at the first failing entry, and the files already written stay in `dir`. The
// buffer source does not own `data`, so the span must outlive the archive.
Status extract_zip(std::span<const std::uint8_t> data, int dir) {
  zip_error_t error;
  zip_error_init(&error);
  // The source reads the buffer in place: no copy of the package.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error("cannot read the archive: " + text);
  }
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // zip_open_from_source did not take the source when it failed, so the source is freed here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_error("cannot open the archive: " + text);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // One 64 KiB buffer is reused for every entry.
  std::vector<std::uint8_t> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive.get(), index, 0);
    if (raw_name == nullptr) return make_error("cannot read an entry name of the archive");
    const std::string_view name(raw_name);
    ASSIGN_OR_RETURN(const std::vector<std::string> parts, zip_entry_components(name));
    if (!is_plain_entry(archive.get(), index)) {
      return make_error("archive entry is a link or a special file: " + std::string(name));
    }
    // A trailing separator marks a folder entry. The name cannot be empty here, because
    // zip_entry_components rejects empty names.
    const bool is_dir = name.back() == '/' || name.back() == '\\';
    if (parts.empty()) {
      if (is_dir) continue;
      return make_error("archive entry without a file name: " + std::string(name));
    }

    // Walk down from the folder, one component at a time, never following a link.
    DirFd current;
    int parent = dir;
    // For example, "a/b/c.txt" opens or makes a and a/b, then creates c.txt. The folder entry
    // "a/b/" opens or makes both components and stops.
    const std::size_t dir_depth = is_dir ? parts.size() : parts.size() - 1;
    for (std::size_t k = 0; k < dir_depth; ++k) {
      // Assigning closes the previous level's descriptor. `parent` borrows the descriptor from
      // `current`, and the caller's `dir` is never closed here.
      ASSIGN_OR_RETURN(current, open_or_make_dir(parent, parts[k]));
      parent = current.get();
    }
    if (is_dir) continue;

    const std::string& file_name = parts.back();
    // O_EXCL makes a second entry with the same path fail instead of overwriting the first one.
    int fd = ::openat(parent, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      extracted_file_mode(archive.get(), index));
    if (fd < 0) return make_error(errno_text("cannot create " + std::string(name)));
    std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive.get(), index, 0));
    if (!entry) {
      ::close(fd);
      return make_error("cannot open archive entry " + std::string(name) + ": " +
                        zip_strerror(archive.get()));
    }
    for (;;) {
      zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (n < 0) {
        ::close(fd);
        return make_error("cannot extract " + std::string(name) + ": " + zip_file_strerror(entry.get()));
      }
      if (n == 0) break;
      if (auto written = write_all(fd, buffer.data(), static_cast<std::size_t>(n), name); !written) {
        ::close(fd);
        return written;
      }
    }
    // The close result is checked because a delayed write error can surface only at close.
    if (::close(fd) != 0) return make_error(errno_text("cannot write " + std::string(name)));
  }
  return {};
}

Result<FoundInstaller> find_installer(int dir) {
  // Opening "." gives a separate descriptor for fdopendir, which closedir later consumes, so the
  // caller's `dir` stays open.
  int listing_fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return make_error(errno_text("cannot list the temporary folder"));
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return make_error(errno_text("cannot list the temporary folder"));
  }
  std::optional<FoundInstaller> found;
  // The first matching entry in readdir order wins, and that order is unspecified, so with several
  // installers any of them may be chosen.
  while (dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    const std::size_t dot = name.rfind('.');
    // Names without a dot, or with a dot only at the start such as ".exe", are skipped. The
    // extension match is case-sensitive, so "SETUP.EXE" is not found.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string extension = name.substr(dot + 1);
    PackageKind kind;
    if (extension == "exe") {
      kind = PackageKind::Nsis;
    } else if (extension == "msi") {
      kind = PackageKind::Msi;
    } else {
      continue;
    }
    struct stat st {};
    // Only regular files count; a symbolic link or a folder with a matching name is passed over.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    found = FoundInstaller{name, kind};
    break;
  }
  ::closedir(listing);
  if (!found) return make_error("the archive holds no installer (.exe or .msi) at its top level");
  return *found;
}

Status write_new_file(int dir, const std::string& name, std::span<const std::uint8_t> data) {
  // Mode 0700 keeps the written installer runnable by its owner. O_EXCL refuses a name that
  // already exists.
  int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return make_error(errno_text("cannot create " + name));
  if (auto written = write_all(fd, data.data(), data.size(), name); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) return make_error(errno_text("cannot write " + name));
  return {};
}

std::string escape_msi_argument(std::string_view argument) {
  // An empty argument becomes four quote characters. An argument with neither a space nor a quote
  // is copied unchanged. Otherwise each quote becomes four quotes and the text is wrapped in two
  // quotes on each side, so that it survives inside LAUNCHAPPARGS="…".
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (char c : argument) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const std::size_t eq = escaped.find('=');
  // For "-name=value" only the value is wrapped, e.g. "--dir=a b" becomes --dir=""a b"". For
  // comparison, "a b" alone becomes ""a b"".
  if (escaped.front() == '-' && eq != std::string::npos) {
    return escaped.substr(0, eq) + "=\"\"" + escaped.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

InstallCommand nsis_command(const std::string& installer, InstallMode mode,
                            const std::vector<std::string>& start_arguments,
                            const std::vector<std::string>& installer_args) {
  // BasicUi adds no mode flags. The fixed /UPDATE and /ARGS always follow the mode flags, then the
  // start arguments, then the installer arguments. For example, Quiet with start ["--x"] gives /S
  // /R /UPDATE /ARGS --x.
  InstallCommand cmd{installer, {}};
  switch (mode) {
    case InstallMode::BasicUi:
      break;
    case InstallMode::Quiet:
      cmd.args = {"/S", "/R"};
      break;
    case InstallMode::Passive:
      cmd.args = {"/P", "/R"};
      break;
  }
  cmd.args.emplace_back("/UPDATE");
  cmd.args.emplace_back("/ARGS");
  cmd.args.insert(cmd.args.end(), start_arguments.begin(), start_arguments.end());
  cmd.args.insert(cmd.args.end(), installer_args.begin(), installer_args.end());
  return cmd;
}

InstallCommand msi_command(const std::string& package, InstallMode mode,
                           const std::vector<std::string>& start_arguments,
                           const std::vector<std::string>& installer_args, const std::string& msiexec) {
  // The package path is wrapped in quotes so that a folder name with spaces stays one argument.
  InstallCommand cmd{msiexec, {"/i", "\"" + package + "\""}};
  switch (mode) {
    case InstallMode::BasicUi:
      cmd.args.emplace_back("/qb+");
      break;
    case InstallMode::Quiet:
      cmd.args.emplace_back("/quiet");
      break;
    case InstallMode::Passive:
      cmd.args.emplace_back("/passive");
      break;
  }
  cmd.args.emplace_back("/promptrestart");
  cmd.args.insert(cmd.args.end(), installer_args.begin(), installer_args.end());
  cmd.args.emplace_back("AUTOLAUNCHAPP=True");
  // The start arguments are escaped one by one and joined with spaces. For example, ["a b", "c"]
  // gives LAUNCHAPPARGS="""a b"" c".
  std::string launch_args = "LAUNCHAPPARGS=\"";
  for (std::size_t i = 0; i < start_arguments.size(); ++i) {
    if (i > 0) launch_args += ' ';
    launch_args += escape_msi_argument(start_arguments[i]);
  }
  launch_args += '"';
  cmd.args.push_back(std::move(launch_args));
  return cmd;
}

std::string msiexec_program() {
#ifdef _WIN32
  // On Windows, when SYSTEMROOT is set, the full System32 path is used; otherwise the bare program
  // name is returned.
  if (const char* root = std::getenv("SYSTEMROOT")) return std::string(root) + "\\System32\\msiexec.exe";
#endif
  return "msiexec.exe";
}

std::string system_temp_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  // A failed lookup or a relative answer falls back to "/tmp".
  if (error || !folder.is_absolute()) return "/tmp";
  return folder.string();
}

Result<InstallCommand> prepare_installation(const InstallRequest& request) {
  auto kind = package_kind(request.package);
  if (!kind)
    return make_error("the update package is neither a ZIP archive, an NSIS installer nor an MSI package");

  // For product "App" and version "1.2.0", the folder is "<temp_parent>/App-1.2.0-updater-"
  // followed by six random characters.
  const std::string prefix = request.product_name + "-" + request.version + "-updater-";
  ASSIGN_OR_RETURN(const PrivateFolder folder, create_private_folder(request.temp_parent, prefix));

  std::string installer_name;
  PackageKind installer_kind = *kind;
  if (*kind == PackageKind::Zip) {
    RETURN_IF_ERROR(extract_zip(request.package, folder.dir.get()));
    ASSIGN_OR_RETURN(FoundInstaller found, find_installer(folder.dir.get()));
    installer_name = std::move(found.name);
    // For a ZIP, the installer kind comes from the file's extension, not from its content.
    installer_kind = found.kind;
    // The installer must be runnable, also from an archive made without Unix
    // attributes.
    if (installer_kind == PackageKind::Nsis &&
        ::fchmodat(folder.dir.get(), installer_name.c_str(), 0700, 0) != 0) {
      return make_error(errno_text("cannot make " + installer_name + " executable"));
    }
  } else {
    // A bare package is written under a fixed name, e.g. "App-1.2.0-installer.msi", with the
    // extension chosen by the detected kind.
    installer_name = request.product_name + "-" + request.version + "-installer" +
                     (*kind == PackageKind::Nsis ? ".exe" : ".msi");
    RETURN_IF_ERROR(write_new_file(folder.dir.get(), installer_name, request.package));
  }

  // The command uses the text path, so it refers to the folder this process created under
  // `temp_parent`.
  const std::string path = folder.path + "/" + installer_name;
  if (installer_kind == PackageKind::Nsis) {
    return nsis_command(path, request.mode, request.start_arguments, request.installer_args);
  }
  return msi_command(path, request.mode, request.start_arguments, request.installer_args, msiexec_program());
}

}  // namespace webshell::update
