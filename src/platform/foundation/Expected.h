// The result of an operation that can fail: either its value or a Failure (a code
// and a readable message). This is how new code reports errors; callers test the
// result, then take the value or the failure:
//
//   lumora::Expected<FileData> data = FileData::read(path);
//   if (!data) return logf("cannot read {}: {}", path, data.error().message);
//   use(data->bytes());
//
// A failure's code is the system's error number (errno) where the system gave one,
// otherwise a code the producing function documents. Taking the value of a failure
// (or the failure of a value) is a programming error and throws std::logic_error.
// `Expected<void>` carries no value: only success or a failure.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumora {

struct Failure {
  int code = 0;
  std::string message;

  bool operator==(const Failure&) const = default;
};

template <typename T>
class [[nodiscard]] Expected {
  static_assert(!std::is_same_v<std::decay_t<T>, Failure>, "a Failure is not a value");

 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool hasValue() const { return state_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & { return std::get<0>(checked(true)); }
  const T& value() const& { return std::get<0>(checked(true)); }
  T&& value() && { return std::get<0>(std::move(checked(true))); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Failure& error() const { return std::get<1>(checked(false)); }

  template <typename U>
  T valueOr(U&& fallback) const& {
    return hasValue() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Failure>& checked(bool wantValue) {
    if (hasValue() != wantValue) throw std::logic_error(wantValue ? "Expected holds a failure" : "Expected holds a value");
    return state_;
  }
  const std::variant<T, Failure>& checked(bool wantValue) const {
    return const_cast<Expected*>(this)->checked(wantValue);
  }

  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Failure failure) : failure_(std::move(failure)), failed_(true) {}  // NOLINT

  bool hasValue() const { return !failed_; }
  explicit operator bool() const { return hasValue(); }
  const Failure& error() const {
    if (!failed_) throw std::logic_error("Expected holds a value");
    return failure_;
  }

 private:
  Failure failure_;
  bool failed_ = false;
};

}  // namespace lumora
