#include "text_edge.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

namespace ui {

namespace {
constexpr char kSubstitute = 0x1A;  // what the codec puts for a character it lacks
}

std::string ToCore(const QString& text) {
  QStringEncoder encoder("windows-1251");
  QByteArray bytes = encoder(text);
  if (!bytes.contains(kSubstitute)) return bytes.toStdString();
  // Some character had no code: encode one character at a time to tell those from a real U+001A.
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  const QList<uint> codePoints = text.toUcs4();
  for (const uint cp : codePoints) {
    if (cp == 0x1A) {
      out += kSubstitute;
      continue;
    }
    const QByteArray one = encoder(QString::fromUcs4(reinterpret_cast<const char32_t*>(&cp), 1));
    out += one.size() == 1 && one[0] != kSubstitute ? one[0] : '?';
  }
  return out;
}

QString FromCore(std::string_view text) {
  QStringDecoder decoder("windows-1251");
  return decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace ui
