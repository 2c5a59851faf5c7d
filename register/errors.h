// The failures a command can raise. Each carries the message shown to the user, as single-byte
// Windows-1251 text; one that names a file also carries the whole message in UTF-8, since a file's
// name may hold characters Windows-1251 does not have.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace reg {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  Exception(std::string message, std::string utf8)
      : message_(std::move(message)), utf8_(std::move(utf8)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The message in UTF-8, where the failure gave one (empty otherwise): what is shown.
  const std::string& Utf8Message() const noexcept { return utf8_; }

 private:
  std::string message_;
  std::string utf8_;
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

// A command stopped by its user (an export, an open, a save): not a failure, nothing to show.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

// A failed file step; ErrorCode is the failure code the message follows from.
class EInOutError : public Exception {
 public:
  EInOutError(int code, std::string message) : Exception(std::move(message)), ErrorCode(code) {}
  EInOutError(int code, std::string message, std::string utf8)
      : Exception(std::move(message), std::move(utf8)), ErrorCode(code) {}
  int ErrorCode;
};

}  // namespace reg
