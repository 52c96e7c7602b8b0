// Failures as values. Code below the top of the program never ends the process: it returns a
// Failure (what the console shows, and the exit status that goes with it) up to the one place that
// decides what the failure means for the run (the extraction loop, or main), which prints it and
// ends the run or goes on.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#define VORKELIN_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

struct Failure {
    int status = -1;     // the exit status it carries: -1 (shown as 255), 1, or 128 + a signal
    std::string message; // the console text, exactly as the program prints it; empty when the
                         // level that decided on it has printed its report already
    // A hint's text, printed on standard error after the message when the failure ends the run:
    // the option that gets past it. Null for most.
    const char *hint = nullptr;
};

// The text as print(level, ...) would write it: 2 x level spaces, then the formatted text.
Failure failure_print(int status, uint64_t level, const char *fmt, ...) VORKELIN_PRINTF(3, 4);
// As print_err(level, ...) would write it: "ERROR:" right-aligned in 2 x level characters.
Failure failure_err(int status, uint64_t level, const char *fmt, ...) VORKELIN_PRINTF(3, 4);
// The plain formatted text, no prefix, no indentation.
Failure failure_text(int status, const char *fmt, ...) VORKELIN_PRINTF(2, 3);
std::string format_text(const char *fmt, va_list ap);

// A value of T, or the Failure that kept it from being made.
template <class T> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Failure failure) : v_(std::move(failure)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T &operator*() { return std::get<0>(v_); }
    const T &operator*() const { return std::get<0>(v_); }
    T *operator->() { return &std::get<0>(v_); }
    const T *operator->() const { return &std::get<0>(v_); }
    const Failure &failure() const { return std::get<1>(v_); }
    Failure take_failure() { return std::get<1>(std::move(v_)); }

  private:
    std::variant<T, Failure> v_;
};

// The result of a step that yields nothing but may fail. One pointer wide and null on success, so
// that the steps that succeed (every field of every record) pay for no more than a test.
template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Failure failure) : failure_(std::make_unique<Failure>(std::move(failure))) {}

    bool ok() const { return failure_ == nullptr; }
    explicit operator bool() const { return ok(); }
    const Failure &failure() const { return *failure_; }
    Failure take_failure() { return std::move(*failure_); }

  private:
    std::unique_ptr<Failure> failure_;
};
using Status = Result<void>;
