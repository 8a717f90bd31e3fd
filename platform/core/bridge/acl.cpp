// Admission of page-to-native calls by the permission table, and what a
// qualified permission identifier stands for under the manifests.
#include "webshell/bridge/acl.hpp"

#include <algorithm>
#include <set>

namespace webshell::bridge {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// Groups name groups; a cycle in a malformed table must not recurse forever.
constexpr int kMaxGroupDepth = 16;

bool any_matches(const std::vector<url::GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [label](const url::GlobPattern& p) { return p.matches(label); });
}

bool grant_matches(const CommandGrant& grant, const Caller& caller) {
  if (grant.origin.kind == CallerOrigin::Kind::Local) {
    if (!caller.local) return false;
  } else {
    // A remote grant never admits the local origin, whatever its URL.
    if (caller.local || !caller.page_url || !grant.origin.pattern) return false;
    if (!grant.origin.pattern->matches(*caller.page_url)) return false;
  }
  return any_matches(grant.webview_patterns, caller.webview_label) ||
         any_matches(grant.window_patterns, caller.window_label);
}

bool any_grant_matches(const PermissionTable& table, std::string_view command, const Caller& caller) {
  const auto it = table.find(command);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&caller](const CommandGrant& g) { return grant_matches(g, caller); });
}

class Resolver {
 public:
  explicit Resolver(const ManifestTable& manifests) : manifests_(manifests) {}

  bool qualified(std::string_view id, int depth) {
    const std::size_t colon = id.rfind(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view key = id.substr(0, colon);
    const auto manifest = manifests_.find(key);
    if (manifest == manifests_.end()) return false;
    return local(manifest->first, manifest->second, id.substr(colon + 1), depth);
  }

  ResolvedPermissions result;

 private:
  // An identifier within the manifest `key`: "default", an entry or a group.
  bool local(const std::string& key, const PermissionManifest& manifest, std::string_view id, int depth) {
    if (depth > kMaxGroupDepth) return false;
    if (id == "default")
      return manifest.default_group && group(key, manifest, *manifest.default_group, depth);
    if (const auto entry = manifest.entries.find(id); entry != manifest.entries.end()) {
      apply(key, entry->second);
      return true;
    }
    if (const auto g = manifest.groups.find(id); g != manifest.groups.end())
      return group(key, manifest, g->second, depth);
    return false;
  }

  // Members are identifiers of the same manifest; identifiers hold no colon,
  // so a member with one is a qualified identifier of another manifest.
  bool group(const std::string& key, const PermissionManifest& manifest, const PermissionGroup& g,
             int depth) {
    for (const std::string& member : g.members) {
      const bool ok = member.find(':') != std::string::npos ? qualified(member, depth + 1)
                                                            : local(key, manifest, member, depth + 1);
      if (!ok) return false;
    }
    return true;
  }

  void apply(const std::string& key, const PermissionEntry& entry) {
    if (!applied_.insert(key + ':' + entry.identifier).second) return;  // reached before
    const std::string_view service =
        key.starts_with("core:") ? std::string_view(key).substr(5) : std::string_view(key);
    const auto add = [&](std::vector<std::string>& list, const std::string& command) {
      std::string name;
      name.reserve(kPluginPrefix.size() + service.size() + 1 + command.size());
      name.append(kPluginPrefix).append(service).append("|").append(command);
      if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(std::move(name));
    };
    for (const std::string& command : entry.allowed_commands) add(result.allowed, command);
    for (const std::string& command : entry.denied_commands) add(result.denied, command);
    // Scope entries of a permission that names no command belong to the
    // whole service.
    if (entry.allowed_commands.empty() && entry.denied_commands.empty() && entry.scope_allow) {
      auto& scope = result.scopes[std::string(service)];
      scope.insert(scope.end(), entry.scope_allow->begin(), entry.scope_allow->end());
    }
  }

  const ManifestTable& manifests_;
  std::set<std::string, std::less<>> applied_;
};

}  // namespace

Result<ResolvedPermissions> resolve_permission(const ManifestTable& manifests,
                                               std::string_view qualified_id) {
  Resolver resolver(manifests);
  if (!resolver.qualified(qualified_id, 0)) {
    return make_error("the permission " + std::string(qualified_id) + " names nothing in the manifests");
  }
  return std::move(resolver.result);
}

CommandAuthority::CommandAuthority(ManifestTable manifests, AccessRules rules)
    : manifests_(std::move(manifests)), rules_(std::move(rules)) {}

Result<Admission> CommandAuthority::admit(std::string_view command, const Caller& caller) const {
  // The client's own commands are outside the table unless it asks otherwise.
  if (!command.starts_with(kPluginPrefix) && !rules_.checks_app_commands) return Admission{};

  // A matching refusal outweighs every grant.
  if (!any_grant_matches(rules_.denied, command, caller)) {
    if (const auto it = rules_.allowed.find(command); it != rules_.allowed.end()) {
      Admission admission;
      bool admitted = false;
      for (const CommandGrant& grant : it->second) {
        if (!grant_matches(grant, caller)) continue;
        admitted = true;
        // The first kMaxGrants matches travel with the call; more admit it just the same.
        if (admission.count < Admission::kMaxGrants) admission.grants[admission.count++] = &grant;
      }
      if (admitted) return admission;
    }
  }
  std::string message;
  message.reserve(command.size() + 32);
  message.append("Command ").append(command).append(" not allowed by ACL");
  return make_error(std::move(message));
}

const ServiceScope* CommandAuthority::global_scope(std::string_view service) const {
  const auto it = rules_.global_scopes.find(service);
  return it == rules_.global_scopes.end() ? nullptr : &it->second;
}

std::shared_ptr<CommandAuthority> new_command_authority(ManifestTable manifests, AccessRules rules) {
  return std::make_shared<CommandAuthority>(std::move(manifests), std::move(rules));
}

}  // namespace webshell::bridge
