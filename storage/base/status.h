// Status: the result of an operation that can fail, returned by value.
//
// Engine calls never throw across their public boundary; they return a Status
// instead. A Status carries three numbers, each with one meaning:
//   code()      the engine error code (0 = success), errors.h;
//   os_error()  the operating system's errno behind it, 0 when none;
//   failure()   the internal-failure number behind a 90 (internal_failure.h),
//               0 when none;
// and a message for people.
//
// A public header of the engine: code outside storage/ includes only these
// (scripts/check-layers lists them).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "storage/base/errors.h"

namespace tessera {

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(int code, std::string message, int os_error = 0)
      : code_(code), os_error_(os_error), message_(std::move(message)) {}

  static Status OK() { return Status(); }
  // An error with a message of its own.
  static Status Error(int code, std::string message, int os_error = 0) {
    return Status(code, std::move(message), os_error);
  }
  // An error with the code's text, and after ": " the detail when there is one.
  static Status Of(int code, std::string_view detail = {}) {
    std::string message(ErrorText(code));
    if (!detail.empty()) message.append(": ").append(detail);
    return Status(code, std::move(message));
  }
  // Internal failure `number`: 90 with the number apart.
  static Status InternalFailure(int number, std::string message) {
    Status s(err::kFileSystemError, std::move(message));
    s.failure_ = number;
    return s;
  }

  bool ok() const { return code_ == 0; }
  int code() const { return code_; }
  int os_error() const { return os_error_; }
  int failure() const { return failure_; }
  const std::string& message() const { return message_; }
  std::string ToString() const {
    return ok() ? std::string("OK")
                : "error " + std::to_string(code_) + ": " + message_;
  }

 private:
  int code_ = 0;
  int os_error_ = 0;
  int failure_ = 0;
  std::string message_;
};

}  // namespace tessera
