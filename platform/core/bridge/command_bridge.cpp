// The command bridge: one page message in, one reply out.
//
// Message body (a JSON text made by the page-side API):
//   {"cmd": "<name>", "args": {...}}        JSON arguments ("args" may be left out)
//   {"cmd": "<name>", "bytes": [0, 255, ...]} a raw byte payload
// Reply (a JSON text):
//   {"ok": true, "value": <any>}  or  {"ok": false, "error": "<text>"}
#include "webshell/bridge/command_bridge.hpp"

#include <atomic>
#include <exception>

#include "services.hpp"
#include "webshell/context.hpp"
#include "webshell/guard.hpp"
#include "webshell/runtime.hpp"

namespace webshell::bridge {

namespace {

using nlohmann::json;

// Page messages are small; the largest legitimate ones are byte payloads.
constexpr std::size_t kMaxBodyBytes = CommandBridge::kMaxBodyBytes;
// Deeper JSON is refused before anything walks it recursively.
constexpr int kMaxDepth = 64;
// Command names are echoed in error texts; real ones are short.
constexpr std::size_t kMaxCommandName = 256;

constexpr std::string_view kPluginPrefix = "plugin:";

std::string reply_text(json reply) { return reply.dump(-1, ' ', false, json::error_handler_t::replace); }

// Answers once; later answers are dropped, and a responder that is let go
// unanswered answers for itself so that no page call waits forever.
class BridgeResponder final : public CommandResponder {
 public:
  explicit BridgeResponder(ReplySink sink) : sink_(std::move(sink)) {}
  ~BridgeResponder() override {
    if (!answered_.exchange(true)) deliver(json{{"ok", false}, {"error", "command dropped without a reply"}});
  }

  void resolve(json value) override {
    if (!answered_.exchange(true)) deliver(json{{"ok", true}, {"value", std::move(value)}});
  }
  void reject(std::string message) override {
    if (!answered_.exchange(true)) deliver(json{{"ok", false}, {"error", std::move(message)}});
  }

 private:
  void deliver(json reply) noexcept {
    try {
      if (sink_) sink_(reply_text(std::move(reply)));
    } catch (...) {
      // The page is gone or the backend could not carry the reply: nothing
      // is left to answer.
      report_exception("command reply", std::current_exception());
    }
    sink_ = nullptr;
  }

  ReplySink sink_;
  std::atomic<bool> answered_{false};
};

struct ParsedMessage {
  std::string name;
  std::variant<json, std::vector<std::uint8_t>> payload;
};

Result<ParsedMessage> parse_message(const std::string& body) {
  if (body.size() > kMaxBodyBytes) {
    return make_error("invalid message: " + std::to_string(body.size()) + " bytes, at most " +
                      std::to_string(kMaxBodyBytes) + " allowed");
  }
  bool too_deep = false;
  json::parser_callback_t watch_depth = [&too_deep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth) too_deep = true;
    return !too_deep;
  };
  json doc = json::parse(body, watch_depth, /*allow_exceptions=*/false);
  if (too_deep) return make_error("invalid message: nested too deeply");
  if (doc.is_discarded()) return make_error("invalid message: not JSON");
  if (!doc.is_object()) return make_error("invalid message: not a JSON object");

  auto cmd = doc.find("cmd");
  if (cmd == doc.end()) return make_error("invalid message: missing \"cmd\"");
  if (!cmd->is_string()) return make_error("invalid message: \"cmd\" must be a text");
  ParsedMessage parsed;
  parsed.name = cmd->get<std::string>();
  if (parsed.name.empty()) return make_error("invalid message: \"cmd\" is empty");
  if (parsed.name.size() > kMaxCommandName) return make_error("invalid message: \"cmd\" is too long");

  auto args = doc.find("args");
  auto bytes = doc.find("bytes");
  if (args != doc.end() && bytes != doc.end()) {
    return make_error("invalid message: \"args\" and \"bytes\" together");
  }
  if (bytes != doc.end()) {
    if (!bytes->is_array())
      return make_error("invalid message: \"bytes\" must be a list of numbers 0 to 255");
    std::vector<std::uint8_t> data;
    data.reserve(bytes->size());
    for (const auto& b : *bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) {
        return make_error("invalid message: \"bytes\" must be a list of numbers 0 to 255");
      }
      data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    parsed.payload = std::move(data);
    return parsed;
  }
  if (args == doc.end()) {
    parsed.payload = json::object();
  } else if (args->is_object()) {
    parsed.payload = std::move(*args);
  } else {
    return make_error("invalid message: \"args\" must be an object");
  }
  return parsed;
}

std::string refusal_text(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}
std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

}  // namespace

struct CommandBridge::State {
  // Weak: the backend that owns the bridge owns the runtime too.
  std::weak_ptr<Runtime> runtime;
  CommandDispatcher dispatcher;
  std::shared_ptr<EventHub> events;
  ServiceTable services;

  void dispatch(Runtime& rt, const PageMessage& message, CommandCall& call);
};

CommandBridge::CommandBridge(std::shared_ptr<Runtime> runtime, CommandDispatcher dispatcher)
    : state_(std::make_unique<State>()) {
  state_->runtime = runtime;
  state_->dispatcher = std::move(dispatcher);
  state_->events = std::make_shared<EventHub>();
  state_->services = make_service_table(state_->events);
}

CommandBridge::~CommandBridge() = default;

void CommandBridge::document_ended(DocumentId document) { state_->events->forget_document(document); }

void CommandBridge::State::dispatch(Runtime& rt, const PageMessage& message, CommandCall& call) {
  const CommandAuthority* authority = rt.context().authority.get();
  const bool plugin = call.name.starts_with(kPluginPrefix);

  // The authority knows which commands its table governs; without one, no
  // service command is admitted.
  Admission admission;
  if (authority != nullptr) {
    const Caller caller{message.local, message.page_url ? &*message.page_url : nullptr, message.window_label,
                        message.webview_label};
    auto admitted = authority->admit(call.name, caller);
    if (!admitted) return reply_err(call, admitted.error());
    admission = *admitted;
  } else if (plugin) {
    return reply_err(call, refusal_text(call.name));
  }

  if (!plugin) {
    if (!dispatcher || !dispatcher(call)) reply_err(call, not_found_text(call.name));
    return;
  }

  auto service = services.find(call.name);
  if (service == services.end()) return reply_err(call, not_found_text(call.name));
  const ServiceRequest request{rt, authority, admission, call, message};
  auto result = service->second(request);
  if (result) {
    reply_ok(call, std::move(*result));
  } else {
    reply_err(call, result.error());
  }
}

void CommandBridge::handle(PageMessage message, ReplySink reply) {
  auto responder = std::make_shared<BridgeResponder>(std::move(reply));
  try {
    auto parsed = parse_message(message.body);
    if (!parsed) return responder->reject(parsed.error().message);
    auto runtime = state_->runtime.lock();
    if (!runtime) return responder->reject("the application is shutting down");

    CommandCall call;
    call.name = std::move(parsed->name);
    call.payload = std::move(parsed->payload);
    call.responder = responder;
    call.window_label = message.window_label;
    call.webview_label = message.webview_label;
    state_->dispatch(*runtime, message, call);
  } catch (...) {
    responder->reject(exception_text(std::current_exception(), "command failed"));
  }
  // If neither the command answered nor kept the call, the responder answers
  // "command dropped without a reply" as the last reference goes.
}

}  // namespace webshell::bridge
