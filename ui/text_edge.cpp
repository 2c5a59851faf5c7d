#include "text_edge.h"

#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

namespace ui {

namespace {
constexpr char kSubstitute = 0x1A;  // what the codec puts for a character it lacks

// Windows-1251 keeps no state between characters, so one converter each way serves every call.
QStringEncoder& Encoder() {
  static QStringEncoder encoder("windows-1251", QStringConverter::Flag::Stateless);
  return encoder;
}

QStringDecoder& Decoder() {
  static QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
  return decoder;
}

}  // namespace

std::string ToCore(const QString& text) {
  QStringEncoder& encoder = Encoder();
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
  return Decoder()(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace ui
