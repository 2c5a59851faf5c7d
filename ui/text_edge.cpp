#include "text_edge.h"

#include "register/cp1251.h"

namespace ui {

// The register's own Windows-1251 table serves both ways, so the window and the core never
// disagree about a character and no codec has to be looked up at run time.
std::string ToCore(const QString& text) {
  return reg::cp1251::FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                    static_cast<std::size_t>(text.size())));
}

QString FromCore(std::string_view text) {
  QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  reg::cp1251::ToUtf16(text, reinterpret_cast<char16_t*>(out.data()));
  return out;
}

}  // namespace ui
