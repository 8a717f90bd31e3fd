// Page events ("plugin:event|..."): a page listens for an event name with a
// handler id of its page-side API; an emit from any page delivers the payload
// to every listening page by evaluating the event member's delivery hook.
// Listeners belong to the document that registered them.

#include "arg_reader.hpp"
#include "services.hpp"

namespace webshell::bridge {

namespace {

using nlohmann::json;

Result<std::string> event_name(const ArgReader& args) {
  ASSIGN_OR_RETURN(std::string name, args.text("event"));
  // Event names use the characters of window labels.
  if (!valid_window_label(name)) {
    return make_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return name;
}

// Handler and listener ids come from the page as JSON numbers.
Result<std::uint64_t> id_arg(const ArgReader& args, std::string_view key) {
  ASSIGN_OR_RETURN(const std::int64_t id, args.integer(key));
  if (id < 0) return args.error(key, "expected a non-negative integer");
  return static_cast<std::uint64_t>(id);
}

// The label of an emit target: a window label, or an object with "label".
Result<std::string> target_label(const ArgReader& args) {
  ASSIGN_OR_RETURN(const json* target, args.value("target"));
  if (target->is_string()) return target->get<std::string>();
  if (target->is_object()) {
    auto it = target->find("label");
    if (it != target->end() && it->is_string()) return it->get<std::string>();
  }
  return args.error("target", type_mismatch(*target, "a window label"));
}

json payload_of(const ArgReader& args) {
  auto payload = args.optional_value("payload");
  return payload && *payload ? **payload : json(nullptr);
}

}  // namespace

Result<std::uint64_t> EventHub::listen(std::string event, std::uint64_t handler, const PageMessage& caller) {
  auto& count = per_document_[caller.document];
  if (count >= kMaxListenersPerDocument) return make_error("too many event listeners");
  ++count;
  auto id = next_id_++;
  listeners_.push_back(
      Listener{id, handler, std::move(event), caller.window, caller.window_label, caller.document});
  return id;
}

void EventHub::unlisten(std::string_view event, std::uint64_t id, DocumentId document) {
  auto gone = std::erase_if(listeners_, [&](const Listener& l) {
    return l.id == id && l.event == event && l.document == document;
  });
  if (gone == 0) return;
  auto count = per_document_.find(document);
  if (count != per_document_.end() && (count->second -= gone) == 0) per_document_.erase(count);
}

void EventHub::forget_document(DocumentId document) {
  if (per_document_.erase(document) == 0) return;
  std::erase_if(listeners_, [document](const Listener& l) { return l.document == document; });
}

void EventHub::emit(Runtime& runtime, std::string_view event, const nlohmann::json& payload,
                    const std::string* target) {
  // Copy first: a delivery that fails drops its listener from the list.
  auto listeners = listeners_;
  for (const auto& l : listeners) {
    if (l.event != event || (target != nullptr && l.window_label != *target)) continue;
    json message{{"event", l.event}, {"id", l.id}, {"handler", l.handler}, {"payload", payload}};
    // The script acts only in the listener's own document: evaluated in a
    // view that has just moved on to another document, it does nothing, and
    // the payload is not even made there. ASCII-only JSON is a valid script
    // expression in every engine.
    std::string script = "(function(t,a){if(t&&t.document===" + std::to_string(l.document) +
                         "&&a&&a.event&&a.event._deliver)a.event._deliver(" +
                         message.dump(-1, ' ', true, json::error_handler_t::replace) +
                         ")})(window.__WEBSHELL_TRANSPORT__,window.__WEBSHELL__);";
    if (!runtime.eval_script(l.window, std::move(script))) {
      // The window is gone, and every document it held.
      std::vector<DocumentId> documents;
      for (const auto& x : listeners_)
        if (x.window == l.window) documents.push_back(x.document);
      for (auto document : documents) forget_document(document);
    }
  }
}

void add_event_commands(ServiceTable& table, std::shared_ptr<EventHub> hub) {
  table.emplace("plugin:event|listen", [hub](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, "listen");
    ASSIGN_OR_RETURN(std::string event, event_name(args));
    ASSIGN_OR_RETURN(const std::uint64_t handler, id_arg(args, "handler"));
    ASSIGN_OR_RETURN(const std::uint64_t id, hub->listen(std::move(event), handler, req.caller));
    return json(id);
  });
  table.emplace("plugin:event|unlisten", [hub](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, "unlisten");
    ASSIGN_OR_RETURN(const std::string event, event_name(args));
    ASSIGN_OR_RETURN(const std::uint64_t id, id_arg(args, "eventId"));
    hub->unlisten(event, id, req.caller.document);
    return json(nullptr);
  });
  table.emplace("plugin:event|emit", [hub](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, "emit");
    ASSIGN_OR_RETURN(const std::string event, event_name(args));
    hub->emit(req.runtime, event, payload_of(args), nullptr);
    return json(nullptr);
  });
  table.emplace("plugin:event|emit_to", [hub](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, "emit_to");
    ASSIGN_OR_RETURN(const std::string event, event_name(args));
    ASSIGN_OR_RETURN(const std::string target, target_label(args));
    hub->emit(req.runtime, event, payload_of(args), &target);
    return json(nullptr);
  });
}

}  // namespace webshell::bridge
