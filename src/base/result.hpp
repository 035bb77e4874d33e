// A value or one English sentence for the user: how modules report failure at their edges.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace brimvale {

struct Failure {
  std::string message;
};

// Converts to any Result<T> through its Failure constructor, so a function returning Result<T> can
// `return fail("...")`.
inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Implicit, so returning a plain T builds a success; the Failure overload below builds the
  // failure.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : v_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  // On a failed Result, std::get throws std::bad_variant_access; check ok() first.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The sentence; only when !ok().
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  // Index 0 holds the value and index 1 the failure; ok() relies on this order.
  std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // A default-built Result<void> is a success with an empty message.
  Result() = default;
  Result(Failure failure) : failed_(true), message_(std::move(failure.message)) {}

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  const std::string& error() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

}  // namespace brimvale
