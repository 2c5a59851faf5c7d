/*
 * Stateless checks and text shaping for the window, each working from its argument alone.
 */
#include "window_rules.h"

#include "cp1251.h"

namespace reg {

bool KeyPasses(char key) noexcept {
  return (key >= '0' && key <= '9') || key == '\b';
}

bool AddButtonVisible(std::string_view changedFieldText) noexcept {
  return !changedFieldText.empty();
}

std::string FailureText(std::string_view message) {
  std::string text(message);
  // Without the cast, Cyrillic letters would be negative where char is signed and get no period.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

std::string ApplicationTitle(std::string_view programFileName) {
  // With no dot, find gives npos and the whole name stays.
  std::string title(programFileName.substr(0, programFileName.find('.')));
  for (std::size_t i = 1; i < title.size(); ++i) title[i] = cp1251::ToLower(title[i]);
  return title;
}

}  // namespace reg
