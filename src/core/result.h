// Value-or-error results. Every fallible operation returns a Status or a
// Result<T>; nothing in the engine throws.
#pragma once

#include <utility>

#include "core/check.h"
#include "core/error.h"

namespace ravlin {

class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr Status(Error error) : error_(error) {}  // NOLINT: implicit on purpose

  constexpr bool ok() const { return error_ == Error::None; }
  constexpr Error error() const { return error_; }
  constexpr explicit operator bool() const { return ok(); }

 private:
  Error error_ = Error::None;
};

inline constexpr Status kOk{};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error error) : error_(error) { RV_CHECK(error != Error::None); }  // NOLINT
  Result(Status status) : error_(status.error()) { RV_CHECK(!status.ok()); }  // NOLINT

  bool ok() const { return error_ == Error::None; }
  Error error() const { return error_; }
  Status status() const { return Status(error_); }

  T& value() {
    RV_CHECK(ok());
    return value_;
  }
  const T& value() const {
    RV_CHECK(ok());
    return value_;
  }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  T value_{};
  Error error_ = Error::None;
};

}  // namespace ravlin

#define RV_CONCAT_INNER(a, b) a##b
#define RV_CONCAT(a, b) RV_CONCAT_INNER(a, b)

// Returns the error of a failed Status or Result from the enclosing function.
#define RV_TRY(expr)                                          \
  do {                                                        \
    auto&& rv_try_status_ = (expr);                           \
    if (!rv_try_status_.ok()) return rv_try_status_.error();  \
  } while (0)

// Declares `lhs` from a Result's value, or returns its error.
#define RV_TRY_ASSIGN(lhs, expr) RV_TRY_ASSIGN_IMPL(RV_CONCAT(rv_try_result_, __LINE__), lhs, expr)
#define RV_TRY_ASSIGN_IMPL(tmp, lhs, expr)   \
  auto tmp = (expr);                         \
  if (!tmp.ok()) return tmp.error();         \
  lhs = std::move(tmp.value())
