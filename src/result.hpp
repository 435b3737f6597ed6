/*
 * Result<T> holds either the value or an Error in one variant, and Result<void>, named Status,
 * holds only an optional error text. ok() tells which side is present, and value() or error() read
 * it.
 */
#pragma once
// A value or an error text: how fallible calls report failure across boundaries.

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velk {

struct Error {
    std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function returning Result<T> can return a plain T or
    // error(...) directly.
    Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : data_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return data_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(data_); }
    const T& value() const& { return std::get<0>(data_); }
    // Called on an rvalue, as in std::move(r).value(), this moves the value out and leaves a
    // moved-from T behind.
    T&& value() && { return std::get<0>(std::move(data_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(data_).text; }
    // Moves the error out so it can be returned as another Result type's error; std::get throws
    // bad_variant_access if a value is held.
    Error take_error() && { return std::get<1>(std::move(data_)); }

private:
    std::variant<T, Error> data_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error err) : error_(std::move(err.text)) {}

    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return *error_; }
    Error take_error() && { return Error{std::move(*error_)}; }

private:
    std::optional<std::string> error_;
};

using Status = Result<void>;

}  // namespace velk
