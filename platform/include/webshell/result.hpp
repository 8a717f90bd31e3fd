// Result types of the shell's operations: a value or a ShellError.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace webshell {

// The failure of a platform window, web-view, tray, menu or application
// operation. Never shown to the user.
struct ShellError {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(ShellError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }

  const ShellError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ShellError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(ShellError error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const ShellError& error() const { return *error_; }

 private:
  std::optional<ShellError> error_;
};

using Status = Result<void>;

inline ShellError make_error(std::string message) { return ShellError{std::move(message)}; }

}  // namespace webshell
