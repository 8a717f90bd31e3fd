// Blocking HTTPS GET requests of the updater (libcurl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace webshell::http {

struct Request {
  std::string url;
  std::string accept;
  std::string user_agent;
  // Schemes the request and its redirects may use.
  bool allow_plain_http = false;
  // Called once per body chunk with its length and the total length.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Only 2xx bodies are read; any other status ends the transfer at once.
  bool success_body_only = false;
  // Reserve the body buffer from Content-Length.
  bool reserve_body = false;
};

struct Response {
  long status = 0;  // final status; 0 when no response arrived
  std::optional<std::uint64_t> content_length;
  std::string body;
  std::string error;  // transfer failure; empty when the transfer completed
  bool ok() const { return error.empty(); }
};

Response get(const Request& request);

// "Content-Length" when it is a plain decimal number (digits only, around
// optional spaces or tabs) that fits in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace webshell::http
