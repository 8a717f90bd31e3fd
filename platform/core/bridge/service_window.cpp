// The "window" and "webview" service commands: titles, restore and focus of
// windows by label, the list of windows, read-only window facts, and the
// creation of web-view windows from pages.
#include <memory>
#include <set>

#include "arg_reader.hpp"
#include "services.hpp"
#include "webshell/url/url.hpp"

namespace webshell::bridge {

namespace {

using nlohmann::json;

Result<WindowInfo> window_by_label(const ServiceRequest& req, const std::string& label) {
  auto info = req.runtime.find_window(label);
  if (!info) return make_error("window not found: " + label);
  return *info;
}

// The window a fact or operation is about: the "label" argument, or the
// calling page's own window when none is given.
Result<WindowInfo> target_window(const ServiceRequest& req, const ArgReader& args) {
  ASSIGN_OR_RETURN(const std::optional<std::string> label, args.optional_text("label"));
  if (label) return window_by_label(req, *label);
  return window_by_label(req, req.call.window_label);
}

ServiceCommand window_operation(WindowOp (*make)()) {
  return [make](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, short_command_name(req.call.name));
    ASSIGN_OR_RETURN(const std::string label, args.text("label"));
    ASSIGN_OR_RETURN(const WindowInfo window, window_by_label(req, label));
    RETURN_IF_ERROR(req.runtime.window_op(window.id, make()));
    return json(nullptr);
  };
}

Result<json> set_title(const ServiceRequest& req) {
  ArgReader args(req.call, "set_title");
  ASSIGN_OR_RETURN(const std::string label, args.text("label"));
  ASSIGN_OR_RETURN(std::string value, args.text("value"));
  ASSIGN_OR_RETURN(const WindowInfo window, window_by_label(req, label));
  RETURN_IF_ERROR(req.runtime.window_op(window.id, WindowOp::set_title(std::move(value))));
  return json(nullptr);
}

Result<json> get_all_windows(const ServiceRequest& req) {
  json labels = json::array();
  for (auto& info : req.runtime.list_windows()) labels.push_back(std::move(info.label));
  return labels;
}

Result<json> get_all_webviews(const ServiceRequest& req) {
  // Every window holds exactly one web view, labelled like the window.
  json views = json::array();
  for (auto& info : req.runtime.list_windows()) {
    views.push_back(json{{"label", info.label}, {"windowLabel", info.label}});
  }
  return views;
}

// A read-only fact of a window, answered by the backend.
ServiceCommand window_fact(std::string fact) {
  return [fact = std::move(fact)](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, short_command_name(req.call.name));
    ASSIGN_OR_RETURN(const WindowInfo window, target_window(req, args));
    if (fact == "is_fullscreen" || fact == "is_maximizable") {
      const WindowQuery query =
          fact == "is_fullscreen" ? WindowQuery::IsFullscreen : WindowQuery::IsMaximizable;
      ASSIGN_OR_RETURN(const bool answer, req.runtime.window_query(window.id, query));
      return json(answer);
    }
    return req.runtime.window_property(window.id, fact);
  };
}

// ---- create_webview_window ----

constexpr std::string_view kCreate = "create_webview_window";

ShellError option_error(std::string_view option, const std::string& reason) {
  return make_error(invalid_args(kCreate, "options", std::string(option) + ": " + reason));
}

Result<std::optional<bool>> bool_option(const json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return std::optional<bool>{};
  if (!it->is_boolean()) return option_error(key, type_mismatch(*it, "a boolean"));
  return std::optional<bool>(it->get<bool>());
}

// A number option; null is refused like any other non-number (a page's NaN
// arrives as null).
Result<std::optional<double>> number_option(const json& options, std::string_view key) {
  auto it = options.find(key);
  if (it == options.end()) return std::optional<double>{};
  if (!it->is_number()) return option_error(key, type_mismatch(*it, "a number"));
  return std::optional<double>(it->get<double>());
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Where the new window's page comes from:
// - no url (or null): the local origin's index page;
// - an absolute http or https URL (and about:blank): that page;
// - any other absolute URL (file:, javascript:, data:, custom schemes) is
//   refused: a web page must not point a window of the client at local files
//   or script URLs;
// - any other text is an app path on the local origin, unchanged except for
//   its leading "/" (relative texts are not resolved against the calling
//   page); the local origin serves "/index.html" for paths that name no file.
Result<WindowUrl> window_url(const json& options) {
  WindowUrl url;  // App "index.html"
  auto it = options.find("url");
  if (it == options.end() || it->is_null()) return url;
  if (!it->is_string()) return option_error("url", type_mismatch(*it, "a string"));
  const auto& text = it->get_ref<const std::string&>();
  if (auto parsed = url::parse_url(text)) {
    if (parsed->scheme == "http" || parsed->scheme == "https" || parsed->href() == "about:blank") {
      url.kind = WindowUrl::Kind::External;
      url.url = std::move(*parsed);
      return url;
    }
    return option_error("url", "the scheme " + parsed->scheme + " is not allowed for a window");
  }
  std::string_view path = text;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  url.app_path = path.empty() ? "index.html" : std::string(path);
  return url;
}

// The windows that pages have created and that are still open. Every window
// costs a web process of its own, so their number is bounded; the
// configured windows do not count.
class PageWindows {
 public:
  static constexpr std::size_t kMax = 16;

  Status admit_one_more(const Runtime& runtime) {
    std::set<WindowId> open;
    for (const auto& info : runtime.list_windows()) open.insert(info.id);
    std::erase_if(created_, [&](WindowId id) { return !open.contains(id); });
    if (created_.size() >= kMax) {
      return make_error("Too many windows: pages may have at most " + std::to_string(kMax) +
                        " windows open at once");
    }
    return {};
  }
  void created(WindowId id) { created_.insert(id); }

 private:
  std::set<WindowId> created_;
};

Result<json> create_webview_window(const ServiceRequest& req, PageWindows& page_windows) {
  ArgReader args(req.call, kCreate);
  ASSIGN_OR_RETURN(const json* options_arg, args.object("options"));
  const json& options = *options_arg;

  WindowDefinition def;
  auto label_it = options.find("label");
  if (label_it == options.end()) return option_error("label", "missing required key label");
  if (!label_it->is_string()) return option_error("label", type_mismatch(*label_it, "a string"));
  def.label = label_it->get<std::string>();
  if (!valid_window_label(def.label)) {
    return make_error("Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  if (req.runtime.find_window(def.label)) {
    return make_error("a window with the label `" + def.label + "` already exists");
  }

  ASSIGN_OR_RETURN(def.url, window_url(options));
  def.opener = WindowOpener{req.caller.page_url, req.caller.local};

  if (auto it = options.find("title"); it != options.end()) {
    if (!it->is_string()) return option_error("title", type_mismatch(*it, "a string"));
    def.title = it->get<std::string>();
  }
  ASSIGN_OR_RETURN(const std::optional<double> width, number_option(options, "width"));
  if (width) def.width = *width;
  ASSIGN_OR_RETURN(const std::optional<double> height, number_option(options, "height"));
  if (height) def.height = *height;
  if (auto pixels = window_pixels(def); !pixels)
    return make_error(invalid_args(kCreate, "options", pixels.error().message));

  struct BoolOption {
    std::string_view key;
    bool WindowDefinition::*field;
  };
  for (const auto& [key, field] :
       {BoolOption{"resizable", &WindowDefinition::resizable},
        BoolOption{"center", &WindowDefinition::center}, BoolOption{"visible", &WindowDefinition::visible}}) {
    ASSIGN_OR_RETURN(const std::optional<bool> value, bool_option(options, key));
    if (value) def.*field = *value;
  }
  // A window nobody sees would let a web page run a page of its choice out of
  // the user's sight; only the client's own pages may ask for one.
  if (!def.visible && !req.caller.local) return make_error("A web page cannot create a hidden window");

  if (auto it = options.find("theme"); it != options.end() && !it->is_null()) {
    if (!it->is_string()) return option_error("theme", type_mismatch(*it, "a string"));
    def.theme = equals_ignoring_case(it->get_ref<const std::string&>(), "dark") ? Theme::Dark : Theme::Light;
  }

  if (auto it = options.find("parent"); it != options.end() && !it->is_null()) {
    if (!it->is_string()) return option_error("parent", type_mismatch(*it, "a string"));
    auto parent = it->get<std::string>();
    if (!req.runtime.find_window(parent)) return make_error("parent window not found: " + parent);
    def.parent = std::move(parent);
  }

  RETURN_IF_ERROR(page_windows.admit_one_more(req.runtime));
  ASSIGN_OR_RETURN(const WindowInfo created, req.runtime.create_window(def));
  page_windows.created(created.id);
  return json(nullptr);
}

}  // namespace

void add_window_commands(ServiceTable& table) {
  table.emplace("plugin:window|set_title", set_title);
  table.emplace("plugin:window|get_all_windows", get_all_windows);
  table.emplace("plugin:window|unminimize", window_operation(&WindowOp::unminimize));
  table.emplace("plugin:window|set_focus", window_operation(&WindowOp::set_focus));
  auto page_windows = std::make_shared<PageWindows>();
  table.emplace("plugin:webview|create_webview_window", [page_windows](const ServiceRequest& req) {
    return create_webview_window(req, *page_windows);
  });
  table.emplace("plugin:webview|get_all_webviews", get_all_webviews);

  for (std::string_view fact : {"available_monitors",
                                "current_monitor",
                                "cursor_position",
                                "inner_position",
                                "inner_size",
                                "is_always_on_top",
                                "is_closable",
                                "is_decorated",
                                "is_enabled",
                                "is_focused",
                                "is_fullscreen",
                                "is_maximizable",
                                "is_maximized",
                                "is_minimizable",
                                "is_minimized",
                                "is_resizable",
                                "is_visible",
                                "outer_position",
                                "outer_size",
                                "primary_monitor",
                                "scale_factor",
                                "theme",
                                "title"}) {
    table.emplace("plugin:window|" + std::string(fact), window_fact(std::string(fact)));
  }
  // The web view fills its window: its size is the window's inner size.
  table.emplace("plugin:webview|webview_size", window_fact("inner_size"));
  table.emplace("plugin:webview|webview_position", [](const ServiceRequest& req) -> Result<json> {
    ArgReader args(req.call, "webview_position");
    RETURN_IF_ERROR(target_window(req, args));
    return json{{"x", 0}, {"y", 0}};
  });
}

}  // namespace webshell::bridge
