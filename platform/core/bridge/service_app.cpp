// The "app" facts from the application context and the "path" commands,
// which work on POSIX path texts only (no file-system access, except
// "resolve", which starts from the current directory).
#include <filesystem>
#include <string>
#include <vector>

#include "arg_reader.hpp"
#include "services.hpp"
#include "webshell/context.hpp"

namespace webshell::bridge {

namespace {

using nlohmann::json;

// The version of this shell platform itself, reported to pages.
constexpr std::string_view kShellPlatformVersion = "1.0.0";

// The loop runs while start <= size, so a last component without a trailing slash is kept; empty
// pieces are skipped, so "/a//b/" gives "a" and "b".
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Collapses repeated "/", drops "." and resolves ".." lexically; ".." above
// the root stays at the root, leading ".." of a relative path are kept.
std::string normalize_path(std::string_view path) {
  // Decided from the raw text because the split drops the leading slash.
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> out;
  for (auto part : split_components(path)) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." removes a real component; otherwise a relative path keeps it and an absolute one
      // drops it: "a/../../b" gives "../b", "/../b" gives "/b".
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!absolute) {
        out.push_back(part);
      }
      continue;
    }
    out.push_back(part);
  }
  std::string text = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) text += '/';
    text += out[i];
  }
  // An empty result, as for "" or "a/..", becomes "."; a bare root already holds "/".
  return text.empty() ? "." : text;
}

// Joins in order; an absolute item starts over from itself.
std::string join_paths(const std::vector<std::string>& items) {
  std::string joined;
  for (const auto& item : items) {
    if (item.empty()) continue;
    // Empty items are skipped, and an absolute one replaces what came before: "a", "/b", "c" gives
    // "/b/c".
    if (item.front() == '/' || joined.empty()) {
      joined = item;
    } else {
      if (joined.back() != '/') joined += '/';
      joined += item;
    }
  }
  // Normalizing once at the end lets ".." reach across items: "/a/b" then "../c" gives "/a/c".
  return normalize_path(joined);
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// A single non-text item fails the whole list. An empty list yields no items, which join_paths
// turns into ".".
Result<std::vector<std::string>> text_list(const ArgReader& args, std::string_view key) {
  ASSIGN_OR_RETURN(const json* value, args.value(key));
  if (!value->is_array()) return args.error(key, type_mismatch(*value, "a sequence"));
  std::vector<std::string> items;
  for (const auto& item : *value) {
    if (!item.is_string()) return args.error(key, type_mismatch(item, "a string"));
    items.push_back(item.get<std::string>());
  }
  return items;
}

// Each wrapped body runs only after a required text "path" has been read; a reader error returns
// before the body is called.
ServiceCommand path_command(std::string command, Result<json> (*body)(const ArgReader&, const std::string&)) {
  return [command = std::move(command), body](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, command);
    ASSIGN_OR_RETURN(const std::string path, args.text("path"));
    return body(args, path);
  };
}

// "/a/b.html/" gives "b.html", or "b" with ext ".html". The ext is removed only when the name is
// longer, so ".html" stays whole. "/" and ".." fail.
Result<json> basename(const ArgReader& args, const std::string& path) {
  auto trimmed = without_trailing_slashes(path);
  auto slash = trimmed.rfind('/');
  auto name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "..") return make_error("Couldn't get the basename of " + path);
  ASSIGN_OR_RETURN(const std::optional<std::string> ext, args.optional_text("ext"));
  if (ext && !ext->empty() && name.size() > ext->size() && name.ends_with(*ext)) {
    name.remove_suffix(ext->size());
  }
  return json(std::string(name));
}

// "/a/b//" gives "/a", "/a" gives "/", "a" gives ".", and "a//b" gives "a"; "" and "/" fail.
Result<json> dirname(const ArgReader&, const std::string& path) {
  auto trimmed = without_trailing_slashes(path);
  if (trimmed.empty() || trimmed == "/") return make_error("Couldn't get the parent directory of " + path);
  auto slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return json(".");
  auto parent = without_trailing_slashes(trimmed.substr(0, slash));
  return json(parent.empty() ? std::string("/") : std::string(parent));
}

// The extension without its dot ("html" for "/a/b.html").
Result<json> extname(const ArgReader&, const std::string& path) {
  // A dot that is first (".bashrc") or last ("a.") fails; "a.tar.gz" gives "gz".
  auto trimmed = without_trailing_slashes(path);
  auto slash = trimmed.rfind('/');
  auto name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return make_error("Couldn't get the extension of " + path);
  }
  return json(std::string(name.substr(dot + 1)));
}

}  // namespace

void add_app_and_path_commands(ServiceTable& table) {
  table.emplace("plugin:app|name", [](const ServiceRequest& req) -> Result<json> {
    return json(req.runtime.context().package.name);
  });
  table.emplace("plugin:app|version", [](const ServiceRequest& req) -> Result<json> {
    return json(req.runtime.context().package.version.to_string());
  });
  table.emplace("plugin:app|identifier", [](const ServiceRequest& req) -> Result<json> {
    return json(req.runtime.context().config.identifier);
  });
  table.emplace("plugin:app|platform_version", [](const ServiceRequest&) -> Result<json> {
    // This is the shell's own constant, not the package version.
    return json(std::string(kShellPlatformVersion));
  });
  // How the program was installed is not known to it on this platform.
  table.emplace("plugin:app|bundle_type",
                [](const ServiceRequest&) -> Result<json> { return json(nullptr); });

  table.emplace("plugin:path|basename", path_command("basename", basename));
  table.emplace("plugin:path|dirname", path_command("dirname", dirname));
  table.emplace("plugin:path|extname", path_command("extname", extname));
  table.emplace("plugin:path|is_absolute",
                path_command("is_absolute", [](const ArgReader&, const std::string& p) {
                  // A purely textual test: only a leading "/" counts, and an empty path is false.
                  return Result<json>(json(!p.empty() && p.front() == '/'));
                }));
  table.emplace("plugin:path|normalize",
                path_command("normalize", [](const ArgReader&, const std::string& p) {
                  return Result<json>(json(normalize_path(p)));
                }));
  table.emplace("plugin:path|join", [](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, "join");
    ASSIGN_OR_RETURN(const std::vector<std::string> items, text_list(args, "paths"));
    return json(join_paths(items));
  });
  table.emplace("plugin:path|resolve", [](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, "resolve");
    ASSIGN_OR_RETURN(std::vector<std::string> items, text_list(args, "paths"));
    std::error_code ec;
    // Prepending the current directory means an absolute item replaces it. With "/srv/app" and the
    // items "a" and "../b", the result is "/srv/app/b".
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return make_error("Couldn't read the current directory: " + ec.message());
    items.insert(items.begin(), cwd.string());
    return json(join_paths(items));
  });
}

}  // namespace webshell::bridge
