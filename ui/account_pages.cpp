/*
 * Turns a member's account into pages: the constructor measures, LayOut breaks the table into
 * pages, and Paint draws one page at a time from the result. The constructor fixes fonts, column
 * widths, the words of the heading and the height it takes, so LayOut needs no painter. LayOut
 * records for each page its first item and the balances carried into it. Paint asks the same
 * ItemHeight for the rows again, so the two agree on where each row stands. PageCount is zero
 * until LayOut has run, and Paint then draws nothing.
 */
#include "account_pages.h"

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

constexpr double kRowMm = 4.6;
constexpr double kLineStepMm = 3.0;
constexpr double kHeaderRowMm = 5.5;
constexpr double kFooterMm = 7.0;
constexpr double kPaddingMm = 0.8;
constexpr double kFixedSlackMm = 0.05;
// The two text columns never get narrower than this. On narrow paper the table then comes out
// wider than the print area and is squeezed by `scale`.
constexpr double kWhatLeastMm = 30, kNoteLeastMm = 30;

// Columns 4, 5 and 6 are the contributions, addressed as kFirstAmount + k, and 7 is their sum.
enum Column { kDate, kOp, kWhat, kNote, kFirstAmount, kSum = 7, kColumns };
const std::array<QString, kColumns> kColumnTitles = {
    QStringLiteral("Дата"),       QStringLiteral("№ оп."),   QStringLiteral("Операция"),
    QStringLiteral("Примечание"), QStringLiteral("Взнос 1"), QStringLiteral("Взнос 2"),
    QStringLiteral("Взнос 3"),    QStringLiteral("Итого")};

// The balances a page carries: the three contributions and their sum.
using Balances = std::array<int64_t, 4>;

// The items of the table, in order: the opening balances, the lines, the period's sums, the
// closing balances.
enum class Row { Opening, Line, Moved, Closing };

}  // namespace

struct AccountPages::Impl {
  Impl(const reg::MemberAccount& a, StatementHeading h, const QPageLayout& pageLayout)
      : account(a),
        heading(std::move(h)),
        layout(pageLayout),
        area(pageLayout.paintRectPixels(static_cast<int>(kDotsPerInch)).size()),
        organisation(Face(11, true)),
        title(Face(16, true)),
        member(Face(10, true)),
        text(Face(9)),
        textBold(Face(9, true)),
        small(Face(8)),
        cell(Face(7)),
        cellBold(Face(7, true)),
        cellItalic(Face(7, false, true)),
        smallMetrics(small),
        cellMetrics(cell),
        cellGlyphs(cell),
        boldGlyphs(cellBold) {
    row1 = kRowMm * kMm;
    headerRow = kHeaderRowMm * kMm;
    padding = kPaddingMm * kMm;
    step = kLineStepMm * kMm;
    bottom = area.height() - kFooterMm * kMm;
    // Distance from a row's top to the baseline that centres one line of text. With a row of 46
    // dots, an ascent of 24 and a descent of 6 it is 32: the text spans 8 to 38, with 8 dots free
    // on both sides.
    baseline = (row1 + cellMetrics.ascent() - cellMetrics.descent()) / 2;
    // Takes the wider of the two faces, because the same column holds regular amounts in the lines
    // and bold ones in the opening and closing balances.
    auto room = [&](int64_t value) {
      std::array<uint8_t, 32> symbols{};
      const int n = AmountSymbols(value, symbols);
      return std::max(cellGlyphs.Width(symbols.data(), n), boldGlyphs.Width(symbols.data(), n)) +
             2 * padding;
    };
    const double slack = kFixedSlackMm * kMm;
    // The slack makes the column a little wider than the measured text, so that rounding in the
    // sums of widths cannot leave a full date without room for its single line.
    width[kDate] = cellGlyphs.Width("00.00.0000") + 2 * padding + slack;
    width[kOp] = std::max(cellGlyphs.Width("10000000"),
                          QFontMetricsF(cellBold).horizontalAdvance(kColumnTitles[kOp])) +
                 2 * padding + slack;
    // Room for ten digits and a minus in each contribution, and for eleven in the sum.
    for (int c = kFirstAmount; c < kSum; ++c)
      width[static_cast<std::size_t>(c)] = room(-9999999999);
    width[kSum] = room(-99999999999);
    // The two text columns are still zero here, so this adds up just the columns of fixed width.
    double fixed = 0;
    for (double w : width) fixed += w;
    const double rest = area.width() - fixed;
    // The operation takes half of what is left and the note the remainder, each with its minimum.
    // With 150 mm left both get 75; with 50 mm left both get 30, and the table is 10 mm wider than
    // the area.
    width[kWhat] = std::max(rest * 0.5, kWhatLeastMm * kMm);
    width[kNote] = std::max(rest - width[kWhat], kNoteLeastMm * kMm);
    double x = 0;
    for (int c = 0; c < kColumns; ++c) {
      left[static_cast<std::size_t>(c)] = x;
      x += width[static_cast<std::size_t>(c)];
    }
    left[kColumns] = x;
    // Applied to the width alone: a table of 200 mm on an area of 190 is drawn at 0.95 of its
    // width, with row heights unchanged, so page breaks do not depend on it.
    scale = x > area.width() ? area.width() / x : 1.0;
    organisationLines =
        OrganisationLines(account.Settings().organisation, organisation, area.width());
    // Must come before Heading, which measures the texts made here. The organisation's lines are
    // needed by then too.
    MakeWords();
    firstTableTop = Heading(nullptr) + 3 * kMm;
  }

  double Room(int column) const { return width[static_cast<std::size_t>(column)] - 2 * padding; }
  double X0(int column) const { return left[static_cast<std::size_t>(column)] + padding; }
  // Three more than the lines: opening, sums and closing. With 5 lines, item 0 is the opening, 1
  // to 5 are the lines, 6 the sums and 7 the closing balances.
  std::size_t Items() const { return account.Lines().size() + 3; }
  Row RowOf(std::size_t item) const {
    if (item == 0) return Row::Opening;
    if (item <= account.Lines().size()) return Row::Line;
    return item == account.Lines().size() + 1 ? Row::Moved : Row::Closing;
  }
  // Valid for items of Row::Line only; for item 0 the index would wrap round.
  const reg::AccountLine& LineOf(std::size_t item) const { return account.Lines()[item - 1]; }
  // A line's operation and note, as the cells hold them (Windows-1251).
  std::string What(const reg::AccountLine& line) const {
    return reg::cp1251::FromUtf8(account.OperationText(line));
  }
  // The height follows the taller of the two wrapped texts: three lines take 4.6 + 2 * 3.0 = 10.6
  // mm. The widths, the line limit and the break mode must stay the same as in PaintItem, or the
  // text would not match the row reserved for it.
  double ItemHeight(std::size_t item) const {
    if (RowOf(item) != Row::Line) return row1;
    const reg::AccountLine& line = LineOf(item);
    const std::string what = What(line), note = account.Note(line);
    int lines = 1;
    if (!Fits(cellGlyphs, what, Room(kWhat)))
      lines = WrapLines(cellGlyphs, what, Room(kWhat), kMostLines, Breaks::InWords);
    if (!Fits(cellGlyphs, note, Room(kNote)))
      lines =
          std::max(lines, WrapLines(cellGlyphs, note, Room(kNote), kMostLines, Breaks::InWords));
    return row1 + (lines - 1) * step;
  }
  // The running balances after an item.
  void Add(Balances& b, std::size_t item) const {
    // Only lines move the balances. The opening is already in the starting value, and adding the
    // sums or the closing balances would count the lines twice.
    if (RowOf(item) != Row::Line) return;
    const reg::AccountLine& line = LineOf(item);
    for (std::size_t k = 0; k < 3; ++k) b[k] += line.change[k].value_or(0);
    b[3] += line.Total();
  }

  void MakeWords();
  double Heading(QPainter* p) const;
  void TableHeader(QPainter& p, double top) const;
  void PaintItem(QPainter& p, double y, std::size_t item) const;
  void PaintBalances(QPainter& p, double y, const QString& label,
                     const std::array<std::optional<int64_t>, 3>& values, bool bold,
                     QColor fill) const;
  void Footer(QPainter& p, int page) const;

  const reg::MemberAccount& account;
  StatementHeading heading;
  QPageLayout layout;
  QSizeF area;
  // Members are initialised in the order declared here, so the fonts must stay above the metrics
  // and glyphs that are built from them.
  QFont organisation, title, member, text, textBold, small, cell, cellBold, cellItalic;
  QFontMetricsF smallMetrics, cellMetrics;
  Glyphs cellGlyphs, boldGlyphs;
  std::array<double, kColumns> width{};
  // One entry more than there are columns: the last is the right edge of the table.
  std::array<double, kColumns + 1> left{};
  double scale = 1;
  double row1 = 0, headerRow = 0, padding = 0, step = 0, bottom = 0, baseline = 0;
  double firstTableTop = 0;
  QStringList organisationLines;
  QString who, about;  // the member: number and name; origin and dates
  QStringList notes;
  Balances opening{};

  // Where a page ends is not stored: it is the next page's first item, or the end of the table.
  struct Page {
    std::size_t first;  // its first item
    Balances carried;   // the balances after the items before it
  };
  std::vector<Page> pages;
  bool pastLimit = false;
};

// Runs once, from the constructor. It adds to `opening[3]` and appends to `notes`, so a second
// call would double both.
void AccountPages::Impl::MakeWords() {
  const reg::MemberAccount& a = account;
  // A member's texts are bounded as a heading's must be: what a page can show of them.
  constexpr std::size_t kShown = 400;
  // Number and name go in by one call of arg(), so that a "%1" inside a name is not taken for a
  // place to fill.
  who = QStringLiteral("№ %1  %2")
            .arg(FromCore(a.Number().substr(0, 40)), FromCore(a.Name().substr(0, kShown)));
  auto or_dash = [](std::string_view t) {
    return t.empty() ? QStringLiteral("—") : FromCore(t.substr(0, 100));
  };
  about = QStringLiteral("Откуда: %1; дата входа: %2; дата выхода: %3")
              .arg(or_dash(a.Origin().substr(0, kShown)), or_dash(a.EntryDate()),
                   or_dash(a.ExitDate()));
  // An absent balance counts as zero in the running sums, while the opening row itself is painted
  // from the account and keeps its cell empty.
  for (std::size_t k = 0; k < 3; ++k) {
    opening[k] = a.Opening()[k].value_or(0);
    opening[3] += opening[k];
  }
  if (a.LaterOperations() > 0) {
    const int64_t amount = a.LaterAmount();
    notes << QStringLiteral("После %1 у члена ещё операций: %2 (на %3): в выписку они не вошли.")
                 .arg(Day(a.Period().to), Count(a.LaterOperations()),
                      amount > 0 ? "+" + Count(amount) : Count(amount));
  }
  notes << QStringLiteral(
      "Строки — операции журнала по датам, на которые они записаны; суммы — изменения взносов "
      "(пустая клетка — взнос не менялся). Сальдо: пустая клетка — суммы нет, 0 — ноль.");
}

// Does both the measuring and the painting: with a null painter nothing is drawn but `y` advances
// just the same. Returns the height used, from which the constructor places the first table. Any
// step added here must move `y` in both cases.
double AccountPages::Impl::Heading(QPainter* p) const {
  const reg::MemberAccount& a = account;
  double y = 0;
  auto line = [&](const QFont& font, double height, const QString& words) {
    if (p) {
      p->setFont(font);
      const QFontMetricsF m(font);
      p->drawText(QPointF(0, y + m.ascent()), m.elidedText(words, Qt::ElideRight, area.width()));
    }
    y += height;
  };
  // The rectangle is given a huge height so that only the width limits the wrapping; the height
  // found is then used for both drawing and advancing.
  auto wrapped = [&](const QFont& font, const QString& words) {
    const QFontMetricsF m(font);
    const QRectF used = m.boundingRect(QRectF(0, y, area.width(), 1e6), Qt::TextWordWrap, words);
    if (p) {
      p->setFont(font);
      p->drawText(QRectF(0, y, area.width(), used.height()), Qt::TextWordWrap, words);
    }
    y += used.height() + 1 * kMm;
  };
  for (const QString& name : organisationLines) line(organisation, 6 * kMm, name);
  if (!organisationLines.isEmpty()) y += 0.5 * kMm;
  line(title, 8 * kMm, QStringLiteral("Выписка по члену"));
  wrapped(member, who);
  wrapped(small, about);
  line(text, 5 * kMm, QString::fromStdString(reg::PeriodWords(a.Period())));
  line(textBold, 5 * kMm, QStringLiteral("по состоянию на %1").arg(Day(a.Period().to)));
  QString made = QStringLiteral("Составлена %1").arg(heading.made.toString("dd.MM.yyyy"));
  if (!heading.fileName.isEmpty()) made += QStringLiteral("; файл: %1").arg(heading.fileName);
  line(small, 5.5 * kMm, made);
  for (const QString& note : notes) wrapped(small, note);
  return y;
}

void AccountPages::Impl::TableHeader(QPainter& p, double top) const {
  p.fillRect(QRectF(0, top, left[kColumns], headerRow), QColor(210, 210, 210));
  p.setPen(Qt::black);
  p.setFont(cellBold);
  for (int c = 0; c < kColumns; ++c) {
    const QRectF box(X0(c), top, Room(c), headerRow - 0.8 * padding);
    const int align = c >= kFirstAmount || c == kOp ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(box, align | Qt::AlignBottom, kColumnTitles[static_cast<std::size_t>(c)]);
  }
  const QPen thin(Qt::black, 0.15 * kMm);
  p.setPen(thin);
  p.drawRect(QRectF(0, top, left[kColumns], headerRow));
  // Starts at 1, since the left edge is already drawn by the rectangle.
  for (int c = 1; c < kColumns; ++c)
    p.drawLine(QPointF(left[static_cast<std::size_t>(c)], top),
               QPointF(left[static_cast<std::size_t>(c)], top + headerRow));
}

// Serves the opening, the sums, the closing and the carried rows. An empty value leaves its cell
// blank and a zero is painted: 500, empty, 0 gives 500, a blank, 0 and a sum of 500. With all
// three empty the sum is blank too.
void AccountPages::Impl::PaintBalances(QPainter& p, double y, const QString& label,
                                       const std::array<std::optional<int64_t>, 3>& values,
                                       bool bold, QColor fill) const {
  p.fillRect(QRectF(0, y, left[kColumns], row1), fill);
  p.setPen(Qt::black);
  p.setFont(bold ? cellBold : cellItalic);
  const QFontMetricsF m(bold ? cellBold : cellItalic);
  // The label runs across all the text columns, up to the first amount.
  p.drawText(QPointF(padding, y + baseline),
             m.elidedText(label, Qt::ElideRight, left[kFirstAmount] - 2 * padding));
  const Glyphs& g = bold ? boldGlyphs : cellGlyphs;
  int64_t sum = 0;
  bool any = false;
  for (int k = 0; k < 3; ++k) {
    const auto& v = values[static_cast<std::size_t>(k)];
    if (!v) continue;
    PaintAmount(p, g, X0(kFirstAmount + k), Room(kFirstAmount + k), y + baseline, *v);
    sum += *v;
    any = true;
  }
  if (any) PaintAmount(p, g, X0(kSum), Room(kSum), y + baseline, sum);
}

// Rows of balances return from the switch; only a line goes on to the code below it.
void AccountPages::Impl::PaintItem(QPainter& p, double y, std::size_t item) const {
  const reg::MemberAccount& a = account;
  switch (RowOf(item)) {
    case Row::Opening:
      PaintBalances(p, y, QStringLiteral("Сальдо на начало (%1)").arg(Day(a.Period().from)),
                    a.Opening(), true, QColor(228, 228, 228));
      return;
    case Row::Moved: {
      std::array<std::optional<int64_t>, 3> moved;
      for (std::size_t k = 0; k < 3; ++k) moved[k] = a.Moved()[k];
      PaintBalances(p, y, QStringLiteral("Обороты за период"), moved, false, QColor(238, 238, 238));
      return;
    }
    case Row::Closing:
      PaintBalances(p, y, QStringLiteral("Сальдо на конец (%1)").arg(Day(a.Period().to)),
                    a.Closing(), true, QColor(205, 205, 205));
      return;
    case Row::Line:
      break;
  }
  const reg::AccountLine& line = LineOf(item);
  p.setPen(line.outside ? QColor(80, 80, 80) : QColor(Qt::black));
  const std::string date = reg::DateText(line.date);
  const std::string number = std::to_string(reg::Statement::OrderNumber(line.op));
  const std::string what = What(line), note = a.Note(line);
  // Date and number are held to one line, because ItemHeight looks only at the operation and the
  // note.
  PaintWrapped(p, cellGlyphs, cell, X0(kDate), Room(kDate), y, baseline, step, date,
               Wrap(cellGlyphs, date, Room(kDate), 1, Breaks::NotInWords), false);
  PaintWrapped(p, cellGlyphs, cell, X0(kOp), Room(kOp), y, baseline, step, number,
               Wrap(cellGlyphs, number, Room(kOp), 1, Breaks::NotInWords), true);
  if (!what.empty()) {
    PaintWrapped(p, cellGlyphs, cell, X0(kWhat), Room(kWhat), y, baseline, step, what,
                 Wrap(cellGlyphs, what, Room(kWhat), kMostLines, Breaks::InWords), false);
  }
  if (!note.empty()) {
    PaintWrapped(p, cellGlyphs, cell, X0(kNote), Room(kNote), y, baseline, step, note,
                 Wrap(cellGlyphs, note, Room(kNote), kMostLines, Breaks::InWords), false);
  }
  // The grey of an `outside` line is for its texts; the pen goes back to black before the amounts.
  p.setPen(Qt::black);
  for (int k = 0; k < 3; ++k) {
    if (const auto& c = line.change[static_cast<std::size_t>(k)])
      PaintAmount(p, cellGlyphs, X0(kFirstAmount + k), Room(kFirstAmount + k), y + baseline, *c);
  }
  PaintAmount(p, cellGlyphs, X0(kSum), Room(kSum), y + baseline, line.Total());
}

// Prints the total number of pages, so it relies on a finished LayOut.
void AccountPages::Impl::Footer(QPainter& p, int page) const {
  p.setPen(Qt::black);
  p.setFont(cell);
  const double y = area.height() - 1.5 * kMm;
  // This local `left` hides the member array of column edges.
  QString left = QStringLiteral("Выписка по члену № %1 по состоянию на %2")
                     .arg(FromCore(account.Number().substr(0, 40)), Day(account.Period().to));
  if (!organisationLines.isEmpty()) left = organisationLines.front() + QStringLiteral(" · ") + left;
  const QString number = QStringLiteral("Стр. %1 из %2").arg(page + 1).arg(pages.size());
  const double numberW = cellMetrics.horizontalAdvance(number);
  // The text on the left is shortened so that at least 5 mm stay free before the page number.
  p.drawText(QPointF(0, y),
             cellMetrics.elidedText(left, Qt::ElideRight, area.width() - numberW - 5 * kMm));
  p.drawText(QPointF(area.width() - numberW, y), number);
}

AccountPages::AccountPages(const reg::MemberAccount& account, StatementHeading heading,
                           const QPageLayout& layout)
    : impl_(std::make_unique<Impl>(account, std::move(heading), layout)) {}

// Defined here, where Impl is complete, as the unique_ptr needs to delete it.
AccountPages::~AccountPages() = default;

int AccountPages::PageCount() const {
  return static_cast<int>(impl_->pages.size());
}
bool AccountPages::PastLimit() const {
  return impl_->pastLimit;
}
const QPageLayout& AccountPages::Layout() const {
  return impl_->layout;
}
QSizeF AccountPages::AreaDots() const {
  return impl_->area;
}
// The new document refers to the same account and measures afresh for the other paper; it needs
// its own LayOut before it has pages.
std::unique_ptr<PaperDocument> AccountPages::OnPaper(const QPageLayout& layout) const {
  return std::make_unique<AccountPages>(impl_->account, impl_->heading, layout);
}
QString AccountPages::Title() const {
  return QStringLiteral("Выписка по члену № %1")
      .arg(FromCore(impl_->account.Number().substr(0, 40)));
}

// Fills pages from the top, item by item. Returns false, with no pages left, when `progress`
// refuses to go on. Stopping at the page limit returns true with pastLimit set, and the pages then
// cover only part of the table.
bool AccountPages::LayOut(const reg::ExportProgress& progress, int pageLimit) {
  Impl& m = *impl_;
  m.pages.clear();
  m.pastLimit = false;
  const std::size_t n = m.Items();
  const double carryRow = m.row1;
  double y = 0;
  Balances running = m.opening;
  // Stores `running` as it stands, so it must be called before the first item of the new page is
  // added. The first page starts below the heading and the table header, later ones below the
  // header and the carried row.
  auto newPage = [&](std::size_t first) {
    m.pages.push_back({first, running});
    y = m.pages.size() == 1 ? m.firstTableTop + m.headerRow : m.headerRow + carryRow;
  };
  newPage(0);
  std::vector<double> heights;  // of the last page's items, to move the last ones on
  for (std::size_t item = 0; item < n; ++item) {
    // Asks once in 1024 items, beginning with item 0, to keep the calls few.
    if ((item & 1023) == 0 && progress &&
        !progress(static_cast<int64_t>(item), static_cast<int64_t>(n))) {
      m.pages.clear();
      return false;
    }
    const double h = m.ItemHeight(item);
    const bool empty = item == m.pages.back().first;
    // Room for the carried row is kept below every item: with the bottom at 270 mm, a row of 4.6
    // at 262 would need 271.2 and moves on. An item too tall for a whole page stays where it is,
    // as another page would offer no more room. The first page is the exception: it may be left
    // without items, because the next has no heading.
    if (y + h + carryRow > m.bottom && (!empty || m.pages.size() == 1)) {
      newPage(item);
      heights.clear();
    }
    y += h;
    heights.push_back(h);
    m.Add(running, item);
    // A limit of 2 stops the work once a third page has begun; a negative limit means none.
    if (pageLimit >= 0 && static_cast<int>(m.pages.size()) > pageLimit) {
      m.pastLimit = true;
      return true;
    }
  }
  // The signatures end the last page, with the last line and the sums; where they do not fit,
  // those go on to a page of their own.
  if (y + kSignaturesMm * kMm > m.bottom) {
    const std::size_t first = m.pages.back().first;
    // With 8 items this is 5: the last line, followed by items 6 and 7.
    const std::size_t from = n >= 3 ? n - 3 : 0;  // the last line, the sums, the closing balances
    // Moving these items would leave the last page with none, so the signatures get a page that
    // has no items, only the carried balances.
    if (from <= first) {
      newPage(n);
    } else {
      // By now `running` includes every line, so it is built again from the opening up to the
      // first item moved; newPage then stores the right carried balances.
      running = m.opening;
      for (std::size_t item = 0; item < from; ++item) m.Add(running, item);
      newPage(from);
      for (std::size_t item = from; item < n; ++item) y += m.ItemHeight(item);
      for (std::size_t item = from; item < n; ++item) m.Add(running, item);
    }
  }
  // Checked again because the page added for the signatures may be the one that passes the limit.
  if (pageLimit >= 0 && static_cast<int>(m.pages.size()) > pageLimit) m.pastLimit = true;
  if (progress && !progress(static_cast<int64_t>(n), static_cast<int64_t>(n))) {
    m.pages.clear();
    return false;
  }
  return true;
}

// A page outside the range is ignored. The heading, the signatures and the footer are drawn at
// full width; only the table is squeezed.
void AccountPages::Paint(QPainter& p, int page) const {
  const Impl& m = *impl_;
  if (page < 0 || page >= static_cast<int>(m.pages.size())) return;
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
  if (m.scale < 1) p.scale(m.scale, 1);
  m.TableHeader(p, top);
  double y = top + m.headerRow;
  const QPen hair(QColor(120, 120, 120), 0.1 * kMm);
  const QPen thin(Qt::black, 0.15 * kMm);
  // Each row's top and bottom, and the first column with a line on its left: a row of balances
  // has its label across the texts' columns.
  struct Rule {
    double from, to;
    int firstColumn;
  };
  // The rules are collected now and drawn after all the rows, since the fill of a row would
  // otherwise cover part of the line above it.
  std::vector<Rule> rows;
  auto carried = [&](const QString& label, const Balances& b) {
    // Carried balances are plain numbers, so all three cells are filled and a zero shows as 0.
    std::array<std::optional<int64_t>, 3> values;
    for (std::size_t k = 0; k < 3; ++k) values[k] = b[k];
    m.PaintBalances(p, y, label, values, false, QColor(238, 238, 238));
    rows.push_back({y, y + m.row1, int{kFirstAmount}});
    y += m.row1;
  };
  // `page` counts from zero, so it equals the printed number of the previous page, and page + 2 is
  // that of the next.
  if (page > 0) carried(QStringLiteral("Перенос со стр. %1 (сальдо)").arg(page), here.carried);
  // On a page made only for the signatures the first item equals the end, and the loop does
  // nothing.
  const std::size_t end = last ? m.Items() : m.pages[static_cast<std::size_t>(page) + 1].first;
  for (std::size_t item = here.first; item < end; ++item) {
    const double h = m.ItemHeight(item);
    m.PaintItem(p, y, item);
    rows.push_back({y, y + h, m.RowOf(item) == Row::Line ? 1 : int{kFirstAmount}});
    y += h;
  }
  if (!last) {
    carried(QStringLiteral("Перенос на стр. %1 (сальдо)").arg(page + 2),
            m.pages[static_cast<std::size_t>(page) + 1].carried);
  }
  for (const Rule& r : rows) {
    p.setPen(hair);
    p.drawLine(QPointF(0, r.to), QPointF(m.left[kColumns], r.to));
    p.setPen(thin);
    for (int c = r.firstColumn; c < kColumns; ++c) {
      const double x = m.left[static_cast<std::size_t>(c)];
      p.drawLine(QPointF(x, r.from), QPointF(x, r.to));
    }
  }
  p.setPen(thin);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(0, top, m.left[kColumns], y - top));
  // Ends the squeeze before the signatures. `y` still holds, because the scaling left heights
  // alone.
  p.restore();
  if (last) PaintSignatures(p, y, m.area.width());
  m.Footer(p, page);
  p.restore();
}

}  // namespace ui
