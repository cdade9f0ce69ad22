// Result<T>: a value or a ServiceError, the error-as-value return type used inside the server.
// Small on purpose: ok()/value()/error() and nothing clever.
#pragma once

#include <utility>
#include <variant>

#include "mcp/core/service_error.h"

namespace verdanote {

template <class T, class E = ServiceError>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// A Result without a value: success or a ServiceError.
struct Unit {};
template <class E = ServiceError>
using Status = Result<Unit, E>;

}  // namespace verdanote
