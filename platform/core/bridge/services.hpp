// The service commands behind the command bridge ("plugin:<service>|<command>").
// Every handler runs on the event-loop thread, synchronously: it answers with
// a JSON value or an error text, and the bridge turns either into the reply.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app.hpp"
#include "webshell/bridge/acl.hpp"
#include "webshell/bridge/command_bridge.hpp"
#include "webshell/command.hpp"
#include "webshell/result.hpp"
#include "webshell/runtime.hpp"

namespace webshell::bridge {

struct ServiceRequest {
  Runtime& runtime;
  const CommandAuthority* authority;  // null when the context carries none
  const Admission& admission;         // the grants that admitted the call
  const CommandCall& call;
  const PageMessage& caller;  // the calling document: its window, id and URL
};

using ServiceCommand = std::function<Result<nlohmann::json>(const ServiceRequest&)>;
using ServiceTable = std::map<std::string, ServiceCommand, std::less<>>;

// The part of a full name after "|": "plugin:window|set_title" -> "set_title".
std::string_view short_command_name(std::string_view full_name);

// The text every command this platform does not carry out answers with.
std::string unsupported_text(std::string_view full_name);

// Listeners of page events across the windows ("plugin:event|..."); delivery
// evaluates a call of the page-side API's event member in each listening page.
// A listener belongs to the document that registered it: it goes when the web
// view leaves that document, it is delivered only into that document, and
// the cap counts the listeners of one document.
class EventHub {
 public:
  static constexpr std::size_t kMaxListenersPerDocument = 4096;

  Result<std::uint64_t> listen(std::string event, std::uint64_t handler, const PageMessage& caller);
  void unlisten(std::string_view event, std::uint64_t id, DocumentId document);
  // Delivers to every listener of `event`, or only to those in the window
  // labelled `*target` when a target is given.
  void emit(Runtime& runtime, std::string_view event, const nlohmann::json& payload,
            const std::string* target);
  // Drops the listeners of a document that the web view has left.
  void forget_document(DocumentId document);
  std::size_t size() const { return listeners_.size(); }

 private:
  struct Listener {
    std::uint64_t id;
    std::uint64_t handler;
    std::string event;
    WindowId window;
    std::string window_label;
    DocumentId document;
  };
  std::vector<Listener> listeners_;
  std::map<DocumentId, std::size_t> per_document_;
  std::uint64_t next_id_ = 1;
};

void add_window_commands(ServiceTable& table);        // "window", "webview"
void add_open_commands(ServiceTable& table);          // "shell" open, "opener" open_url
void add_app_and_path_commands(ServiceTable& table);  // "app", "path"
void add_event_commands(ServiceTable& table, std::shared_ptr<EventHub> hub);
// Granted commands this platform does not carry out.
void add_unsupported_commands(ServiceTable& table);
const std::vector<std::string_view>& unsupported_commands();

ServiceTable make_service_table(std::shared_ptr<EventHub> hub);

// Checks used by the services.
// The "shell" service's default open pattern, ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view path);

}  // namespace webshell::bridge
