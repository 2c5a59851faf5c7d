// The window's edge between Qt's Unicode strings and the Windows-1251 bytes the register keeps.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace ui {

// A character Windows-1251 cannot represent becomes '?'.
std::string ToCore(const QString& text);
QString FromCore(std::string_view text);

}  // namespace ui
