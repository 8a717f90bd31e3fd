// Page permissions: the permission table, the scopes, the permission
// manifests, and the command authority that admits page-to-native calls.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webshell/result.hpp"
#include "webshell/url/glob.hpp"
#include "webshell/url/url.hpp"
#include "webshell/url/url_pattern.hpp"

namespace webshell::bridge {

// A JSON-like value of scope entries.
struct ScopeValue {
  using List = std::vector<ScopeValue>;
  using Map = std::map<std::string, ScopeValue>;
  std::variant<std::nullptr_t, bool, double, std::string, List, Map> value;
};

struct ServiceScope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// Where a call may come from: the shell's local origin, or a remote page
// matched by a URL pattern.
struct CallerOrigin {
  enum class Kind : std::uint8_t { Local, Remote };
  Kind kind = Kind::Local;
  std::optional<url::UrlPattern> pattern;  // Remote only
};

struct CommandGrant {
  CallerOrigin origin;
  std::vector<url::GlobPattern> window_patterns;
  std::vector<url::GlobPattern> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

// Ordered (byte order) map from full command name ("plugin:window|set_title")
// to its grants.
using PermissionTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
using GlobalScopeTable = std::map<std::string, ServiceScope, std::less<>>;

struct AccessRules {
  PermissionTable allowed;
  PermissionTable denied;
  std::map<std::uint64_t, ServiceScope> grant_scopes;
  GlobalScopeTable global_scopes;
  bool checks_app_commands = false;
};

// Permission manifests.
struct PermissionEntry {
  std::string identifier;  // "allow-set-title"
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::vector<ScopeValue>> scope_allow;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;  // always empty in this table
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::optional<ScopeValue> global_scope_schema;  // absent everywhere
  std::map<std::string, PermissionEntry, std::less<>> entries;
  std::map<std::string, PermissionGroup, std::less<>> groups;
};

using ManifestTable = std::map<std::string, PermissionManifest, std::less<>>;

// What a qualified permission identifier stands for under the manifests.
struct ResolvedPermissions {
  std::vector<std::string> allowed;  // full page command names, in order reached
  std::vector<std::string> denied;
  std::map<std::string, std::vector<ScopeValue>> scopes;  // service -> scope entries
};
// Fails when the identifier, or a member of a group it reaches, names no
// entry or group of the manifests.
Result<ResolvedPermissions> resolve_permission(const ManifestTable& manifests, std::string_view qualified_id);

// Who makes a page-to-native call.
struct Caller {
  bool local = false;                  // the page is on the shell's local origin
  const url::Url* page_url = nullptr;  // the calling page (remote callers)
  std::string_view window_label;
  std::string_view webview_label;
};

// The grants that admitted a call (at most a handful), in list order.
struct Admission {
  static constexpr std::size_t kMaxGrants = 8;
  const CommandGrant* grants[kMaxGrants] = {};
  std::size_t count = 0;
};

class CommandAuthority {
 public:
  CommandAuthority(ManifestTable manifests, AccessRules rules);

  // Admission of a call of `command` by `caller`. Commands outside
  // "plugin:" are admitted without consulting the table while
  // checks_app_commands is false. A refusal carries the text
  // "Command " + command + " not allowed by ACL".
  Result<Admission> admit(std::string_view command, const Caller& caller) const;

  const ManifestTable& manifests() const { return manifests_; }
  const AccessRules& rules() const { return rules_; }
  // The global scope of a service, or null.
  const ServiceScope* global_scope(std::string_view service) const;

 private:
  ManifestTable manifests_;
  AccessRules rules_;
};

std::shared_ptr<CommandAuthority> new_command_authority(ManifestTable manifests, AccessRules rules);

}  // namespace webshell::bridge
