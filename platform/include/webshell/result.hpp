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

// The one way an error goes up to the caller, inside a function that returns
// a Result or a Status:
//   RETURN_IF_ERROR(save(file));                 returns the Status's error, if any
//   ASSIGN_OR_RETURN(auto url, parse_url(text));  declares the value, or returns the error
#define RETURN_IF_ERROR(expr)                                                               \
  do {                                                                                      \
    if (auto webshell_status_ = (expr); !webshell_status_) return webshell_status_.error(); \
  } while (false)

#define WEBSHELL_CONCAT_INNER_(a, b) a##b
#define WEBSHELL_CONCAT_(a, b) WEBSHELL_CONCAT_INNER_(a, b)
#define ASSIGN_OR_RETURN(decl, expr) \
  ASSIGN_OR_RETURN_IMPL_(WEBSHELL_CONCAT_(webshell_result_, __LINE__), decl, expr)
#define ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                            \
  if (!tmp) return tmp.error();                 \
  decl = std::move(tmp).value()
