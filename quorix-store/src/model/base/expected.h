// Expected<T, E>: a value or an error, for operations that report failure as
// a returned value instead of an exception (the library is built as C++20,
// which has no std::expected).
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace quorix {

// The failure half of Expected, made by unexpected() so that a function can return it where an
// Expected is expected.
template <typename E>
struct Unexpected {
  E error;
};

// Decays the argument, so unexpected("text") yields Unexpected<const char*>; the constructor below
// takes only Unexpected<E> with exactly E.
template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return {std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Expected {
 public:
  // The constructors are implicit, so a function returning Expected can return a T or
  // unexpected(e) directly.
  Expected(const T& value) : state_(std::in_place_index<0>, value) {}
  Expected(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Unexpected<E> failure) : state_(std::in_place_index<1>, std::move(failure.error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // The asserts check only in builds without NDEBUG.
  T& value() & { assert(has_value()); return *std::get_if<0>(&state_); }
  const T& value() const& { assert(has_value()); return *std::get_if<0>(&state_); }
  T&& value() && { assert(has_value()); return std::move(*std::get_if<0>(&state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  // std::move(*this) selects the && overload of value(), so the value is moved out.
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { assert(!has_value()); return *std::get_if<1>(&state_); }
  const E& error() const& { assert(!has_value()); return *std::get_if<1>(&state_); }
  E&& error() && { assert(!has_value()); return std::move(*std::get_if<1>(&state_)); }

 private:
  // Index 0 holds the value and 1 the error; in_place_index keeps the two apart even when T and E
  // are the same type.
  std::variant<T, E> state_;
};

// Success carries nothing; failure carries E.
template <typename E>
class [[nodiscard]] Expected<void, E> {
 public:
  // Default construction means success.
  Expected() = default;
  Expected(Unexpected<E> failure) : error_(std::move(failure.error)), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  E& error() & { assert(failed_); return error_; }
  const E& error() const& { assert(failed_); return error_; }

 private:
  // The error is default-constructed on success, so E needs a default constructor.
  E error_{};
  bool failed_ = false;
};

}  // namespace quorix
