#include "statement.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QIODevice>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QRawFont>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "register/cp1251.h"
#include "register/errors.h"
#include "text_edge.h"

namespace ui {

namespace {

const QString kTitle = QStringLiteral("Ведомость взносов");

// Sizes in millimetres.
constexpr double kRowMm = 4.6;
constexpr double kHeaderRowMm = 8.0;  // room for a title on two lines
constexpr double kFooterMm = 7.0;
constexpr double kPaddingMm = 1.0;
// Where the table starts on page 1, below the heading, the summary and the chart.
constexpr double kFirstTableTopMm = 116.0;
// The table's columns, in proportion to the page's width.
constexpr std::array<double, 9> kColumnWeights = {10, 43, 22, 16, 16, 18, 18, 18, 20};
const std::array<QString, 9> kColumnTitles = {
    QStringLiteral("№"),          QStringLiteral("Ф.И.О."),      QStringLiteral("Откуда"),
    QStringLiteral("Дата входа"), QStringLiteral("Дата выхода"), QStringLiteral("Взнос 1"),
    QStringLiteral("Взнос 2"),    QStringLiteral("Взнос 3"),     QStringLiteral("Итого")};
constexpr int kFirstAmountColumn = 5;

QFont Face(double points, bool bold = false) {
  QFont font;
  font.setFamilies({"Liberation Sans", "Arial", "DejaVu Sans", "Noto Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(points);
  font.setBold(bold);
  return font;
}

QString Number(int64_t value) {
  return QString::number(value);
}

// A register text as one printed line: control characters (a line break a book may hold) become
// blanks.
QString PrintedText(std::string_view cp1251) {
  QString text = FromCore(cp1251);
  for (QChar& c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QChar(' ');
  }
  return text;
}

// The glyph and advance of each Windows-1251 character in a font on the device, so that the
// table's texts are measured and set without laying them out (kerning aside; a text close to its
// column's width is measured and cut by Qt itself).
struct Glyphs {
  Glyphs(const QFont& font, double dpi) : raw(QRawFont::fromFont(font)) {
    raw.setPixelSize(font.pointSizeF() * dpi / 72);
    QString all(256, QChar(' '));
    for (int byte = 0x20; byte < 256; ++byte) {
      if (byte == 0x7F) continue;
      const char c = static_cast<char>(byte);
      all[byte] = FromCore(std::string_view(&c, 1)).front();
    }
    const QList<quint32> indexes = raw.glyphIndexesForString(all);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
    for (int byte = 0; byte < 256 && byte < indexes.size(); ++byte) {
      index[byte] = indexes[byte];
      of[byte] = advances[byte].x();
      lacking[byte] = indexes[byte] == 0;  // the font has no glyph for it: Qt finds another font
    }
  }
  // Whether the font has a glyph for every character of the text.
  bool Covers(std::string_view cp1251) const {
    for (char c : cp1251) {
      if (lacking[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }
  double Width(std::string_view cp1251) const {
    double sum = 0;
    for (char c : cp1251) sum += of[static_cast<unsigned char>(c)];
    return sum;
  }
  // Sets the text with its baseline starting at `at`.
  void Draw(QPainter& p, QPointF at, std::string_view cp1251) {
    ids.resize(static_cast<qsizetype>(cp1251.size()));
    positions.resize(static_cast<qsizetype>(cp1251.size()));
    double x = 0;
    for (std::size_t i = 0; i < cp1251.size(); ++i) {
      const auto byte = static_cast<unsigned char>(cp1251[i]);
      ids[static_cast<qsizetype>(i)] = index[byte];
      positions[static_cast<qsizetype>(i)] = QPointF(x, 0);
      x += of[byte];
    }
    QGlyphRun run;
    run.setRawFont(raw);
    run.setGlyphIndexes(ids);
    run.setPositions(positions);
    p.drawGlyphRun(at, run);
  }
  QRawFont raw;
  std::array<quint32, 256> index{};
  std::array<double, 256> of{};
  std::array<bool, 256> lacking{};
  QList<quint32> ids;
  QList<QPointF> positions;
};

// The page's geometry in device units, and the fonts measured on the device.
struct Layout {
  explicit Layout(QPagedPaintDevice& device)
      : mm(device.logicalDpiY() / 25.4),
        width(device.width()),
        height(device.height()),
        title(Face(16, true)),
        text(Face(9)),
        textBold(Face(9, true)),
        cell(Face(7.5)),
        cellBold(Face(7.5, true)),
        textMetrics(text, &device),
        cellMetrics(cell, &device),
        cellBoldMetrics(cellBold, &device),
        cellGlyphs(cell, device.logicalDpiY()),
        cellBoldGlyphs(cellBold, device.logicalDpiY()) {
    const double total = [] {
      double sum = 0;
      for (double w : kColumnWeights) sum += w;
      return sum;
    }();
    double x = 0;
    for (std::size_t c = 0; c < kColumnWeights.size(); ++c) {
      left[c] = x;
      x += width * kColumnWeights[c] / total;
    }
    left[kColumnWeights.size()] = width;
    row = kRowMm * mm;
    headerRow = kHeaderRowMm * mm;
    footer = kFooterMm * mm;
    padding = kPaddingMm * mm;
    pages.firstPageRows =
        std::max(1, static_cast<int>((height - footer - headerRow - kFirstTableTopMm * mm) / row));
    pages.pageRows = std::max(1, static_cast<int>((height - footer - headerRow) / row));
  }

  double mm;
  double width, height;
  QFont title, text, textBold, cell, cellBold;
  QFontMetricsF textMetrics, cellMetrics, cellBoldMetrics;
  Glyphs cellGlyphs, cellBoldGlyphs;
  std::array<double, 10> left{};
  double row, headerRow, footer, padding;
  StatementPages pages;
};

class Painter {
 public:
  Painter(QPagedPaintDevice& device, QPainter& p, const reg::Statement& statement,
          const StatementHeading& heading)
      : device_(device), p_(p), l_(device), statement_(statement), heading_(heading) {
    thin_ = QPen(Qt::black, 0.15 * l_.mm);
    hair_ = QPen(QColor(120, 120, 120), 0.1 * l_.mm);
  }

  enum class Outcome { Whole, Stopped, Failed };
  Outcome PaintAll(const reg::ExportProgress& progress) {
    const int32_t n = statement_.Entries();
    const int pages = l_.pages.Count(n);
    int32_t next = 0;
    for (int page = 1; page <= pages; ++page) {
      if (page > 1 && !device_.newPage()) return Outcome::Failed;
      double top = 0;
      int rows = l_.pages.pageRows;
      if (page == 1) {
        PaintHeading();
        top = kFirstTableTopMm * l_.mm;
        rows = l_.pages.firstPageRows;
      }
      const int32_t end = static_cast<int32_t>(std::min<int64_t>(int64_t{next} + rows, n));
      PaintTable(top, next, end);
      next = end;
      PaintFooter(page, pages);
      if (progress && !progress(next, n)) return Outcome::Stopped;
    }
    return Outcome::Whole;
  }

 private:
  void TextAt(double x, double baseline, const QString& text) {
    p_.drawText(QPointF(x, baseline), text);
  }
  // The text as wide as `width` at most, cut with "…" where longer.
  static QString Fit(const QString& text, const QFontMetricsF& metrics, double width) {
    if (metrics.horizontalAdvance(text) <= width) return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
  }

  void PaintHeading() {
    const double mm = l_.mm;
    p_.setPen(Qt::black);
    p_.setFont(l_.title);
    TextAt(0, 7 * mm, kTitle);
    p_.setFont(l_.text);
    TextAt(0, 13 * mm, QStringLiteral("Составлена: %1").arg(heading_.made.toString("dd.MM.yyyy")));
    if (!heading_.fileName.isEmpty()) {
      TextAt(0, 18 * mm,
             Fit(QStringLiteral("Файл: %1").arg(heading_.fileName), l_.textMetrics, l_.width));
    }
    PaintSummary(24 * mm);
    PaintChart(62 * mm);
  }

  void PaintSummary(double top) {
    const double mm = l_.mm;
    const reg::StatementTotals& t = statement_.Totals();
    p_.setFont(l_.textBold);
    TextAt(0, top + 4 * mm, QStringLiteral("Итоги"));
    p_.setFont(l_.text);
    TextAt(22 * mm, top + 4 * mm, QStringLiteral("Записей: %1").arg(t.entries));

    const std::array<double, 5> x = {0, 32 * mm, 72 * mm, 112 * mm, 140 * mm};
    const double rowH = 5.2 * mm;
    double y = top + 6 * mm;
    auto line = [&](double at) {
      p_.setPen(thin_);
      p_.drawLine(QPointF(x[0], at), QPointF(x[4], at));
      p_.setPen(Qt::black);
    };
    auto right = [&](int column, double baseline, const QString& text, const QFontMetricsF& m) {
      TextAt(x[column + 1] - 2 * mm - m.horizontalAdvance(text), baseline, text);
    };
    const QFontMetricsF& m = l_.textMetrics;
    const QFontMetricsF bold(l_.textBold, &device_);
    const double base = (rowH + m.ascent() - m.descent()) / 2;
    line(y);
    p_.setFont(l_.textBold);
    right(1, y + base, QStringLiteral("Внесено"), bold);
    right(2, y + base, QStringLiteral("Долг"), bold);
    right(3, y + base, QStringLiteral("Должников"), bold);
    y += rowH;
    line(y);
    const std::array<QString, 4> names = {QStringLiteral("Взнос 1"), QStringLiteral("Взнос 2"),
                                          QStringLiteral("Взнос 3"), QStringLiteral("Все три")};
    for (int k = 0; k < 4; ++k) {
      const reg::ContributionTotals& c = k < 3 ? t.each[k] : t.all;
      const bool all = k == 3;
      if (all) line(y);
      p_.setFont(all ? l_.textBold : l_.text);
      const QFontMetricsF& fm = all ? bold : m;
      TextAt(1 * mm, y + base, names[k]);
      right(1, y + base, Number(c.paid), fm);
      right(2, y + base, Number(c.owed), fm);
      right(3, y + base, Number(c.debtors), fm);
      y += rowH;
    }
    line(y);
  }

  void PaintChart(double top) {
    const double mm = l_.mm;
    const reg::StatementTotals& t = statement_.Totals();
    const QBrush paidBrush(QColor(80, 80, 80));
    const QBrush owedBrush(Qt::black, Qt::BDiagPattern);
    p_.setFont(l_.textBold);
    TextAt(0, top + 4 * mm, QStringLiteral("Внесено и долг по взносам"));
    // The legend.
    p_.setFont(l_.text);
    auto sample = [&](double x, const QBrush& brush, const QString& label) {
      p_.setPen(thin_);
      p_.setBrush(Qt::white);
      const QRectF box(x, top + 1.2 * mm, 6 * mm, 3.2 * mm);
      p_.drawRect(box);
      p_.setBrush(brush);
      p_.drawRect(box);
      p_.setPen(Qt::black);
      TextAt(x + 8 * mm, top + 4 * mm, label);
    };
    sample(70 * mm, paidBrush, QStringLiteral("Внесено"));
    sample(100 * mm, owedBrush, QStringLiteral("Долг"));

    int64_t largest = 0;
    for (const reg::ContributionTotals& c : t.each) largest = std::max({largest, c.paid, -c.owed});
    const double labelW = 22 * mm;
    const double valueW = 26 * mm;
    const double span = std::max(10 * mm, l_.width - labelW - valueW);
    const double barH = 4.2 * mm;
    double y = top + 7 * mm;
    p_.setPen(thin_);
    p_.drawLine(QPointF(labelW, y - 1 * mm), QPointF(labelW, y + 3 * (2 * barH + 4 * mm)));
    for (int k = 0; k < 3; ++k) {
      p_.setPen(Qt::black);
      p_.setFont(l_.text);
      TextAt(0, y + barH + l_.textMetrics.ascent() / 2, QStringLiteral("Взнос %1").arg(k + 1));
      const std::array<int64_t, 2> values = {t.each[k].paid, t.each[k].owed};
      for (int b = 0; b < 2; ++b) {
        const double magnitude = std::abs(static_cast<double>(values[b]));
        const double length = largest > 0 ? span * magnitude / static_cast<double>(largest) : 0;
        const QRectF bar(labelW, y, std::max(length, 0.3 * mm), barH);
        p_.setPen(thin_);
        p_.setBrush(Qt::white);
        p_.drawRect(bar);
        p_.setBrush(b == 0 ? paidBrush : owedBrush);
        p_.drawRect(bar);
        p_.setPen(Qt::black);
        TextAt(bar.right() + 1.5 * mm, y + (barH + l_.textMetrics.ascent() * 0.75) / 2,
               Number(values[b]));
        y += barH + 0.6 * mm;
      }
      y += 3.4 * mm - 0.6 * mm;
    }
    p_.setBrush(Qt::NoBrush);
    p_.setFont(l_.cell);
    TextAt(0, top + 50 * mm,
           QStringLiteral("Суммы ниже нуля (долг) в таблице набраны жирным на сером фоне."));
  }

  void PaintFooter(int page, int pages) {
    p_.setPen(Qt::black);
    p_.setFont(l_.cell);
    const double baseline = l_.height - 1.5 * l_.mm;
    TextAt(0, baseline,
           QStringLiteral("%1 на %2").arg(kTitle, heading_.made.toString("dd.MM.yyyy")));
    const QString number = QStringLiteral("Стр. %1 из %2").arg(page).arg(pages);
    TextAt(l_.width - l_.cellMetrics.horizontalAdvance(number), baseline, number);
  }

  void PaintTable(double top, int32_t first, int32_t end) {
    const Layout& l = l_;
    const int columns = static_cast<int>(kColumnTitles.size());
    // The header row.
    const QRectF header(0, top, l.width, l.headerRow);
    p_.fillRect(header, QColor(210, 210, 210));
    p_.setPen(Qt::black);
    p_.setFont(l.cellBold);
    for (int c = 0; c < columns; ++c) {
      // A title too long for one line ("Дата выхода") takes two, set at the row's foot.
      const QRectF box(l.left[c] + l.padding, top, l.left[c + 1] - l.left[c] - 2 * l.padding,
                       l.headerRow - 0.8 * l.padding);
      const int align = c >= kFirstAmountColumn || c == 0 ? Qt::AlignRight : Qt::AlignLeft;
      p_.drawText(box, align | Qt::AlignBottom | Qt::TextWordWrap, kColumnTitles[c]);
    }
    // The rows.
    const double bodyTop = top + l.headerRow;
    const double base = (l.row + l.cellMetrics.ascent() - l.cellMetrics.descent()) / 2;
    double y = bodyTop;
    p_.setFont(l.cell);
    bool bold = false;
    char digits[24];
    auto number = [&](int64_t value) {
      return std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    for (int32_t i = first; i < end; ++i, y += l.row) {
      const reg::StatementLine line = statement_.Line(i);
      for (int c = 0; c < columns; ++c) {
        std::string_view text;
        bool negative = false;
        switch (c) {
          case 0:
            text = number(line.number);
            break;
          case 1:
            text = line.name;
            break;
          case 2:
            text = line.origin;
            break;
          case 3:
            text = line.entryDate;
            break;
          case 4:
            text = line.exitDate;
            break;
          case 8:
            if (line.HasAmounts()) text = number(line.total), negative = line.total < 0;
            break;
          default: {
            const std::optional<int32_t>& amount = line.amounts[c - kFirstAmountColumn];
            if (amount) text = number(*amount), negative = *amount < 0;
          }
        }
        if (text.empty()) continue;
        const QRectF cell(l.left[c], y, l.left[c + 1] - l.left[c], l.row);
        if (negative) p_.fillRect(cell, QColor(215, 215, 215));
        if (negative != bold) {
          bold = negative;
          p_.setFont(bold ? l.cellBold : l.cell);
        }
        const double room = cell.width() - 2 * l.padding;
        Glyphs& glyphs = bold ? l_.cellBoldGlyphs : l_.cellGlyphs;
        const double width = glyphs.Width(text);
        const bool rightAligned = c == 0 || c >= kFirstAmountColumn;
        if (width <= room * 0.97 && glyphs.Covers(text)) {
          glyphs.Draw(
              p_,
              QPointF(rightAligned ? cell.right() - l.padding - width : cell.left() + l.padding,
                      y + base),
              text);
          continue;
        }
        // Longer than its column, or in need of another font: laid out and cut by Qt.
        const QFontMetricsF& metrics = bold ? l.cellBoldMetrics : l.cellMetrics;
        const QString shown = Fit(PrintedText(text), metrics, room);
        TextAt(rightAligned ? cell.right() - l.padding - metrics.horizontalAdvance(shown)
                            : cell.left() + l.padding,
               y + base, shown);
      }
    }
    // The lines: under each row, and between the columns.
    p_.setPen(hair_);
    for (double at = bodyTop + l.row; at <= y + 0.01; at += l.row)
      p_.drawLine(QPointF(0, at), QPointF(l.width, at));
    p_.setPen(thin_);
    p_.drawRect(QRectF(0, top, l.width, y - top));
    p_.drawLine(QPointF(0, bodyTop), QPointF(l.width, bodyTop));
    for (int c = 1; c < columns; ++c) p_.drawLine(QPointF(l.left[c], top), QPointF(l.left[c], y));
  }

  QPagedPaintDevice& device_;
  QPainter& p_;
  Layout l_;
  const reg::Statement& statement_;
  const StatementHeading& heading_;
  QPen thin_, hair_;
};

// The save's new file as a device for Qt's PDF writer, written in large pieces. A failed write is
// kept and told by Finish, where the save then fails with its message.
class RecordDevice : public QIODevice {
 public:
  explicit RecordDevice(regfile::SharedFile& file) : file_(file) {
    buffer_.reserve(kBuffer);
    open(QIODevice::WriteOnly);
  }
  bool isSequential() const override { return true; }
  // Writes what is still buffered and raises for the first failed write.
  void Finish() {
    Drain();
    regfile::Check(code_);
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  qint64 writeData(const char* data, qint64 size) override {
    if (code_ != regfile::kOk) return -1;
    buffer_.append(data, static_cast<std::size_t>(size));
    if (buffer_.size() >= kBuffer) Drain();
    return code_ == regfile::kOk ? size : -1;
  }

 private:
  static constexpr std::size_t kBuffer = 256 << 10;
  void Drain() {
    if (code_ == regfile::kOk && !buffer_.empty())
      code_ = file_.WriteBytes(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  regfile::SharedFile& file_;
  std::string buffer_;
  int code_ = regfile::kOk;
};

}  // namespace

int StatementPages::Count(int64_t entries) const {
  if (entries <= firstPageRows) return 1;
  const int64_t rest = entries - firstPageRows;
  return static_cast<int>(1 + (rest + pageRows - 1) / pageRows);
}

int StatementPageCount(QPagedPaintDevice& device, int64_t entries) {
  return Layout(device).pages.Count(entries);
}

bool PaintStatement(QPagedPaintDevice& device, const reg::Statement& statement,
                    const StatementHeading& heading, const reg::ExportProgress& progress) {
  QPainter painter;
  if (!painter.begin(&device)) return false;
  Painter pages(device, painter, statement, heading);
  const Painter::Outcome outcome = pages.PaintAll(progress);
  if (outcome == Painter::Outcome::Stopped) {
    if (auto* printer = dynamic_cast<QPrinter*>(&device)) printer->abort();  // nothing printed
  }
  return painter.end() && outcome == Painter::Outcome::Whole;
}

void SaveStatementPdf(const reg::Statement& statement, const StatementHeading& heading,
                      const std::string& path, const reg::ExportProgress& progress,
                      regfile::FileSystem& files) {
  regfile::SaveReplacing(path, files, [&](regfile::SharedFile& file) {
    RecordDevice device(file);
    bool made = false;
    bool stopped = false;
    {
      QPdfWriter writer(&device);
      writer.setTitle(kTitle);
      writer.setCreator(QStringLiteral("Реестр взносов"));
      writer.setPageSize(QPageSize(QPageSize::A4));
      writer.setPageMargins(QMarginsF(12, 12, 12, 10), QPageLayout::Millimeter);
      writer.setResolution(1200);  // as a printer's high resolution: the same layout
      QPainter painter;
      made = painter.begin(&writer);
      if (made) {
        Painter pages(writer, painter, statement, heading);
        const Painter::Outcome outcome = pages.PaintAll(progress);
        stopped = outcome == Painter::Outcome::Stopped;
        made = painter.end() && outcome != Painter::Outcome::Failed;
      }
    }
    if (stopped) throw reg::ExportCancelled();
    device.Finish();
    if (!made) throw reg::Exception(reg::cp1251::FromUtf8("Не удалось составить документ PDF"));
  });
}

}  // namespace ui
