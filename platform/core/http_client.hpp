// Blocking HTTPS GET requests of the updater (libcurl).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace webshell::http {

// A response body in one block of memory that grows in place. Large bodies
// live in their own mapping with transparent huge pages advised: filling
// hundreds of megabytes of fresh 4 KiB pages costs more than the transfer
// itself, and growing by remapping never copies what arrived already.
class Body {
 public:
  Body() = default;
  Body(Body&& other) noexcept;
  Body& operator=(Body&& other) noexcept;
  Body(const Body&) = delete;
  Body& operator=(const Body&) = delete;
  ~Body();

  // Makes room for `capacity` bytes. Throws std::bad_alloc.
  void reserve(std::size_t capacity);
  void append(const char* data, std::size_t size);  // throws std::bad_alloc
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

struct Request {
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
inline bool is_success(long status) { return status >= 200 && status <= 299; }

struct Response {
  long status = 0;  // final status; 0 when no response arrived
  std::optional<std::uint64_t> content_length;
  Body body;
  std::string error;  // transfer failure; empty when the transfer completed
  bool ok() const { return error.empty(); }
};

Response get(const Request& request);

// "Content-Length" when it is a plain decimal number (digits only, around
// optional spaces or tabs) that fits in 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace webshell::http
