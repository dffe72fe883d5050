// Checked integer arithmetic and narrowing. The try* forms return false so
// that a stage driven by input can refuse that input; the *OrDie forms are
// for arithmetic that only a bug can overflow.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include "core/check.h"

namespace ravlin {

template <class T>
[[nodiscard]] constexpr bool tryAdd(T a, T b, T* out) {
  return !__builtin_add_overflow(a, b, out);
}
template <class T>
[[nodiscard]] constexpr bool trySub(T a, T b, T* out) {
  return !__builtin_sub_overflow(a, b, out);
}
template <class T>
[[nodiscard]] constexpr bool tryMul(T a, T b, T* out) {
  return !__builtin_mul_overflow(a, b, out);
}

template <class T>
constexpr T addOrDie(T a, T b) {
  T out;
  RV_CHECK(tryAdd(a, b, &out));
  return out;
}
template <class T>
constexpr T subOrDie(T a, T b) {
  T out;
  RV_CHECK(trySub(a, b, &out));
  return out;
}
template <class T>
constexpr T mulOrDie(T a, T b) {
  T out;
  RV_CHECK(tryMul(a, b, &out));
  return out;
}

// Adds saturating at the type's maximum (report counts and similar tallies).
template <class T>
constexpr T addSaturating(T a, T b) {
  static_assert(std::is_unsigned_v<T>);
  T out;
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

// Multiplies saturating at the type's maximum.
template <class T>
constexpr T mulSaturating(T a, T b) {
  static_assert(std::is_unsigned_v<T>);
  T out;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

template <class To, class From>
[[nodiscard]] constexpr bool tryNarrow(From value, To* out) {
  static_assert(std::is_integral_v<To> && std::is_integral_v<From>);
  if (!std::in_range<To>(value)) return false;
  *out = static_cast<To>(value);
  return true;
}

template <class To, class From>
constexpr To narrowOrDie(From value) {
  To out{};
  RV_CHECK(tryNarrow(value, &out));
  return out;
}

}  // namespace ravlin
