// Blocking HTTPS GET requests of the updater (libcurl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell::update {

// A response body in one block of memory that grows in place. Large bodies
// live in their own mapping with transparent huge pages advised: filling
// hundreds of megabytes of fresh 4 KiB pages costs more than the transfer
// itself, and growing by remapping never copies what arrived already.
class ResponseBody {
 public:
  ResponseBody() = default;
  ResponseBody(ResponseBody&& other) noexcept;
  ResponseBody& operator=(ResponseBody&& other) noexcept;
  ResponseBody(const ResponseBody&) = delete;
  ResponseBody& operator=(const ResponseBody&) = delete;
  ~ResponseBody();

  // Makes room for `capacity` bytes; fails when no memory can be mapped.
  Status reserve(std::size_t capacity);
  Status append(const char* data, std::size_t size);
  void clear() { size_ = 0; }

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

struct HttpRequest {
  std::string url;
  std::string accept;
  std::string user_agent;
  // Schemes the request and its redirects may use.
  bool allow_plain_http = false;
  // Called once per body chunk with its length and the total length.
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Sees every body byte as it arrives, in order.
  std::function<void(std::span<const std::uint8_t> piece)> on_data;
  // Only 2xx bodies are read; any other status ends the transfer at once.
  bool success_body_only = false;
  // Reserve the body buffer from Content-Length.
  bool reserve_body = false;
};

// A 2xx status.
inline bool is_http_success(long status) { return status >= 200 && status <= 299; }

struct HttpResponse {
  long status = 0;  // final status; 0 when no response arrived
  std::optional<std::uint64_t> content_length;
  ResponseBody body;
  // How the transfer ended: an error when it broke off or was refused. The
  // status and length that arrived before stay readable.
  Status transfer;
};

HttpResponse http_get(const HttpRequest& request);

// "Content-Length" when it is a plain decimal number (digits only, around
// optional spaces or tabs) that fits in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace webshell::update
