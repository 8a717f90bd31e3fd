// The link-opening commands of the "shell" and "opener" services. Both hand
// an address to the desktop's default handler, each under its own limit:
// the shell service's fixed pattern for mail, telephone and web links, and
// the opener service's URL scope from the permission data. Both share one
// budget of launches per web view, so a page cannot flood the desktop.
#include <algorithm>
#include <memory>
#include <vector>

#include "arg_reader.hpp"
#include "launch_limiter.hpp"
#include "services.hpp"
#include "webshell/url/glob.hpp"

namespace webshell::bridge {

namespace {

using nlohmann::json;

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A program chosen by the page is not supported: links open with the
// desktop's default handler only.
Status refuse_open_with(const ArgReader& args) {
  ASSIGN_OR_RETURN(const std::optional<std::string> with, args.optional_text("with"));
  if (with) return make_error("opening with a chosen program is not supported on this platform");
  return {};
}

using Limiter = std::shared_ptr<LaunchLimiter>;

// Starts the opener within the calling view's budget. The call is answered
// once the launch is handed over; the launch counts as running until the
// opener has ended.
Result<json> open_within_budget(const ServiceRequest& req, const Limiter& limiter, const std::string& url) {
  const WindowId view = req.caller.window;
  RETURN_IF_ERROR(limiter->begin(view));
  auto opened = req.runtime.open_in_browser(url, [limiter, view] { limiter->finished(view); });
  if (!opened) {
    limiter->finished(view);
    return opened.error();
  }
  return json(nullptr);
}

Result<json> shell_open(const ServiceRequest& req, const Limiter& limiter) {
  ArgReader args(req.call, "open");
  ASSIGN_OR_RETURN(const std::string path, args.text("path"));
  RETURN_IF_ERROR(refuse_open_with(args));
  if (!shell_open_allowed(path)) {
    return make_error("Not allowed to open " + path + ": only mail, telephone and web links open");
  }
  return open_within_budget(req, limiter, path);
}

// The "url" wildcard patterns of scope entries (maps holding a text "url").
void collect_url_patterns(const std::vector<ScopeValue>& entries, std::vector<url::GlobPattern>& out) {
  for (const auto& entry : entries) {
    const auto* map = std::get_if<ScopeValue::Map>(&entry.value);
    if (map == nullptr) continue;
    auto it = map->find("url");
    if (it == map->end()) continue;
    const auto* text = std::get_if<std::string>(&it->second.value);
    if (text == nullptr) continue;
    if (auto pattern = url::GlobPattern::parse(*text)) out.push_back(std::move(*pattern));
  }
}

// The opener's scope: its global scope, plus the scopes of the grants that
// admitted the call. A URL is allowed when an allow pattern matches the whole
// URL text and no deny pattern does.
bool opener_url_allowed(const ServiceRequest& req, std::string_view url) {
  if (req.authority == nullptr) return false;
  std::vector<url::GlobPattern> allow, deny;
  if (const auto* global = req.authority->global_scope("opener")) {
    collect_url_patterns(global->allow, allow);
    collect_url_patterns(global->deny, deny);
  }
  const auto& grant_scopes = req.authority->rules().grant_scopes;
  for (std::size_t i = 0; i < req.admission.count; ++i) {
    const auto* grant = req.admission.grants[i];
    if (grant == nullptr || !grant->scope_id) continue;
    auto it = grant_scopes.find(*grant->scope_id);
    if (it == grant_scopes.end()) continue;
    collect_url_patterns(it->second.allow, allow);
    collect_url_patterns(it->second.deny, deny);
  }
  auto matches = [url](const url::GlobPattern& p) { return p.matches(url); };
  if (std::any_of(deny.begin(), deny.end(), matches)) return false;
  return std::any_of(allow.begin(), allow.end(), matches);
}

Result<json> opener_open_url(const ServiceRequest& req, const Limiter& limiter) {
  ArgReader args(req.call, "open_url");
  ASSIGN_OR_RETURN(const std::string url, args.text("url"));
  RETURN_IF_ERROR(refuse_open_with(args));
  if (!opener_url_allowed(req, url)) return make_error("Not allowed to open url " + url);
  return open_within_budget(req, limiter, url);
}

}  // namespace

// Hand-written rather than std::regex: libstdc++'s regex matcher recurses per
// character and can exhaust the stack on a long text. The pattern asks for one
// of the four prefixes, then a word character (ASCII letter, digit or "_"),
// then at least one more character that is not a line break.
bool shell_open_allowed(std::string_view path) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!starts_with(path, prefix)) continue;
    auto rest = path.substr(prefix.size());
    if (rest.size() >= 2 && is_word_char(rest[0]) && rest[1] != '\n' && rest[1] != '\r') return true;
  }
  return false;
}

void add_open_commands(ServiceTable& table) {
  auto limiter = std::make_shared<LaunchLimiter>();
  table.emplace("plugin:shell|open",
                [limiter](const ServiceRequest& req) { return shell_open(req, limiter); });
  table.emplace("plugin:opener|open_url",
                [limiter](const ServiceRequest& req) { return opener_open_url(req, limiter); });
}

}  // namespace webshell::bridge
