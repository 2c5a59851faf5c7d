// The failures a command can raise. Each carries the message shown to the user, as single-byte
// Windows-1251 text.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace reg {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

 private:
  std::string message_;
};

// A text that is not an integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  static EConvertError InvalidInteger(std::string_view text);
};

// A table cell addressed by a negative column or row.
class EListError : public Exception {
 public:
  using Exception::Exception;
  static EListError IndexOutOfBounds(long long index);
};

// A sum of contributions that does not fit in 32 bits.
class EIntOverflow : public Exception {
 public:
  EIntOverflow() : Exception("Integer overflow") {}
};

// A failed file step; ErrorCode is the failure code the message follows from.
class EInOutError : public Exception {
 public:
  EInOutError(int code, std::string message) : Exception(std::move(message)), ErrorCode(code) {}
  int ErrorCode;
};

}  // namespace reg
