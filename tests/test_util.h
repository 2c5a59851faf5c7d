#pragma once

#include <QtTest>
#include <string>

#include "register/cp1251.h"
#include "register/errors.h"

// Windows-1251 bytes of a UTF-8 literal, as the register keeps texts.
inline std::string W(const char* utf8) {
  return reg::cp1251::FromUtf8(utf8);
}
inline QByteArray B(const std::string& s) {
  return QByteArray::fromStdString(s);
}

// Runs `f` and returns the message of the reg::Exception it raised ("" if none).
template <typename Ex = reg::Exception, typename F>
std::string FailureOf(F&& f) {
  try {
    f();
  } catch (const Ex& e) {
    return e.Message();
  }
  return {};
}
