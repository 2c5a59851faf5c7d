// Reading back what the statement's exports write: CSV records, and the text and words of a PDF
// as pdftotext finds them.
#pragma once

#include <QList>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtTest>

namespace {

// A small RFC 4180 reader: fields separated by ';', records by CRLF, quoted fields with doubled
// quotes inside. Fails the test on a bare CR or LF outside quotes.
inline QList<QStringList> ParseCsv(const QString& text) {
  QList<QStringList> records;
  QStringList record;
  QString field;
  bool quoted = false, wasQuoted = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.isEmpty() && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c == ';') {
      record << field;
      field.clear();
      wasQuoted = false;
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record << field;
      records << record;
      record.clear();
      field.clear();
      wasQuoted = false;
      ++i;
    } else if (c == '\r' || c == '\n') {
      qWarning("bare line end at %lld", static_cast<long long>(i));
      return {};
    } else {
      field += c;
    }
  }
  if (!field.isEmpty() || !record.isEmpty()) records << (record << field);  // no final CRLF
  return records;
}

// pdftotext reads the PDFs on Linux; the Windows build's PDF is read there by the Windows try.
#ifdef _WIN32
#define NEEDS_PDFTOTEXT() QSKIP("pdftotext reads this build's PDF on Linux (the Windows try)")
#else
#define NEEDS_PDFTOTEXT()
#endif

// The text pdftotext reads from a PDF (with -layout, columns kept in place on each line).
inline QString PdfText(const QString& pdf, QStringList options = {}) {
  QProcess p;
  p.start("pdftotext", options << "-enc"
                               << "UTF-8" << pdf << "-");
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return "pdftotext failed";
  return QString::fromUtf8(p.readAllStandardOutput());
}

// A word pdftotext -bbox found, with its box in points.
struct Word {
  QString text;
  double xMin, yMin, xMax, yMax;
};
inline QList<Word> PdfWords(const QString& pdf, int page = 1) {
  QList<Word> words;
  static const QRegularExpression word(
      R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
  auto it = word.globalMatch(PdfText(pdf, {"-bbox", "-f", QString::number(page), "-l", QString::number(page)}));
  while (it.hasNext()) {
    const auto m = it.next();
    words << Word{m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(),
                  m.captured(3).toDouble(), m.captured(4).toDouble()};
  }
  return words;
}

}  // namespace
