// Failures travel as values. An Error carries the text a user sees after
// "Detalle: "; success is the absence of an error.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace molvera {

struct Error {
  std::string message;
};

// std::nullopt means success.
using Status = std::optional<Error>;

inline Status Ok() { return std::nullopt; }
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
