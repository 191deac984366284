#pragma once
// The utility library's tagged result of one value: empty (tag 0), a value (tag 1) or an error
// (tag 2). Reading the value of a result that holds none throws; callers catch it.

#include <stdexcept>
#include <utility>
#include <variant>

namespace hvu {

class ResultIsError : public std::logic_error {
 public:
  ResultIsError() : std::logic_error("hvu::Result holds an error") {}
};

class ResultIsEmptyError : public std::logic_error {
 public:
  ResultIsEmptyError() : std::logic_error("hvu::Result is empty") {}
};

template <typename T, typename E>
class Result {
 public:
  enum Tag : int { kEmpty = 0, kValue = 1, kError = 2 };

  Result() = default;
  static Result makeValue(T value) {
    Result r;
    r.fState.template emplace<kValue>(std::move(value));
    return r;
  }
  static Result makeError(E error) {
    Result r;
    r.fState.template emplace<kError>(std::move(error));
    return r;
  }

  Tag tag() const { return static_cast<Tag>(fState.index()); }
  bool isEmpty() const { return tag() == kEmpty; }
  bool hasValue() const { return tag() == kValue; }
  bool hasError() const { return tag() == kError; }

  // The value; ResultIsError for an error, ResultIsEmptyError otherwise.
  const T& value() const {
    if (tag() == kValue) return std::get<kValue>(fState);
    if (tag() == kError) throw ResultIsError();
    throw ResultIsEmptyError();
  }
  T& value() { return const_cast<T&>(std::as_const(*this).value()); }

  // The error; only meaningful when hasError().
  const E* error() const { return hasError() ? &std::get<kError>(fState) : nullptr; }

 private:
  std::variant<std::monostate, T, E> fState;
};

}  // namespace hvu
