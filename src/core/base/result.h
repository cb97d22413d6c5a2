// Errors travel as values inside the core: a Result holds either a value or an Error that
// keeps the errno of the failed system call (0 when no call failed) and a context line.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace kestrova {

struct Error {
    int code = 0;         // errno of the failed call, 0 for a failure that is not a system error
    std::string context;  // which step, record or offset: for verbose output and test messages
};

inline Error SystemError(int code, std::string context = {}) { return Error{code, std::move(context)}; }

// A value or the error that kept it from being made; E is Error unless a layer has typed
// problems of its own (a reader's ReadProblem).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(E error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
public:
    Result() = default;
    Result(E error) : failed_(true), error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return error_; }

private:
    bool failed_ = false;
    E error_;
};

using Status = Result<void>;

}  // namespace kestrova
