// Failures travel as values. An Error carries the text a user sees after
// "Detalle: "; a Status is either success or one Error.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace molvera {

struct Error {
  std::string message;
  // The failure may pass by itself within moments (a file that another
  // program holds open briefly), so the operation is worth repeating.
  bool transient = false;
};

// The outcome of an operation that yields nothing but success or an error.
// The compiler refuses to let a caller drop one unnoticed; a deliberate drop
// is written (void)f(), with the reason beside it. It reads the right way
// round: if (Status s = f(); !s.ok()) return s;
class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  // Only for a failed status.
  const Error& error() const { return *error_; }
  // The error's text; empty on success.
  const std::string& message() const {
    static const std::string kNone;
    return error_ ? error_->message : kNone;
  }

 private:
  std::optional<Error> error_;
};

inline Status Ok() { return Status(); }
inline Status Fail(std::string message) { return Error{std::move(message)}; }

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  T& value() { return std::get<T>(state_); }
  const T& value() const { return std::get<T>(state_); }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }

  const Error& error() const { return std::get<Error>(state_); }
  Status status() const { return ok() ? Ok() : Status(error()); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace molvera
