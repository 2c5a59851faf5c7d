/*
 * Lays the contributions statement out on paper and paints its pages. The constructor measures the
 * fonts, columns and heading; LayOut then walks the lines and packs them, with the group headings,
 * group sums and totals, into one list of items cut into pages, each with the sums carried into
 * it; Paint draws one page from that list. LayOut must run before there are pages to paint.
 * Placing and painting ask the same function for a line's height, and the heading is measured by
 * the code that paints it, so the two passes have to stay in step.
 */
#include "statement_pages.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <array>
#include <vector>

#include "register/cp1251.h"
#include "text_edge.h"

namespace ui {

using namespace paper;

namespace {

const QString kTitle = QStringLiteral("Ведомость взносов");

// Sizes in millimetres.
constexpr double kRowMm = 4.6;        // a table row of one line
// Added to kRowMm for each line after the first, so a row with a cell of three lines is 4.6 + 2 *
// 3.0 = 10.6 mm high.
constexpr double kLineStepMm = 3.0;   // from one line of a cell to the next
constexpr double kHeaderRowMm = 8.0;  // room for a title on two lines
constexpr double kFooterMm = 7.0;
constexpr double kPaddingMm = 0.8;
// What a column of numbers or dates holds beyond its widest text, so that a text measured again
// in another order of additions still fits.
constexpr double kFixedSlackMm = 0.05;
// The narrowest the name and the place become before the table is set smaller.
constexpr double kNameLeastMm = 26, kOriginLeastMm = 16;
// A table text takes at most this many lines; only a longer one (none a register holds in
// practice) ends in "…".
constexpr int kTextLines = 6;

// The sums a page carries: the three contributions, their total, the debt, and the debts of each
// contribution.
using Sums = std::array<int64_t, 8>;
// A sign of -1 takes a line back out, which LayOut needs when it moves lines to another page. A
// missing amount counts as 0. An amount below zero also goes, as a positive debt, to sums[5 + k]:
// amounts 100, -30 and none add 100 to sums[0], -30 to sums[1] and 30 to sums[6].
void AddLine(Sums& sums, const reg::StatementLine& line, int sign = 1) {
  for (std::size_t k = 0; k < 3; ++k) {
    const int64_t amount = line.amounts[k].value_or(0);
    sums[k] += sign * amount;
    if (amount < 0) sums[5 + k] -= sign * amount;
  }
  sums[3] += sign * line.total;
  sums[4] += sign * line.debt;
}

// An item of the table: a member's line, a group's heading or sums, the totals.
enum class Kind : uint32_t { Line = 0, GroupHead = 1, GroupSum = 2, Totals = 3 };
// An item packs its kind in the top 2 bits and an index in the low 30, which keeps the list at 4
// bytes an item. The index must be from 0 to 1073741823; a negative one would overwrite the kind.
// GroupSum with index 5 is 2 * 2^30 + 5 = 2147483653.
constexpr uint32_t kIndexBits = 30;
uint32_t Item(Kind kind, int32_t index) {
  return static_cast<uint32_t>(kind) << kIndexBits | static_cast<uint32_t>(index);
}
Kind KindOf(uint32_t item) {
  return static_cast<Kind>(item >> kIndexBits);
}
int32_t IndexOf(uint32_t item) {
  return static_cast<int32_t>(item & ((1u << kIndexBits) - 1));
}

// The table's columns.
enum Column { kNumber, kName, kOrigin, kEntry, kExit, kFirstAmount, kTotal = 8, kDebt, kColumns };
// In the order of Column, which indexes it. Contributions 2 and 3 have no names of their own
// there: they are kFirstAmount + 1 and + 2, that is 6 and 7, which is why kTotal is set to 8.
const std::array<QString, kColumns> kColumnTitles = {
    QStringLiteral("№"),          QStringLiteral("Ф.И.О."),      QStringLiteral("Откуда"),
    QStringLiteral("Дата входа"), QStringLiteral("Дата выхода"), QStringLiteral("Взнос 1"),
    QStringLiteral("Взнос 2"),    QStringLiteral("Взнос 3"),     QStringLiteral("Итого"),
    QStringLiteral("Долг")};
// Names and places break within a word where they must; numbers and dates never.
Breaks BreaksIn(int column) {
  return column == kName || column == kOrigin ? Breaks::InWords : Breaks::NotInWords;
}

// A label of a prefix, a name and a suffix within `room`: the name is cut, never the suffix.
QString FitLabel(const QFontMetricsF& m, const QString& prefix, const QString& name,
                 const QString& suffix, double room) {
  // What the prefix and the suffix leave for the name; where they alone overfill the room this is
  // below zero and is taken as 0 for the elision.
  const double left = room - m.horizontalAdvance(prefix) - m.horizontalAdvance(suffix);
  return prefix + m.elidedText(name, Qt::ElideRight, std::max(0.0, left)) + suffix;
}

QString Place(std::string_view origin) {
  return origin.empty() ? QStringLiteral("не указано") : FromCore(origin.substr(0, 400));
}

QString Signed(int64_t amount) {
  return amount > 0 ? "+" + Count(amount) : Count(amount);
}

}  // namespace

QPageLayout DefaultStatementLayout() {
  // The margins are left, top, right and bottom, so of A4's 210 by 297 mm the pages have 186 by
  // 275 mm to paint on.
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 10),
                     QPageLayout::Millimeter);
}

QString PaperAmount(int64_t value) {
  return Count(value);
}

// The layout's working state. It keeps a reference to the statement, which must outlive it, and
// the fonts, measures and column widths worked out once in the constructor; LayOut fills `items`
// and `pages`, and Paint reads them. The fonts are declared ahead of the metrics and glyphs
// because members are initialised in the order of declaration and those are made from the fonts.
struct StatementPages::Impl {
  Impl(const reg::Statement& s, StatementHeading h, const QPageLayout& pageLayout)
      : statement(s),
        heading(std::move(h)),
        layout(pageLayout),
        area(pageLayout.paintRectPixels(static_cast<int>(kDotsPerInch)).size()),
        organisation(Face(11, true)),
        title(Face(16, true)),
        text(Face(9)),
        textBold(Face(9, true)),
        small(Face(8)),
        cell(Face(7)),
        cellBold(Face(7, true)),
        cellItalic(Face(7, false, true)),
        textMetrics(text),
        smallMetrics(small),
        cellMetrics(cell),
        cellGlyphs(cell),
        boldGlyphs(cellBold) {
    row1 = kRowMm * kMm;
    headerRow = kHeaderRowMm * kMm;
    padding = kPaddingMm * kMm;
    step = kLineStepMm * kMm;
    bottom = area.height() - kFooterMm * kMm;
    // From a row's top to the baseline that centres one line in it: with a row of 4.6, an ascent
    // of 2.4 and a descent of 0.6 it is 3.2.
    baseline = (row1 + cellMetrics.ascent() - cellMetrics.descent()) / 2;
    // Columns: the number holds any 32-bit number, the dates ten characters, each contribution
    // nine digits with their groups and sign, the sum and the debt ten; a larger amount is set
    // narrower, never cut. The name and the origin share the rest, down to their least widths.
    auto room = [&](int64_t value) {
      std::array<uint8_t, 32> symbols{};
      const int n = AmountSymbols(value, symbols);
      // The wider of the two faces, since a debt or a negative amount is set in bold in the same
      // column.
      return std::max(cellGlyphs.Width(symbols.data(), n), boldGlyphs.Width(symbols.data(), n)) +
             2 * padding;
    };
    const double slack = kFixedSlackMm * kMm;
    width[kNumber] = cellGlyphs.Width("-2147483648") + 2 * padding + slack;
    width[kEntry] = width[kExit] = cellGlyphs.Width("00.00.0000") + 2 * padding + slack;
    for (int c = kFirstAmount; c < kTotal; ++c) width[static_cast<std::size_t>(c)] = room(-999999999);
    width[kTotal] = room(-9999999999);
    width[kDebt] = room(9999999999);
    double fixed = 0;
    // The name and the origin are still 0 here, so this sums the other eight columns.
    for (double w : width) fixed += w;
    const double rest = area.width() - fixed;
    // The rest is split 60 to 40. With 56 mm left the name gets 33.6 and the origin 22.4; with 40
    // mm both are held at their least, 26 and 16, and the table is 2 mm wider than the area.
    width[kName] = std::max(rest * 0.6, kNameLeastMm * kMm);
    width[kOrigin] = std::max(rest - width[kName], kOriginLeastMm * kMm);
    double x = 0;
    for (int c = 0; c < kColumns; ++c) {
      left[static_cast<std::size_t>(c)] = x;
      x += width[static_cast<std::size_t>(c)];
    }
    left[kColumns] = x;
    // Paint applies it across the page and not down it, so the row heights LayOut counts with hold
    // for a narrowed table too. A table of 188 mm on 186 mm gives about 0.989.
    scale = x > area.width() ? area.width() / x : 1.0;  // a page too narrow: the table is set smaller
    organisationLines = OrganisationLines(s.Settings().organisation, organisation, area.width());
    // The notes and the organisation's lines must be ready before Heading(nullptr) measures page
    // 1: they are part of its height.
    MakeNotes();
    firstTableTop = Heading(nullptr) + 4 * kMm;
  }

  double Room(int column) const { return width[static_cast<std::size_t>(column)] - 2 * padding; }
  double X0(int column) const { return left[static_cast<std::size_t>(column)] + padding; }
  Wrapped WrapIn(int column, std::string_view words) const {
    return Wrap(cellGlyphs, words, Room(column), kTextLines, BreaksIn(column));
  }
  // A member's row: one line's height, and a line more for each further line its longest text
  // takes.
  double LineHeight(const reg::StatementLine& line) const {
    // The order is that of the first five of Column, as the index serves for both here and in
    // PaintLine's array of the same texts.
    const std::array<std::string_view, 5> texts = {line.number, line.name, line.origin,
                                                   line.entryDate, line.exitDate};
    int lines = 1;
    for (int c = 0; c < 5; ++c) {
      const std::string_view words = texts[static_cast<std::size_t>(c)];
      // Fits is asked first so that lines are counted only for a text longer than one. WrapLines
      // gets the same room, limit and breaks as WrapIn does for painting, or the row would not
      // have the height its text takes.
      if (!Fits(cellGlyphs, words, Room(c)))
        lines = std::max(lines, WrapLines(cellGlyphs, words, Room(c), kTextLines, BreaksIn(c)));
    }
    return row1 + (lines - 1) * step;
  }
  // The totals: a row, and for debtors alone a second with their debts.
  double TotalsHeight() const { return statement.Settings().debtorsOnly ? 2 * row1 : row1; }
  double ItemHeight(uint32_t item) const {
    if (KindOf(item) == Kind::Line) return LineHeight(statement.Line(IndexOf(item)));
    if (KindOf(item) == Kind::Totals) return TotalsHeight();
    return row1;
  }

  void MakeNotes();
  double Heading(QPainter* p) const;
  // The rows of the period's figures: the kinds' reversals where there are any.
  struct FigureRow {
    QString label;
    // A pointer to the field, so one row describes all four columns: Figures reads it from each
    // element of the statement's figures.
    int64_t reg::PeriodFigures::*value;
    bool bold;
  };
  std::vector<FigureRow> FigureRows() const;
  double Figures(QPainter* p, double top) const;
  void Footer(QPainter& p, int page) const;
  void TableHeader(QPainter& p, double top) const;
  void PaintLine(QPainter& p, double y, const reg::StatementLine& line) const;
  void PaintSums(QPainter& p, double y, const QString& label, const Sums& sums, QColor fill,
                 bool bold, std::size_t from = 0) const;
  void PaintGroupHead(QPainter& p, double y, int32_t line, bool continued) const;
  Sums GroupSums(int32_t first, int32_t& members) const;

  const reg::Statement& statement;
  StatementHeading heading;
  QPageLayout layout;
  QSizeF area;
  QFont organisation, title, text, textBold, small, cell, cellBold, cellItalic;
  QFontMetricsF textMetrics, smallMetrics, cellMetrics;
  Glyphs cellGlyphs, boldGlyphs;
  std::array<double, kColumns> width{};
  // One entry more than the columns: left[kColumns] is the table's right edge, before `scale`.
  std::array<double, kColumns + 1> left{};
  double scale = 1;
  double row1 = 0, headerRow = 0, padding = 0, step = 0, bottom = 0, baseline = 0;
  double firstTableTop = 0;
  QStringList organisationLines;
  QStringList notes;

  // All pages' items in one run. A page ends where the next one's `first` begins, and the last
  // page ends with the list.
  std::vector<uint32_t> items;
  struct Page {
    std::size_t first;  // its first item
    Sums carried;       // the sums of the lines before it
    int32_t continues;  // the first line of the group it goes on with, or -1
  };
  std::vector<Page> pages;
  // Set when the pages outnumber LayOut's limit; the items may then stop short of the totals.
  bool pastLimit = false;
};

void StatementPages::Impl::MakeNotes() {
  const reg::Statement& s = statement;
  const reg::Journal& journal = s.State().journal;
  // With no HoldsFrom the comparison is true, so the journal's start is told; where both are the
  // same day the next note gives that day instead.
  if (const auto start = s.JournalStart(); start && start != s.HoldsFrom()) {
    notes
        << QStringLiteral("Журнал начат %1: раньше этого дня операций в нём нет.").arg(Day(*start));
  }
  if (const auto holds = s.HoldsFrom()) {
    // Changes found within the period or before it leave the figures complete from that day; found
    // after its end, they may belong to the period itself, and the note says so.
    if (*holds <= s.To()) {
      notes << QStringLiteral(
                   "Денежные показатели полны с %1: изменения, сделанные раньше вне программы "
                   "или до начала журнала, вошли в строку «Остаток/изменения вне программы» на "
                   "тот день, когда программа их нашла.")
                   .arg(Day(*holds));
    } else {
      notes << QStringLiteral(
                   "Денежные показатели периода могут быть неполны: изменения вне программы, "
                   "найденные %1, могли быть сделаны и в этом периоде.")
                   .arg(Day(*holds));
    }
  }
  // Each reversal of the period: when, and what it reverses.
  if (s.ReversalCount() > 0) {
    // The statement may list fewer reversals than it counts, and the remainder is told as a
    // number: 20 listed of 25 end in «и ещё 5». The notes below on outside changes, mismatches and
    // members without a row do the same.
    QStringList each;
    for (const reg::ReversalNote& r : s.Reversals()) {
      QString words = QStringLiteral("%1 операция № %2")
                          .arg(Day(r.date), Count(reg::Statement::OrderNumber(r.op)));
      if (r.reverses != reg::Journal::kNone) {
        words += QStringLiteral(" сторнирует № %1 «%2» от %3")
                     .arg(Count(reg::Statement::OrderNumber(r.reverses)),
                          FromCore(reg::KindName(r.reversedKind)), Day(r.reversedDate));
      } else {
        words += QStringLiteral(" сторнирует операцию, которой нет в журнале");
      }
      each << words + QStringLiteral(" (%1)").arg(Signed(r.amount));
    }
    QString note =
        QStringLiteral("Сторно в периоде (%1): %2").arg(Count(s.ReversalCount()), each.join("; "));
    if (s.ReversalCount() > static_cast<int64_t>(each.size()))
      note += QStringLiteral(" и ещё %1 — все они в журнале за период")
                  .arg(Count(s.ReversalCount() - each.size()));
    notes << note + QStringLiteral(
                        ". Сторно вошли в строки «Сторно …» по виду операции, которую "
                        "сторнируют, на свою дату.");
  }
  // The changes found outside the program: an "Остаток" at an open, and others.
  if (s.OutsideCount() > 0) {
    QStringList each;
    for (const reg::OutsideNote& o : s.OutsideChanges()) {
      each << QStringLiteral("%1 операция № %2 «%3»: %4 в %5 кл.")
                  .arg(Day(o.date), Count(reg::Statement::OrderNumber(o.op)),
                       FromCore(reg::KindName(journal.At(o.op).kind)), Signed(o.amount),
                       Count(o.cells));
    }
    QString note = QStringLiteral("Изменения вне программы в периоде (%1): %2")
                       .arg(Count(s.OutsideCount()), each.join("; "));
    if (s.OutsideCount() > static_cast<int64_t>(each.size()))
      note += QStringLiteral(" и ещё %1").arg(Count(s.OutsideCount() - each.size()));
    notes << note + QStringLiteral(".");
  }
  if (s.MismatchCount() > 0) {
    QStringList cells;
    // A missing amount is told apart from 0, which is printed as a figure.
    auto value = [](const std::optional<int64_t>& v) {
      return v ? PaperAmount(*v) : QStringLiteral("пусто");
    };
    for (const reg::CellMismatch& m : s.Mismatches()) {
      cells << QStringLiteral("№ %1, взнос %2: в таблице %3, по журналу %4")
                   .arg(FromCore(s.NumberOf(m.row).substr(0, 40)))
                   .arg(m.contribution)
                   .arg(value(m.table), value(m.journal));
    }
    QString note =
        QStringLiteral("Суммы по всему журналу расходятся с таблицей взносов в %1 кл.: %2")
            .arg(Count(s.MismatchCount()))
            .arg(cells.join("; "));
    if (s.MismatchCount() > static_cast<int64_t>(cells.size()))
      note += QStringLiteral(" и ещё %1").arg(Count(s.MismatchCount() - cells.size()));
    notes << note + QStringLiteral(". В ведомости — суммы по журналу.");
  }
  if (s.WithoutRowCount() > 0) {
    QStringList numbers;
    for (std::string_view n : s.WithoutRow()) numbers << FromCore(n.substr(0, 40));
    QString note = QStringLiteral("Без строки взносов: %1 (№ %2")
                       .arg(Count(s.WithoutRowCount()))
                       .arg(numbers.join(", "));
    if (s.WithoutRowCount() > static_cast<int64_t>(numbers.size()))
      note += QStringLiteral(" и ещё %1").arg(Count(s.WithoutRowCount() - numbers.size()));
    notes << note + QStringLiteral("): они в ведомости без сумм и в итоги не входят.");
  }
  if (s.RegisteredLater() > 0) {
    notes << QStringLiteral("Зарегистрированы после %1 и в ведомость не вошли: %2.")
                 .arg(Day(s.To()), Count(s.RegisteredLater()));
  }
  if (s.LeftSettled() > 0) {
    notes << QStringLiteral("Выбыли до %1 без долга и переплаты и в ведомость не вошли: %2.")
                 .arg(Day(s.From()), Count(s.LeftSettled()));
  }
  if (const reg::LaterNote& later = s.Later(); later.count > 0) {
    notes << QStringLiteral(
                 "После %1 в журнале ещё операций: %2 (%3 — %4, на %5): в ведомость "
                 "они не вошли.")
                 .arg(Day(s.To()), Count(later.count), Day(later.first), Day(later.last),
                      Signed(later.amount));
  }
  notes << QStringLiteral(
      "В таблице — остатки по каждому взносу на конец периода; «Долг» — сумма долгов члена по "
      "взносам, положительным числом (у члена без долга графа пуста); суммы ниже нуля набраны "
      "жирным на сером. Пустая клетка — суммы нет, 0 — ноль.");
}

// The heading of page 1: what, whose, for when; the period's figures; the notes. Returns its
// height; paints it when given a painter.
double StatementPages::Impl::Heading(QPainter* p) const {
  // Measuring and painting go through the same steps, so `y` must move on alike with and without a
  // painter: firstTableTop comes from the measuring call, and Paint puts the table there whatever
  // the painting call returns.
  const reg::Statement& s = statement;
  const reg::StatementSettings& settings = s.Settings();
  double y = 0;
  auto line = [&](const QFont& font, double height, const QString& words) {
    if (p) {
      p->setFont(font);
      const QFontMetricsF m(font);
      // A line too long for the page is cut with an ellipsis and never wrapped, as the height
      // added below is fixed.
      p->drawText(QPointF(0, y + m.ascent()), m.elidedText(words, Qt::ElideRight, area.width()));
    }
    y += height;
  };
  for (const QString& name : organisationLines) line(organisation, 6 * kMm, name);
  if (!organisationLines.isEmpty()) y += 0.5 * kMm;
  line(title, 8 * kMm, kTitle);
  line(text, 5 * kMm, QString::fromStdString(reg::PeriodWords(s.Period())));
  line(textBold, 5 * kMm, QStringLiteral("по состоянию на %1").arg(Day(s.To())));
  QString made = QStringLiteral("Составлена %1").arg(heading.made.toString("dd.MM.yyyy"));
  if (!heading.fileName.isEmpty()) made += QStringLiteral("; файл: %1").arg(heading.fileName);
  line(small, 4.5 * kMm, made);
  QStringList choice;
  if (settings.order == reg::StatementSettings::Order::Name) choice << "по Ф.И.О.";
  if (settings.order == reg::StatementSettings::Order::Debt) choice << "по долгу";
  if (settings.debtorsOnly) choice << "только должники";
  if (settings.groupByOrigin) choice << "по группам «Откуда» с итогами";
  QString members = QStringLiteral("Членов в реестре: %1; строк в ведомости: %2")
                        .arg(Count(s.RegisterEntries()), Count(s.Lines()));
  if (!choice.isEmpty()) members += QStringLiteral(" (%1)").arg(choice.join(", "));
  line(small, 5.5 * kMm, members);
  y = Figures(p, y);
  y += 2 * kMm;
  for (const QString& note : notes) {
    const QRectF box(0, y, area.width(), 1e6);
    // The box is far taller than a page, so the text wraps by width alone and the height it took
    // comes back in `used`.
    const QRectF used = smallMetrics.boundingRect(box, Qt::TextWordWrap, note);
    if (p) {
      p->setFont(small);
      p->drawText(QRectF(0, y, area.width(), used.height()), Qt::TextWordWrap, note);
    }
    y += used.height() + 1 * kMm;
  }
  return y;
}

std::vector<StatementPages::Impl::FigureRow> StatementPages::Impl::FigureRows() const {
  const auto& f = statement.Figures();
  // True where one of the four columns is not zero. The rows of reversed charges and resets depend
  // on it; reversed receipts keep their row at zero too. The statement alone decides, so measuring
  // and painting get the same number of rows.
  auto any = [&](int64_t reg::PeriodFigures::*value) {
    return std::any_of(f.begin(), f.end(),
                       [&](const reg::PeriodFigures& x) { return x.*value != 0; });
  };
  std::vector<FigureRow> rows = {
      {QStringLiteral("Сальдо на начало"), &reg::PeriodFigures::opening, true},
      {QStringLiteral("Начислено"), &reg::PeriodFigures::charged, false}};
  if (any(&reg::PeriodFigures::chargesReversed))
    rows.push_back(
        {QStringLiteral("Сторно начислений"), &reg::PeriodFigures::chargesReversed, false});
  rows.push_back({QStringLiteral("Получено"), &reg::PeriodFigures::received, false});
  rows.push_back(
      {QStringLiteral("Сторно полученного"), &reg::PeriodFigures::receiptsReversed, false});
  rows.push_back({QStringLiteral("Обнулено"), &reg::PeriodFigures::reset, false});
  if (any(&reg::PeriodFigures::resetsReversed))
    rows.push_back(
        {QStringLiteral("Сторно обнулений"), &reg::PeriodFigures::resetsReversed, false});
  rows.push_back(
      {QStringLiteral("Остаток/изменения вне программы"), &reg::PeriodFigures::outside, false});
  rows.push_back({QStringLiteral("Сальдо на конец"), &reg::PeriodFigures::closing, true});
  rows.push_back({QStringLiteral("Задолженность"), &reg::PeriodFigures::debt, false});
  rows.push_back({QStringLiteral("Переплата"), &reg::PeriodFigures::overpaid, false});
  rows.push_back({QStringLiteral("Членов с долгом"), &reg::PeriodFigures::debtors, false});
  return rows;
}

// The period's figures: a line each, a column for each contribution and for all three.
double StatementPages::Impl::Figures(QPainter* p, double top) const {
  const auto& f = statement.Figures();
  const double rowH = 4.8 * kMm;
  const std::vector<FigureRow> rows = FigureRows();
  // The labels whole; the four columns of figures share the rest, up to 28 mm each (a figure
  // wider than its column is set narrower).
  const QFontMetricsF bold(textBold);
  double labels = 0;
  for (const FigureRow& row : rows) labels = std::max(labels, bold.horizontalAdvance(row.label));
  // With 186 mm of area and labels of 52 mm, max(52 + 3, 186 - 112) is 74 and is held to 72; the
  // figures then get min(28, 114 / 4) = 28 mm each. With 120 mm of area the labels take 55 and the
  // figures 65 / 4 = 16.25 each.
  const double labelW = std::min(std::max(labels + 3 * kMm, area.width() - 4 * 28 * kMm), 72 * kMm);
  const double valueW = std::min(28 * kMm, std::max(area.width() - labelW, 40 * kMm) / 4);
  const double right = labelW + 4 * valueW;
  const double height = rowH * static_cast<double>(rows.size() + 1);
  // Nothing before this touches the painter, which is null when the heading is measured.
  if (!p) return top + height;
  const QPen thin(Qt::black, 0.15 * kMm);
  const double base = (rowH + textMetrics.ascent() - textMetrics.descent()) / 2;
  auto rightText = [&](int column, double y, const QString& words, const QFontMetricsF& m) {
    const double end = labelW + (column + 1) * valueW - 2 * kMm;
    const double w = m.horizontalAdvance(words);
    const double room = valueW - 3 * kMm;
    if (w <= room) {
      p->drawText(QPointF(end - w, y + base), words);
      return;
    }
    p->save();  // a very large figure is set narrower, never cut
    // The text is drawn from the moved origin, so scaling shrinks it towards its left edge and its
    // right edge still falls on `end`: 30 mm in a room of 25 is scaled by 0.83.
    p->translate(end - room, y + base);
    p->scale(room / w, 1);
    p->drawText(QPointF(0, 0), words);
    p->restore();
  };
  double y = top;
  p->fillRect(QRectF(0, y, right, rowH), QColor(220, 220, 220));
  p->setFont(textBold);
  p->setPen(Qt::black);
  const std::array<QString, 4> heads = {QStringLiteral("Взнос 1"), QStringLiteral("Взнос 2"),
                                        QStringLiteral("Взнос 3"), QStringLiteral("Все три")};
  for (int c = 0; c < 4; ++c) rightText(c, y, heads[static_cast<std::size_t>(c)], bold);
  y += rowH;
  for (const FigureRow& row : rows) {
    if (row.value == &reg::PeriodFigures::debt || row.value == &reg::PeriodFigures::closing) {
      p->setPen(thin);
      p->drawLine(QPointF(0, y), QPointF(right, y));
    }
    p->setPen(Qt::black);
    p->setFont(row.bold ? textBold : text);
    const QFontMetricsF& m = row.bold ? bold : textMetrics;
    p->drawText(QPointF(1 * kMm, y + base), m.elidedText(row.label, Qt::ElideRight, labelW - 2 * kMm));
    for (int c = 0; c < 4; ++c) {
      const int64_t value = f[static_cast<std::size_t>(c)].*(row.value);
      p->setFont(c == 3 || row.bold ? textBold : text);
      rightText(c, y, PaperAmount(value), c == 3 || row.bold ? bold : textMetrics);
    }
    y += rowH;
  }
  p->setPen(thin);
  p->setBrush(Qt::NoBrush);
  p->drawRect(QRectF(0, top, right, y - top));
  p->drawLine(QPointF(labelW + 3 * valueW, top), QPointF(labelW + 3 * valueW, y));
  return y;
}

void StatementPages::Impl::Footer(QPainter& p, int page) const {
  p.setPen(Qt::black);
  p.setFont(cell);
  const double y = area.height() - 1.5 * kMm;
  QString left = QStringLiteral("%1 по состоянию на %2").arg(kTitle, Day(statement.To()));
  if (!organisationLines.isEmpty()) left = organisationLines.front() + QStringLiteral(" · ") + left;
  // The total needs the finished layout, so a footer can't be painted while pages are still being
  // added.
  const QString number = QStringLiteral("Стр. %1 из %2").arg(page + 1).arg(pages.size());
  const double numberW = cellMetrics.horizontalAdvance(number);
  p.drawText(QPointF(0, y), cellMetrics.elidedText(left, Qt::ElideRight, area.width() - numberW - 5 * kMm));
  p.drawText(QPointF(area.width() - numberW, y), number);
}

void StatementPages::Impl::TableHeader(QPainter& p, double top) const {
  p.fillRect(QRectF(0, top, left[kColumns], headerRow), QColor(210, 210, 210));
  p.setPen(Qt::black);
  p.setFont(cellBold);
  for (int c = 0; c < kColumns; ++c) {
    // A title too long for one line ("Дата выхода") takes two, set at the row's foot.
    const QRectF box(X0(c), top, Room(c), headerRow - 0.8 * padding);
    const int align = c >= kFirstAmount || c == kNumber ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(box, align | Qt::AlignBottom | Qt::TextWordWrap, kColumnTitles[static_cast<std::size_t>(c)]);
  }
  const QPen thin(Qt::black, 0.15 * kMm);
  p.setPen(thin);
  p.drawRect(QRectF(0, top, left[kColumns], headerRow));
  for (int c = 1; c < kColumns; ++c)
    p.drawLine(QPointF(left[static_cast<std::size_t>(c)], top), QPointF(left[static_cast<std::size_t>(c)], top + headerRow));
}

void StatementPages::Impl::PaintLine(QPainter& p, double y, const reg::StatementLine& line) const {
  const double h = LineHeight(line);
  const QColor grey(215, 215, 215);
  auto cellRect = [&](int c) {
    return QRectF(left[static_cast<std::size_t>(c)], y, width[static_cast<std::size_t>(c)], h);
  };
  p.setPen(Qt::black);
  const bool numeric = reg::ValueIn(line.number).has_value();
  const std::array<std::string_view, 5> texts = {line.number, line.name, line.origin,
                                                 line.entryDate, line.exitDate};
  for (int c = 0; c < 5; ++c) {
    const std::string_view words = texts[static_cast<std::size_t>(c)];
    if (words.empty()) continue;
    PaintWrapped(p, cellGlyphs, cell, X0(c), Room(c), y, baseline, step, words, WrapIn(c, words),
                 c == kNumber && numeric);
  }
  if (!line.hasRow) {
    p.setFont(cellItalic);
    p.setPen(QColor(80, 80, 80));
    p.drawText(QPointF(X0(kFirstAmount), y + baseline),
               cellMetrics.elidedText(QStringLiteral("нет строки взносов"), Qt::ElideRight,
                                      left[kTotal] - left[kFirstAmount] - 2 * padding));
    p.setPen(Qt::black);
  }
  auto amount = [&](int column, int64_t value, bool bold) {
    PaintAmount(p, bold ? boldGlyphs : cellGlyphs, X0(column), Room(column), y + baseline, value);
  };
  for (int k = 0; k < 3; ++k) {
    const auto& a = line.amounts[static_cast<std::size_t>(k)];
    // A missing amount leaves the cell blank, while 0 is printed.
    if (!a) continue;
    // The fill goes first, or it would cover the figure; it is as high as the whole row, though
    // the figure stands on the first line.
    if (*a < 0) p.fillRect(cellRect(kFirstAmount + k), grey);
    amount(kFirstAmount + k, *a, *a < 0);
  }
  if (line.HasAmounts()) {
    if (line.total < 0) p.fillRect(cellRect(kTotal), grey);
    amount(kTotal, line.total, line.total < 0);
    if (line.debt > 0) {
      p.fillRect(cellRect(kDebt), grey);
      amount(kDebt, line.debt, true);
    }
  }
}

// A row of sums: the label over the texts' columns, then the three contributions, the total and
// the debt from sums[from] on.
void StatementPages::Impl::PaintSums(QPainter& p, double y, const QString& label, const Sums& sums,
                                     QColor fill, bool bold, std::size_t from) const {
  // Five amounts are read, sums[from] to sums[from + 4], so `from` can be 3 at most in the eight.
  // The label is drawn as given, without a cut.
  p.fillRect(QRectF(0, y, left[kColumns], row1), fill);
  p.setPen(Qt::black);
  p.setFont(bold ? cellBold : cellItalic);
  p.drawText(QPointF(padding, y + baseline), label);
  const Glyphs& g = bold ? boldGlyphs : cellGlyphs;
  for (int c = kFirstAmount; c < kColumns; ++c) {
    PaintAmount(p, g, X0(c), Room(c), y + baseline,
                sums[from + static_cast<std::size_t>(c - kFirstAmount)]);
  }
}

// `line` is the group's first line, from which the place is read. A heading repeated on a later
// page is in italics, and its suffix stays whole while the place is cut.
void StatementPages::Impl::PaintGroupHead(QPainter& p, double y, int32_t line,
                                          bool continued) const {
  p.fillRect(QRectF(0, y, left[kColumns], row1), QColor(228, 228, 228));
  p.setPen(Qt::black);
  p.setFont(continued ? cellItalic : cellBold);
  const QFontMetricsF m(continued ? cellItalic : cellBold);
  const QString place = Place(statement.Line(line).origin);
  p.drawText(QPointF(padding, y + baseline),
             FitLabel(m, QStringLiteral("Откуда: "), place,
                      continued ? QStringLiteral(" (продолжение)") : QString(),
                      left[kColumns] - 2 * padding));
}

Sums StatementPages::Impl::GroupSums(int32_t first, int32_t& members) const {
  // `first` must be the first line of its group, and the lines of a group must stand together,
  // since the count stops at the first line of another. Read from the statement and not from the
  // page, the sums cover a group spread over several pages.
  Sums sums{};
  int32_t i = first;
  for (; i < statement.Lines() && statement.SameGroup(first, i); ++i)
    AddLine(sums, statement.Line(i));
  members = i - first;
  return sums;
}

StatementPages::StatementPages(const reg::Statement& statement, StatementHeading heading,
                               const QPageLayout& layout)
    : impl_(std::make_unique<Impl>(statement, std::move(heading), layout)) {}

StatementPages::~StatementPages() = default;

int StatementPages::PageCount() const {
  return static_cast<int>(impl_->pages.size());
}
bool StatementPages::PastLimit() const {
  return impl_->pastLimit;
}
const QPageLayout& StatementPages::Layout() const {
  return impl_->layout;
}
const reg::Statement& StatementPages::Statement() const {
  return impl_->statement;
}
QSizeF StatementPages::AreaDots() const {
  return impl_->area;
}
std::unique_ptr<PaperDocument> StatementPages::OnPaper(const QPageLayout& layout) const {
  // A document of its own on the same statement, without pages until its LayOut is called.
  return std::make_unique<StatementPages>(impl_->statement, impl_->heading, layout);
}
QString StatementPages::Title() const {
  return kTitle;
}

// Places the lines one by one, opening a page when the next item does not fit, then makes room for
// the totals and signatures. Returns false when `progress` stopped it, with no pages left. Returns
// true otherwise, also past `pageLimit`, where PastLimit() tells the difference; a negative limit
// is none.
bool StatementPages::LayOut(const reg::ExportProgress& progress, int pageLimit) {
  Impl& m = *impl_;
  const reg::Statement& s = m.statement;
  m.items.clear();
  m.pages.clear();
  m.pastLimit = false;
  const int32_t n = s.Lines();
  const bool grouped = s.Settings().groupByOrigin;
  m.items.reserve(static_cast<std::size_t>(n) + 1);

  // Rows a page takes besides its items: the table's header and the sums carried in and out.
  const double carryRow = m.row1;
  double y = 0;
  Sums sums{};  // of the lines placed so far
  int32_t groupFirst = 0;
  // A page begun before `item`: within a group, the group's heading comes again at its head.
  auto newPage = [&](std::size_t first, uint32_t item) {
    // A line or a group's sum belongs to the group begun at `groupFirst`; a new group's own
    // heading, or the totals, needs no repeated one.
    const bool within = grouped && (KindOf(item) == Kind::Line || KindOf(item) == Kind::GroupSum);
    // The sums are copied before the item is added, so they are what the earlier pages hold: the
    // row carried out there and carried in here.
    m.pages.push_back({first, sums, within ? groupFirst : -1});
    y = (m.pages.size() == 1 ? m.firstTableTop + m.headerRow : m.headerRow + carryRow);
    if (within) y += m.row1;
  };
  // `after` is the height that must stay free below the item: the row of sums carried out, and for
  // a group's heading its first line too, so that the two go together.
  auto place = [&](uint32_t item, double h, double after, const reg::StatementLine* line) {
    // A page is begun before an item that does not fit, unless the page has none yet (page 1
    // under a long heading may have none).
    const bool empty = m.items.size() == m.pages.back().first;
    // An item higher than a page is placed on an empty one all the same, as a further page would
    // not hold it either. A page 1 left without items and page 2 have the same `first`.
    if (y + h + after > m.bottom && (!empty || m.pages.size() == 1)) newPage(m.items.size(), item);
    m.items.push_back(item);
    y += h;
    if (line) AddLine(sums, *line);
  };
  // A heading is passed as the item so that page 1 does not start with a continued one.
  newPage(0, Item(Kind::GroupHead, 0));
  for (int32_t i = 0; i < n; ++i) {
    if ((i & 1023) == 0 && progress && !progress(i, n)) {
      m.items.clear();
      m.pages.clear();
      return false;
    }
    const reg::StatementLine line = s.Line(i);
    const double h = m.LineHeight(line);
    if (grouped && (i == 0 || !s.SameGroup(i - 1, i))) {
      // Placed before `groupFirst` moves on: should this sum open a page, newPage repeats the
      // heading of the group it belongs to.
      if (i > 0) place(Item(Kind::GroupSum, groupFirst), m.row1, carryRow, nullptr);
      groupFirst = i;
      place(Item(Kind::GroupHead, i), m.row1, h + carryRow, nullptr);  // kept with its first line
    }
    place(Item(Kind::Line, i), h, carryRow, &line);
    // The list then has no totals item, so these pages serve just to show that the limit is
    // passed.
    if (pageLimit >= 0 && static_cast<int>(m.pages.size()) > pageLimit) {
      m.pastLimit = true;
      return true;
    }
  }
  // No next group comes to close the last one, so its sum is placed here.
  if (grouped && n > 0) place(Item(Kind::GroupSum, groupFirst), m.row1, carryRow, nullptr);
  // The totals and the signatures end the last page; where they do not fit, the last line (and
  // what follows it) goes with them, so the last page is never without a member's line.
  if (y + m.TotalsHeight() + kSignaturesMm * kMm > m.bottom) {
    const std::size_t pageFirst = m.pages.back().first;
    // Steps back over what follows the last line, then over the line, then over a group heading
    // right before it. With items 40 to 59 on the page, 59 a group's sum, 58 a line and 57 its
    // heading, `from` ends at 57 and three items move.
    std::size_t from = m.items.size();
    while (from > pageFirst && KindOf(m.items[from - 1]) != Kind::Line) --from;
    if (from > pageFirst) --from;  // the last line on the page
    if (from > pageFirst && KindOf(m.items[from - 1]) == Kind::GroupHead) --from;
    // The page has no line, or what would move is all it holds and moving it would leave the page
    // empty; the totals get a page to themselves.
    if (from <= pageFirst) {
      newPage(m.items.size(), Item(Kind::Totals, 0));  // the page keeps its lines
    } else {
      // The moved lines come out of the sums before newPage copies them, or the page would carry
      // them in and hold them as well; the loop below adds them again.
      for (std::size_t it = from; it < m.items.size(); ++it) {
        if (KindOf(m.items[it]) == Kind::Line) AddLine(sums, s.Line(IndexOf(m.items[it])), -1);
      }
      const std::vector<uint32_t> moved(m.items.begin() + static_cast<std::ptrdiff_t>(from),
                                        m.items.end());
      m.items.resize(from);
      newPage(from, moved.front());
      for (uint32_t item : moved) {
        m.items.push_back(item);
        y += m.ItemHeight(item);
        if (KindOf(item) == Kind::Line) AddLine(sums, s.Line(IndexOf(item)));
      }
    }
  }
  m.items.push_back(Item(Kind::Totals, 0));
  // The page begun for the totals can be the one past the limit.
  if (pageLimit >= 0 && static_cast<int>(m.pages.size()) > pageLimit) m.pastLimit = true;
  if (progress && !progress(n, n)) {
    m.items.clear();
    m.pages.clear();
    return false;
  }
  m.items.shrink_to_fit();
  return true;
}

void StatementPages::Paint(QPainter& p, int page) const {
  const Impl& m = *impl_;
  // A page out of range paints nothing, which also covers a document not laid out.
  if (page < 0 || page >= static_cast<int>(m.pages.size())) return;
  const reg::Statement& s = m.statement;
  const bool last = page + 1 == static_cast<int>(m.pages.size());
  const Impl::Page& here = m.pages[static_cast<std::size_t>(page)];
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  double top = 0;
  if (page == 0) {
    m.Heading(&p);
    top = m.firstTableTop;
  }
  p.save();
  // The narrowing covers the table alone: the heading is painted before it, and the signatures and
  // the footer after the matching restore().
  if (m.scale < 1) p.scale(m.scale, 1);
  m.TableHeader(p, top);
  double y = top + m.headerRow;
  const QPen hair(QColor(120, 120, 120), 0.1 * kMm);
  const QPen thin(Qt::black, 0.15 * kMm);
  const QFontMetricsF boldMetrics(m.cellBold), italicMetrics(m.cellItalic);
  const double labelRoom = m.left[kFirstAmount] - 2 * m.padding;
  // The lines under each row and between its columns, drawn once every row is painted, so that
  // no cell's fill covers them.
  struct Rule {
    double top, bottom;
    int firstColumn;  // the columns with a line on their left
  };
  std::vector<Rule> rules;
  // Takes `y` as the row's top, so it must be called before `y` moves on. A row of sums has no
  // lines between the text columns, where its label runs; a member's row has them from column 1.
  auto rule = [&](double at, bool full) { rules.push_back({y, at, full ? 1 : int{kFirstAmount}}); };
  const QColor carryFill(238, 238, 238);
  if (page > 0) {
    // `page` counts from 0 and the printed numbers from 1, so it is itself the number of the page
    // before, and page + 2 that of the next.
    m.PaintSums(p, y, QStringLiteral("Перенос со стр. %1").arg(page), here.carried, carryFill,
                false);
    rule(y + m.row1, false);
    y += m.row1;
  }
  if (here.continues >= 0) {
    m.PaintGroupHead(p, y, here.continues, true);
    // kColumns as the first column gives no upright lines at all.
    rules.push_back({y, y + m.row1, int{kColumns}});
    y += m.row1;
  }
  const std::size_t first = here.first;
  const std::size_t end = last ? m.items.size() : m.pages[static_cast<std::size_t>(page) + 1].first;
  for (std::size_t it = first; it < end; ++it) {
    const uint32_t item = m.items[it];
    switch (KindOf(item)) {
      case Kind::Line: {
        const reg::StatementLine line = s.Line(IndexOf(item));
        const double h = m.LineHeight(line);
        m.PaintLine(p, y, line);
        rule(y + h, true);
        y += h;
        break;
      }
      case Kind::GroupHead: {
        m.PaintGroupHead(p, y, IndexOf(item), false);
        rules.push_back({y, y + m.row1, int{kColumns}});  // across the whole row
        y += m.row1;
        break;
      }
      case Kind::GroupSum: {
        int32_t members = 0;
        const Sums sums = m.GroupSums(IndexOf(item), members);
        // The place gives way; the count of members stays whole.
        const QString label =
            FitLabel(boldMetrics, QStringLiteral("Итого по «"), Place(s.Line(IndexOf(item)).origin),
                     QStringLiteral("»: %1").arg(Count(members)), labelRoom);
        m.PaintSums(p, y, label, sums, QColor(228, 228, 228), true);
        rule(y + m.row1, false);
        y += m.row1;
        break;
      }
      case Kind::Totals: {
        // The last page's carried sums already hold the earlier pages, so the lines of this page
        // alone are added and the statement isn't read through again.
        Sums all = m.pages.back().carried;
        for (std::size_t at = m.pages.back().first; at < it; ++at) {
          if (KindOf(m.items[at]) == Kind::Line) AddLine(all, s.Line(IndexOf(m.items[at])));
        }
        if (s.Settings().debtorsOnly) {
          // What each row sums: the debtors' balances, overpayments on their other
          // contributions included; then their debts alone, which the figures' "Задолженность"
          // gives too.
          m.PaintSums(
              p, y,
              FitLabel(boldMetrics, QStringLiteral("Итого по должникам: %1").arg(Count(s.Lines())),
                       QStringLiteral(" — сальдо, с их переплатами"), QString(), labelRoom),
              all, QColor(205, 205, 205), true);
          rule(y + m.row1, false);
          y += m.row1;
          Sums debts{};
          // For a debtor with 50, -30 and -20 the row above adds those amounts, and this one 0, 30
          // and 20. The total and the debt columns both show the whole debt.
          for (std::size_t k = 0; k < 3; ++k) debts[k] = all[5 + k];
          debts[3] = debts[4] = all[4];
          m.PaintSums(
              p, y,
              italicMetrics.elidedText(QStringLiteral("в т. ч. долги должников, без переплат"),
                                       Qt::ElideRight, labelRoom),
              debts, QColor(225, 225, 225), false);
        } else {
          m.PaintSums(p, y, QStringLiteral("Итого по ведомости: %1").arg(Count(s.Lines())), all,
                      QColor(205, 205, 205), true);
        }
        rule(y + m.row1, false);
        y += m.row1;
        break;
      }
    }
  }
  if (!last) {
    m.PaintSums(p, y, QStringLiteral("Перенос на стр. %1").arg(page + 2),
                m.pages[static_cast<std::size_t>(page) + 1].carried, carryFill, false);
    rule(y + m.row1, false);
    y += m.row1;
  }
  for (const Rule& r : rules) {
    p.setPen(hair);
    p.drawLine(QPointF(0, r.bottom), QPointF(m.left[kColumns], r.bottom));
    p.setPen(thin);
    for (int c = r.firstColumn; c < kColumns; ++c) {
      const double x = m.left[static_cast<std::size_t>(c)];
      p.drawLine(QPointF(x, r.top), QPointF(x, r.bottom));
    }
  }
  p.setPen(thin);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(0, top, m.left[kColumns], y - top));
  p.restore();
  // Outside the scaled part, yet `y` still fits, because the scaling leaves heights alone. LayOut
  // kept kSignaturesMm below the totals for them.
  if (last) PaintSignatures(p, y, m.area.width());
  m.Footer(p, page);
  p.restore();
}

}  // namespace ui
