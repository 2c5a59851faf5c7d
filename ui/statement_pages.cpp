/*
 * Lays a statement out on pages and paints any one of them with QPainter. The constructor of Impl
 * measures the fonts, the columns and the heading of page 1; LayOut then goes through the
 * statement's lines, packs the table's rows into a list and notes for each page its first row and
 * the sums carried into it; Paint draws a page from those lists. LayOut and Paint must agree on
 * heights, so both use LineHeight, row1 and headerRow. The statement is held by reference and must
 * outlive the pages. Before LayOut there are no pages and Paint draws nothing.
 */
#include "statement_pages.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QRawFont>
#include <algorithm>
#include <array>
#include <vector>

#include "register/cp1251.h"
#include "text_edge.h"

namespace ui {

namespace {

// Dots in a millimetre. Positions are reckoned in dots of kDotsPerInch: lengths in millimetres are
// multiplied by this, and type sizes in points go through Pt.
constexpr double kMm = StatementPages::kDotsPerInch / 25.4;
constexpr double Pt(double points) {
  return points * StatementPages::kDotsPerInch / 72;
}

const QString kTitle = QStringLiteral("Ведомость взносов");
// This minus and the narrow no-break space below are not in Windows-1251, so Glyphs keeps two
// extra places for them.
constexpr QChar kMinus(0x2212);
constexpr QChar kGroupSpace(0x202F);

// Sizes in millimetres.
constexpr double kRowMm = 4.6;        // a table row of one line
// Less than kRowMm, which also holds the space above and below the text.
constexpr double kLineStepMm = 3.0;   // from one line of a cell to the next
constexpr double kHeaderRowMm = 8.0;  // room for a title on two lines
// Kept free at the foot of the page: the table, the totals and the signatures must end above it.
constexpr double kFooterMm = 7.0;
// Left free on each side of a cell, so a text has its column's width less 1.6 mm.
constexpr double kPaddingMm = 0.8;
// What Signatures takes: 10 mm of space and two signers of 14 mm, 10 + 2 * 14 = 38. LayOut keeps
// this much free under the totals, so a change there must be made here too.
constexpr double kSignaturesMm = 38.0;

QFont Face(double points, bool bold = false, bool italic = false) {
  QFont font;
  font.setFamilies({"Liberation Sans", "Arial", "DejaVu Sans", "Noto Sans"});
  font.setStyleHint(QFont::SansSerif);
  // A size in pixels, reckoned at kDotsPerInch, does not depend on the resolution of the device
  // painted on, as a size in points would.
  font.setPixelSize(qRound(Pt(points)));
  font.setBold(bold);
  font.setItalic(italic);
  font.setHintingPreference(QFont::PreferNoHinting);  // the same widths at every resolution
  return font;
}

QString Date(const reg::Date& date) {
  return QString::fromStdString(reg::DateText(date));
}

// The symbols of an amount: digits 0 to 9, then the minus and the group space.
enum : uint8_t { kMinusSymbol = 10, kSpaceSymbol = 11 };
// Writes the symbols of `value` from left to right and returns their count. The digits come out
// from the right, so they are gathered first and then turned round, with a space wherever a
// multiple of three digits is still to come: -1234567 gives the minus, 1, space, 234, space, 567,
// ten symbols. The longest amount takes 1 + 19 + 6 = 26 of the 32 places.
int AmountSymbols(int64_t value, std::array<uint8_t, 32>& out) {
  std::array<uint8_t, 20> digits{};
  int n = 0;
  // Negated as unsigned, because the magnitude of the lowest int64_t does not fit in an int64_t.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // Runs at least once, so that 0 gives one digit and not an empty text.
  do {
    digits[static_cast<std::size_t>(n++)] = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int count = 0;
  if (value < 0) out[static_cast<std::size_t>(count++)] = kMinusSymbol;
  for (int i = n - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(count++)] = digits[static_cast<std::size_t>(i)];
    if (i > 0 && i % 3 == 0) out[static_cast<std::size_t>(count++)] = kSpaceSymbol;
  }
  return count;
}

// The glyph and advance (design metrics, in dots) of each Windows-1251 character and of the
// amounts' symbols in one font, so that the table's texts are measured and set without laying
// them out: the same widths on every device.
class Glyphs {
 public:
  explicit Glyphs(const QFont& font) : raw_(QRawFont::fromFont(font)) {
    // Places 0 to 255 stand for the Windows-1251 bytes, 256 and 257 for the minus and the group
    // space. The bytes below 0x20 keep the blank they start with.
    QString all(256 + 2, QChar(' '));
    for (int byte = 0x20; byte < 256; ++byte) {
      const char c = static_cast<char>(byte);
      const QChar ch = FromCore(std::string_view(&c, 1)).front();
      if (ch.category() != QChar::Other_Control) all[byte] = ch;  // a control is set as a blank
    }
    all[256] = kMinus;
    all[257] = kGroupSpace;
    // One lookup for the whole string: the indexes come in the order of its characters, which is
    // what lets the loop below use a position as a byte.
    const QList<quint32> indexes = raw_.glyphIndexesForString(all);
    const QList<QPointF> advances = raw_.advancesForGlyphIndexes(indexes, QRawFont::UseDesignMetrics);
    for (qsizetype i = 0; i < indexes.size() && i < all.size(); ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (i < 256) {
        index_[at] = indexes[i];
        of_[at] = advances[i].x();
        // Index 0 is the font's glyph for a missing character. A blank is excepted, since nothing
        // of it would be seen.
        lacking_[at] = indexes[i] == 0 && all[i] != QChar(' ');
      }
    }
    for (int d = 0; d < 10; ++d) {
      // Windows-1251 has the digits at their ASCII codes, so the amounts take them from the table
      // just filled.
      symbol_[static_cast<std::size_t>(d)] = index_['0' + d];
      symbolOf_[static_cast<std::size_t>(d)] = of_['0' + d];
    }
    // Only when each character got its index do places 256 and 257 hold these two; otherwise they
    // stay at glyph 0 and width 0.
    if (indexes.size() == all.size()) {
      for (int s = 0; s < 2; ++s) {
        symbol_[static_cast<std::size_t>(10 + s)] = indexes[256 + s];
        symbolOf_[static_cast<std::size_t>(10 + s)] = advances[256 + s].x();
      }
    }
  }

  // Asked before a text is drawn: one lacking character sends the whole text through Qt's own text
  // drawing instead of Draw.
  bool Covers(std::string_view cp1251) const {
    for (char c : cp1251) {
      // The cast is needed wherever a byte is used as an index: with a signed char, the Cyrillic
      // letters, at 0x80 and above, would be negative.
      if (lacking_[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }
  // The plain sum of the advances, with no kerning. Draw sets the characters by the same advances,
  // so a right-aligned text ends where it was measured to end.
  double Width(std::string_view cp1251) const {
    double sum = 0;
    for (char c : cp1251) sum += of_[static_cast<unsigned char>(c)];
    return sum;
  }
  double Of(char c) const { return of_[static_cast<unsigned char>(c)]; }
  double Width(const uint8_t* symbols, int count) const {
    double sum = 0;
    for (int i = 0; i < count; ++i) sum += symbolOf_[symbols[i]];
    return sum;
  }

  // Sets the text with its baseline starting at `at`, "…" after it when asked.
  void Draw(QPainter& p, QPointF at, std::string_view cp1251, bool ellipsis = false) const {
    Begin();
    for (char c : cp1251) Add(index_[static_cast<unsigned char>(c)], of_[static_cast<unsigned char>(c)]);
    // 0x85 is the ellipsis in Windows-1251. The caller must have left room for it, as Wrap does.
    if (ellipsis) Add(index_[0x85], of_[0x85]);
    End(p, at);
  }
  void Draw(QPainter& p, QPointF at, const uint8_t* symbols, int count) const {
    Begin();
    for (int i = 0; i < count; ++i) Add(symbol_[symbols[i]], symbolOf_[symbols[i]]);
    End(p, at);
  }

 private:
  void Begin() const {
    ids_.clear();
    positions_.clear();
    x_ = 0;
  }
  void Add(quint32 id, double advance) const {
    ids_.append(id);
    // Positions are relative to the start of the baseline; End gives the run its place on the
    // page.
    positions_.append(QPointF(x_, 0));
    x_ += advance;
  }
  void End(QPainter& p, QPointF at) const {
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setGlyphIndexes(ids_);
    run.setPositions(positions_);
    p.drawGlyphRun(at, run);
  }

  QRawFont raw_;
  std::array<quint32, 256> index_{};
  std::array<double, 256> of_{};
  std::array<bool, 256> lacking_{};
  // Indexed by the symbols of AmountSymbols: 0 to 9 the digits, 10 the minus, 11 the group space.
  std::array<quint32, 12> symbol_{};
  std::array<double, 12> symbolOf_{};
  // Scratch for the run being built between Begin and End. The const Draw methods write to it, so
  // two threads must not draw with one Glyphs at the same time.
  mutable QList<quint32> ids_;
  mutable QList<QPointF> positions_;
  mutable double x_ = 0;
};

// A text in a cell: on as many lines as it needs (broken after a blank or a hyphen, else within
// a word), up to kTextLines; only a text longer than that many lines (none a register holds in
// practice) has its last line cut with "…".
constexpr int kTextLines = 6;
// One line of a wrapped text, as the bytes from `begin` up to but not including `end`. Blanks at a
// break belong to neither of the lines beside it.
struct Piece {
  std::size_t begin = 0, end = 0;
  bool ellipsis = false;
};
// After Wrap, `lines` is from 1 to kTextLines; an empty text takes one empty line.
struct Wrapped {
  int lines = 0;
  std::array<Piece, kTextLines> piece;
};

bool IsBlank(char c) {
  // Control characters count as blanks, as they are set as blanks. The no-break space of
  // Windows-1251, 0xA0, does not, so no line is broken at it.
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

// Whether `text` fits in `room`, reading no further than the room holds.
bool Fits(const Glyphs& g, std::string_view text, double room) {
  double x = 0;
  for (char c : text) {
    x += g.Of(c);
    if (x > room) return false;
  }
  return true;
}

// Fills the lines greedily: the rest of the text goes on one line if it fits, else the line ends
// at the last blank or hyphen within `room` and the next begins after it. With room for 8
// characters of equal width, "abcd efgh-ij" gives "abcd" and "efgh-ij"; with room for 10 it gives
// "abcd efgh-" and "ij".
Wrapped Wrap(const Glyphs& g, std::string_view text, double room) {
  Wrapped w;
  std::size_t start = 0;
  for (;;) {
    const std::string_view rest = text.substr(start);
    if (Fits(g, rest, room)) {
      w.piece[static_cast<std::size_t>(w.lines++)] = {start, text.size(), false};
      return w;
    }
    if (w.lines == kTextLines - 1) {  // the last line there is room for: cut
      // The ellipsis takes its width first and the text gets what is left; blanks before it are
      // then dropped, so that it follows a character.
      const double dots = room - g.Of('\x85');
      double y = 0;
      std::size_t end = start;
      while (end < text.size() && y + g.Of(text[end]) <= dots) y += g.Of(text[end++]);
      while (end > start && IsBlank(text[end - 1])) --end;
      w.piece[static_cast<std::size_t>(w.lines++)] = {start, end, true};
      return w;
    }
    // The last break that keeps this line within the cell.
    double x = 0;
    std::size_t fit = start;     // end of what fits
    std::size_t breakAt = start;  // end of the line at the last break found
    std::size_t resume = start;   // where the next line starts
    for (std::size_t i = start; i < text.size(); ++i) {
      x += g.Of(text[i]);
      if (x > room) break;
      fit = i + 1;
      // A blank at the very start is no break, as the line would come out empty. A later break
      // overwrites an earlier one, so the last that fits wins.
      if (IsBlank(text[i]) && i > start) {
        breakAt = i;
        resume = i + 1;
      } else if (text[i] == '-' && i > start) {
        // The hyphen stays at the end of its line, while a blank is left out of both lines.
        breakAt = i + 1;
        resume = i + 1;
      }
    }
    if (breakAt == start) {  // one long word: cut within it
      // At least one character is taken even if the room is narrower than it. Without that `start`
      // would not move on.
      breakAt = std::max(fit, start + 1);
      resume = breakAt;
    }
    while (breakAt > start && IsBlank(text[breakAt - 1])) --breakAt;
    while (resume < text.size() && IsBlank(text[resume])) ++resume;
    w.piece[static_cast<std::size_t>(w.lines++)] = {start, breakAt, false};
    start = resume;
  }
}

// The sums a page carries: the three contributions, their total and the debt.
using Sums = std::array<int64_t, 5>;
// With `sign` -1 a line is taken out again, which LayOut needs when it moves lines to another
// page. An absent amount counts as 0.
void AddLine(Sums& sums, const reg::StatementLine& line, int sign = 1) {
  for (std::size_t k = 0; k < 3; ++k) sums[k] += sign * line.amounts[k].value_or(0);
  sums[3] += sign * line.total;
  sums[4] += sign * line.debt;
}

// An item of the table: a member's line, a group's heading or sums, the totals.
enum class Kind : uint32_t { Line = 0, GroupHead = 1, GroupSum = 2, Totals = 3 };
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
// In the order of Column. The contributions are kFirstAmount to kFirstAmount + 2, that is 5 to 7,
// which is why kTotal is given as 8.
const std::array<QString, kColumns> kColumnTitles = {
    QStringLiteral("№"),          QStringLiteral("Ф.И.О."),      QStringLiteral("Откуда"),
    QStringLiteral("Дата входа"), QStringLiteral("Дата выхода"), QStringLiteral("Взнос 1"),
    QStringLiteral("Взнос 2"),    QStringLiteral("Взнос 3"),     QStringLiteral("Итого"),
    QStringLiteral("Долг")};

}  // namespace

QPageLayout DefaultStatementLayout() {
  // The margins are left, top, right and bottom, so an A4 sheet of 210 by 297 mm leaves 186 by 275
  // mm to print on.
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(12, 12, 12, 10),
                     QPageLayout::Millimeter);
}

// An amount in the table's form but as a string, for the figures and the notes, which are drawn as
// ordinary text.
QString PaperAmount(int64_t value) {
  std::array<uint8_t, 32> symbols{};
  const int n = AmountSymbols(value, symbols);
  QString text;
  text.reserve(n);
  for (int i = 0; i < n; ++i) {
    const uint8_t s = symbols[static_cast<std::size_t>(i)];
    text += s == kMinusSymbol ? kMinus : s == kSpaceSymbol ? kGroupSpace : QChar('0' + s);
  }
  return text;
}

// What is measured once for a page layout, together with the result of LayOut. The order of the
// members matters: the metrics and the glyph tables are built from fonts, so the fonts must be
// declared before them.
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
    bottom = area.height() - kFooterMm * kMm;
    // Centres a line of text in a row: the space above it is (row1 - ascent - descent) / 2, and
    // the ascent added to that gives this sum.
    baseline = (row1 + cellMetrics.ascent() - cellMetrics.descent()) / 2;
    // Columns: the number holds any 32-bit number, the dates ten characters, each contribution
    // nine digits with their groups and sign, the sum and the debt ten; a larger amount is set
    // narrower, never cut. The name and the origin share the rest.
    auto room = [&](int64_t value) {
      std::array<uint8_t, 32> symbols{};
      const int n = AmountSymbols(value, symbols);
      // The wider of the two faces counts, since the same column holds amounts in regular and in
      // bold type.
      return std::max(cellGlyphs.Width(symbols.data(), n), boldGlyphs.Width(symbols.data(), n)) +
             2 * padding;
    };
    std::array<double, kColumns> width{};
    width[kNumber] = cellGlyphs.Width("-2147483648") + 2 * padding;
    width[kEntry] = width[kExit] = cellGlyphs.Width("00.00.0000") + 2 * padding;
    for (int c = kFirstAmount; c < kTotal; ++c) width[static_cast<std::size_t>(c)] = room(-999999999);
    width[kTotal] = room(-9999999999);
    // A debt is shown as a positive number, so no minus is allowed for.
    width[kDebt] = room(9999999999);
    double fixed = 0;
    // The name and the origin are still 0 here and add nothing.
    for (double w : width) fixed += w;
    // The name and the origin get 20 mm between them even when less is left. If the other columns
    // took 180 mm of a page 186 mm wide, the table would come to 200 mm and `scale` to 186 / 200 =
    // 0.93.
    const double rest = std::max(area.width() - fixed, 20 * kMm);
    width[kName] = rest * 0.6;
    width[kOrigin] = rest - width[kName];
    double x = 0;
    for (int c = 0; c < kColumns; ++c) {
      left[static_cast<std::size_t>(c)] = x;
      x += width[static_cast<std::size_t>(c)];
    }
    // One entry more than there are columns: the right edge of the table, so that left[c + 1] can
    // be read for the last column too.
    left[kColumns] = x;
    scale = x > area.width() ? area.width() / x : 1.0;  // a page too narrow: the table is set smaller
    // The notes must be made before the next line, which measures the heading with them in it.
    // Otherwise the table of page 1 would be placed too high and cover them.
    MakeNotes();
    firstTableTop = Heading(nullptr) + 4 * kMm;
  }

  double Room(int column) const {
    return left[static_cast<std::size_t>(column) + 1] - left[static_cast<std::size_t>(column)] -
           2 * padding;
  }
  // A member's row: one line's height, and a line more for each further line its longest text
  // takes.
  double LineHeight(const reg::StatementLine& line) const {
    // In the order of the first five columns, so that `c` serves for both the text and its column.
    const std::array<std::string_view, 5> texts = {line.number, line.name, line.origin,
                                                   line.entryDate, line.exitDate};
    int lines = 1;
    for (int c = 0; c < 5; ++c) {
      const std::string_view text = texts[static_cast<std::size_t>(c)];
      // Wrap runs only for a text that does not fit on one line; the others leave the count as it
      // is.
      if (!Fits(cellGlyphs, text, Room(c))) lines = std::max(lines, Wrap(cellGlyphs, text, Room(c)).lines);
    }
    // A row whose longest text takes three lines is 4.6 + 2 * 3.0 = 10.6 mm high.
    return row1 + (lines - 1) * kLineStepMm * kMm;
  }
  double ItemHeight(uint32_t item) const {
    if (KindOf(item) == Kind::Line) return LineHeight(statement.Line(IndexOf(item)));
    return row1;
  }

  void MakeNotes();
  double Heading(QPainter* p) const;
  double Figures(QPainter* p, double top) const;
  void Footer(QPainter& p, int page) const;
  void TableHeader(QPainter& p, double top) const;
  void PaintLine(QPainter& p, double y, const reg::StatementLine& line) const;
  void PaintSums(QPainter& p, double y, const QString& label, const Sums& sums, QColor fill,
                 bool bold) const;
  void PaintAmount(QPainter& p, int column, double y, int64_t value, bool bold) const;
  void PaintText(QPainter& p, int column, double y, std::string_view text, bool bold,
                 bool right) const;
  void Signatures(QPainter& p, double top) const;
  Sums GroupSums(int32_t first, int32_t& members) const;

  const reg::Statement& statement;
  StatementHeading heading;
  QPageLayout layout;
  QSizeF area;
  QFont organisation, title, text, textBold, small, cell, cellBold, cellItalic;
  QFontMetricsF textMetrics, smallMetrics, cellMetrics;
  Glyphs cellGlyphs, boldGlyphs;
  // Left edges of the columns, and the table's right edge at kColumns, in dots before `scale` is
  // applied.
  std::array<double, kColumns + 1> left{};
  double scale = 1;
  double row1 = 0, headerRow = 0, padding = 0, bottom = 0, baseline = 0;
  double firstTableTop = 0;
  QStringList notes;

  // The table's rows in order, packed by Item. The header and the rows of carried sums are not
  // among them: Paint adds those to a page by its place.
  std::vector<uint32_t> items;
  struct Page {
    std::size_t first;  // its first item
    Sums carried;       // the sums of the lines before it
  };
  // A page's rows run up to the first of the next page, and on the last page to the end of
  // `items`.
  std::vector<Page> pages;
  // Set when LayOut goes over its limit. It may then have stopped early, so the pages can lack the
  // rest of the lines and the totals.
  bool pastLimit = false;
};

// Gathers the notes under the heading in the order they are printed. Each but the last is left out
// when it has nothing to tell.
void StatementPages::Impl::MakeNotes() {
  const reg::Statement& s = statement;
  // Dropped when both days are the same, since the next note names that day anyway.
  if (const auto start = s.JournalStart(); start && start != s.HoldsFrom()) {
    notes << QStringLiteral("Журнал начат %1: раньше этого дня операций в нём нет.").arg(Date(*start));
  }
  if (const auto holds = s.HoldsFrom()) {
    // The day from which the figures hold can come after the period's end; the note then says that
    // the period itself may be incomplete.
    if (*holds <= s.To()) {
      notes << QStringLiteral(
                   "Денежные показатели полны с %1: изменения, сделанные раньше вне программы "
                   "или до начала журнала, вошли в строку «Остаток/изменения вне программы» на "
                   "тот день, когда программа их нашла.")
                   .arg(Date(*holds));
    } else {
      notes << QStringLiteral(
                   "Денежные показатели периода могут быть неполны: изменения вне программы, "
                   "найденные %1, могли быть сделаны и в этом периоде.")
                   .arg(Date(*holds));
    }
  }
  if (s.MismatchCount() > 0) {
    QStringList cells;
    auto value = [](const std::optional<int64_t>& v) {
      // An empty cell is told apart from a zero, which PaperAmount writes as 0.
      return v ? PaperAmount(*v) : QStringLiteral("пусто");
    };
    for (const reg::CellMismatch& m : s.Mismatches()) {
      cells << QStringLiteral("№ %1, взнос %2: в таблице %3, по журналу %4")
                   .arg(FromCore(s.NumberOf(m.row)))
                   .arg(m.contribution)
                   .arg(value(m.table), value(m.journal));
    }
    QString note = QStringLiteral("Суммы по журналу расходятся с таблицей взносов в %1 кл.: %2")
                       .arg(s.MismatchCount())
                       .arg(cells.join("; "));
    // The list can be shorter than the count, and the note then gives the difference: 12 counted
    // and 10 listed adds "и ещё 2". The members without a row, below, are handled alike.
    if (s.MismatchCount() > static_cast<int64_t>(cells.size()))
      note += QStringLiteral(" и ещё %1").arg(s.MismatchCount() - cells.size());
    notes << note + QStringLiteral(". В ведомости — суммы по журналу.");
  }
  if (s.WithoutRowCount() > 0) {
    QStringList numbers;
    for (std::string_view n : s.WithoutRow()) numbers << FromCore(n);
    QString note = QStringLiteral("Без строки взносов: %1 (№ %2")
                       .arg(s.WithoutRowCount())
                       .arg(numbers.join(", "));
    if (s.WithoutRowCount() > static_cast<int64_t>(numbers.size()))
      note += QStringLiteral(" и ещё %1").arg(s.WithoutRowCount() - numbers.size());
    notes << note + QStringLiteral("): они в ведомости без сумм и в итоги не входят.");
  }
  if (s.RegisteredLater() > 0) {
    notes << QStringLiteral("Зарегистрированы после %1 и в ведомость не вошли: %2.")
                 .arg(Date(s.To()))
                 .arg(s.RegisteredLater());
  }
  notes << QStringLiteral(
      "В таблице — остатки по каждому взносу на конец периода; «Долг» — сумма долгов члена по "
      "взносам, положительным числом (у члена без долга графа пуста); суммы ниже нуля набраны "
      "жирным на сером. Пустая клетка — суммы нет, 0 — ноль.");
}

// The heading of page 1: what, whose, for when; the period's figures; the notes. Returns its
// height; paints it when given a painter.
double StatementPages::Impl::Heading(QPainter* p) const {
  const reg::Statement& s = statement;
  const reg::StatementSettings& settings = s.Settings();
  double y = 0;
  // Moves `y` on whether or not there is a painter, so that the height measured in the constructor
  // is the height painted. Any change to `y` in this method must stay outside the test of `p`.
  auto line = [&](const QFont& font, double height, const QString& words) {
    if (p) {
      p->setFont(font);
      const QFontMetricsF m(font);
      // `y` is the top of the line while drawText wants its baseline, hence the ascent. Words
      // wider than the page are cut with an ellipsis.
      p->drawText(QPointF(0, y + m.ascent()), m.elidedText(words, Qt::ElideRight, area.width()));
    }
    y += height;
  };
  // Without an organisation no blank line is left: the title moves up.
  if (!settings.organisation.empty())
    line(organisation, 6.5 * kMm, FromCore(settings.organisation));
  line(title, 8 * kMm, kTitle);
  line(text, 5 * kMm,
       (s.WholeJournal() ? QStringLiteral("за весь журнал: с %1 по %2")
                         : QStringLiteral("за период с %1 по %2"))
           .arg(Date(s.From()), Date(s.To())));
  line(textBold, 5 * kMm, QStringLiteral("по состоянию на %1").arg(Date(s.To())));
  QString made = QStringLiteral("Составлена %1").arg(heading.made.toString("dd.MM.yyyy"));
  if (!heading.fileName.isEmpty()) made += QStringLiteral("; файл: %1").arg(heading.fileName);
  line(small, 4.5 * kMm, made);
  // Only choices that need telling are listed; with none of them the brackets are left out as
  // well.
  QStringList choice;
  if (settings.order == reg::StatementSettings::Order::Name) choice << "по Ф.И.О.";
  if (settings.order == reg::StatementSettings::Order::Debt) choice << "по долгу";
  if (settings.debtorsOnly) choice << "только должники";
  if (settings.groupByOrigin) choice << "по группам «Откуда» с итогами";
  QString members = QStringLiteral("Членов в реестре: %1; строк в ведомости: %2")
                        .arg(s.RegisterEntries())
                        .arg(s.Lines());
  if (!choice.isEmpty()) members += QStringLiteral(" (%1)").arg(choice.join(", "));
  line(small, 5.5 * kMm, members);
  y = Figures(p, y);
  y += 2 * kMm;
  for (const QString& note : notes) {
    // A height of 1e6 dots sets no bound in practice, so boundingRect tells how tall the note is
    // once wrapped to the page's width.
    const QRectF box(0, y, area.width(), 1e6);
    const QRectF used = smallMetrics.boundingRect(box, Qt::TextWordWrap, note);
    if (p) {
      p->setFont(small);
      p->drawText(QRectF(0, y, area.width(), used.height()), Qt::TextWordWrap, note);
    }
    y += used.height() + 1 * kMm;
  }
  return y;
}

// The period's figures: a line each, a column for each contribution and for all three.
double StatementPages::Impl::Figures(QPainter* p, double top) const {
  // Indexed 0 to 2 for the contributions and 3 for all three together, as the columns are.
  const auto& f = statement.Figures();
  const double rowH = 4.8 * kMm;
  const double valueW = 28 * kMm;
  // On a page 186 mm wide four columns of 28 mm leave 74 mm, so the labels take their full 72 mm
  // and the block is 184 mm wide. On a narrower page the labels give way first.
  const double labelW = std::min(area.width() - 4 * valueW, 72 * kMm);
  const double right = labelW + 4 * valueW;
  struct Row {
    QString label;
    // A pointer to a member, so that one loop can read the same figure from each of the four
    // columns.
    int64_t reg::PeriodFigures::*value;
    bool bold;
  };
  const std::array<Row, 9> rows = {{
      {QStringLiteral("Сальдо на начало"), &reg::PeriodFigures::opening, true},
      {QStringLiteral("Начислено"), &reg::PeriodFigures::charged, false},
      {QStringLiteral("Получено"), &reg::PeriodFigures::received, false},
      {QStringLiteral("Обнулено"), &reg::PeriodFigures::reset, false},
      {QStringLiteral("Остаток/изменения вне программы"), &reg::PeriodFigures::outside, false},
      {QStringLiteral("Сальдо на конец"), &reg::PeriodFigures::closing, true},
      {QStringLiteral("Задолженность"), &reg::PeriodFigures::debt, false},
      {QStringLiteral("Переплата"), &reg::PeriodFigures::overpaid, false},
      {QStringLiteral("Членов с долгом"), &reg::PeriodFigures::debtors, false},
  }};
  // Nine rows and the titles: 10 * 4.8 = 48 mm. Painting moves on by the same ten steps, so both
  // ways of calling return the same height.
  const double height = rowH * (rows.size() + 1);
  if (!p) return top + height;
  const QPen thin(Qt::black, 0.15 * kMm);
  const QFontMetricsF bold(textBold);
  const double base = (rowH + textMetrics.ascent() - textMetrics.descent()) / 2;
  auto rightText = [&](int column, double y, const QString& words, const QFontMetricsF& m) {
    // The words end 2 mm short of the column's right edge and may take 25 of its 28 mm.
    const double end = labelW + (column + 1) * valueW - 2 * kMm;
    const double w = m.horizontalAdvance(words);
    const double room = valueW - 3 * kMm;
    if (w <= room) {
      p->drawText(QPointF(end - w, y + base), words);
      return;
    }
    p->save();  // a very large figure is set narrower, never cut
    p->translate(end - room, y + base);
    // The origin was moved to the start of the words first, so the scaling leaves that point in
    // place and their right end falls on `end`. A figure 50 mm wide is narrowed by 25 / 50 = 0.5,
    // and its height stays.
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
  for (const Row& row : rows) {
    // The closing balance gets a line above it and, through the row after it, one below.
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
      // The last column is bold in each row, so the font is set cell by cell and the metrics
      // passed on must be of the same font. With the others the right edge would be off.
      p->setFont(c == 3 || row.bold ? textBold : text);
      rightText(c, y, PaperAmount(value), c == 3 || row.bold ? bold : textMetrics);
    }
    y += rowH;
  }
  p->setPen(thin);
  // Without a brush the frame is only an outline and does not cover the figures.
  p->setBrush(Qt::NoBrush);
  p->drawRect(QRectF(0, top, right, y - top));
  p->drawLine(QPointF(labelW + 3 * valueW, top), QPointF(labelW + 3 * valueW, y));
  return y;
}

void StatementPages::Impl::Footer(QPainter& p, int page) const {
  p.setPen(Qt::black);
  p.setFont(cell);
  const double y = area.height() - 1.5 * kMm;
  QString left = QStringLiteral("%1 по состоянию на %2").arg(kTitle, Date(statement.To()));
  if (!statement.Settings().organisation.empty())
    left = FromCore(statement.Settings().organisation) + QStringLiteral(" · ") + left;
  // `page` counts from 0. The number of pages is known only after LayOut, so no footer can be
  // painted before it.
  const QString number = QStringLiteral("Стр. %1 из %2").arg(page + 1).arg(pages.size());
  const double numberW = cellMetrics.horizontalAdvance(number);
  // The page number is measured first and the text on the left is cut to stay 5 mm clear of it.
  p.drawText(QPointF(0, y), cellMetrics.elidedText(left, Qt::ElideRight, area.width() - numberW - 5 * kMm));
  p.drawText(QPointF(area.width() - numberW, y), number);
}

void StatementPages::Impl::TableHeader(QPainter& p, double top) const {
  // The fill comes first, then the titles and the lines, which it would otherwise cover.
  p.fillRect(QRectF(0, top, left[kColumns], headerRow), QColor(210, 210, 210));
  p.setPen(Qt::black);
  p.setFont(cellBold);
  for (int c = 0; c < kColumns; ++c) {
    // A title too long for one line ("Дата выхода") takes two, set at the row's foot.
    const QRectF box(left[static_cast<std::size_t>(c)] + padding, top, Room(c),
                     headerRow - 0.8 * padding);
    // The titles of the amounts stand to the right, over the ends of the numbers below them.
    const int align = c >= kFirstAmount || c == kNumber ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(box, align | Qt::AlignBottom | Qt::TextWordWrap, kColumnTitles[static_cast<std::size_t>(c)]);
  }
  const QPen thin(Qt::black, 0.15 * kMm);
  p.setPen(thin);
  p.drawRect(QRectF(0, top, left[kColumns], headerRow));
  for (int c = 1; c < kColumns; ++c)
    p.drawLine(QPointF(left[static_cast<std::size_t>(c)], top), QPointF(left[static_cast<std::size_t>(c)], top + headerRow));
}

// Wraps the text again with the same Room that LineHeight used, so that the lines drawn are the
// lines the row was made high enough for. LineHeight measures in the regular face; a bold text
// could take more lines than that.
void StatementPages::Impl::PaintText(QPainter& p, int column, double y, std::string_view words,
                                     bool bold, bool right) const {
  if (words.empty()) return;
  const Glyphs& g = bold ? boldGlyphs : cellGlyphs;
  const double room = Room(column);
  const double x0 = left[static_cast<std::size_t>(column)] + padding;
  const Wrapped w = Wrap(g, words, room);
  // Asked of the whole text and not of each line, so that its lines are all drawn in the same way.
  const bool covered = g.Covers(words);
  for (int i = 0; i < w.lines; ++i) {
    const Piece& piece = w.piece[static_cast<std::size_t>(i)];
    const std::string_view part = words.substr(piece.begin, piece.end - piece.begin);
    const double width = g.Width(part) + (piece.ellipsis ? g.Of('\x85') : 0);
    const QPointF at(right ? x0 + room - width : x0, y + baseline + i * kLineStepMm * kMm);
    if (covered) {
      g.Draw(p, at, part, piece.ellipsis);
      continue;
    }
    // A character the font lacks: Qt finds another font for it, within the cell.
    QString shown = FromCore(part);
    // Control characters become blanks here too, as they are in the glyph table.
    for (QChar& c : shown) {
      if (c.category() == QChar::Other_Control) c = QChar(' ');
    }
    if (piece.ellipsis) shown += QChar(0x2026);
    p.save();
    // Another font may be wider than the widths the text was wrapped by, so it is clipped to the
    // column. The height allows for six lines: 4.6 + 5 * 3.0 = 19.6 mm.
    p.setClipRect(QRectF(x0, y, room, row1 + (kTextLines - 1) * kLineStepMm * kMm));
    p.setFont(bold ? cellBold : cell);
    p.drawText(at, shown);
    p.restore();
  }
}

void StatementPages::Impl::PaintAmount(QPainter& p, int column, double y, int64_t value,
                                       bool bold) const {
  std::array<uint8_t, 32> symbols{};
  const int n = AmountSymbols(value, symbols);
  const Glyphs& g = bold ? boldGlyphs : cellGlyphs;
  const double width = g.Width(symbols.data(), n);
  const double room = Room(column);
  // Amounts are placed by their right edge, so that the digits of a column stand under one
  // another.
  const double end = left[static_cast<std::size_t>(column) + 1] - padding;
  if (width <= room) {
    g.Draw(p, QPointF(end - width, y + baseline), symbols.data(), n);
    return;
  }
  p.save();  // wider than its column: set narrower, never cut
  p.translate(end - room, y + baseline);
  // Narrowed across only, from the left end of the room: an amount 1.25 times as wide as its
  // column is scaled by 0.8 and still ends at `end`.
  p.scale(room / width, 1);
  g.Draw(p, QPointF(0, 0), symbols.data(), n);
  p.restore();
}

void StatementPages::Impl::PaintLine(QPainter& p, double y, const reg::StatementLine& line) const {
  // The same height that LayOut counted; the grey fills below need it to cover a row of several
  // lines.
  const double h = LineHeight(line);
  const QColor grey(215, 215, 215);
  auto cellRect = [&](int c) {
    return QRectF(left[static_cast<std::size_t>(c)], y, left[static_cast<std::size_t>(c) + 1] - left[static_cast<std::size_t>(c)], h);
  };
  p.setPen(Qt::black);
  // A number in which ValueIn finds a value stands to the right, another text to the left.
  const bool numeric = reg::ValueIn(line.number).has_value();
  PaintText(p, kNumber, y, line.number, false, numeric);
  PaintText(p, kName, y, line.name, false, false);
  PaintText(p, kOrigin, y, line.origin, false, false);
  PaintText(p, kEntry, y, line.entryDate, false, false);
  PaintText(p, kExit, y, line.exitDate, false, false);
  if (!line.hasRow) {
    p.setFont(cellItalic);
    p.setPen(QColor(80, 80, 80));
    // The words run across the columns of all three contributions.
    p.drawText(QPointF(left[kFirstAmount] + padding, y + baseline),
               cellMetrics.elidedText(QStringLiteral("нет строки взносов"), Qt::ElideRight,
                                      left[kTotal] - left[kFirstAmount] - 2 * padding));
    // The amounts are drawn in the painter's pen, so black is put back before them.
    p.setPen(Qt::black);
  }
  for (int k = 0; k < 3; ++k) {
    const auto& amount = line.amounts[static_cast<std::size_t>(k)];
    // An absent amount leaves the cell empty while 0 is printed, as the last note of the heading
    // explains.
    if (!amount) continue;
    // Filled before the amount is drawn, which the grey would otherwise cover.
    if (*amount < 0) p.fillRect(cellRect(kFirstAmount + k), grey);
    PaintAmount(p, kFirstAmount + k, y, *amount, *amount < 0);
  }
  if (line.HasAmounts()) {
    if (line.total < 0) p.fillRect(cellRect(kTotal), grey);
    PaintAmount(p, kTotal, y, line.total, line.total < 0);
    // A member without debt gets an empty cell here, not a 0.
    if (line.debt > 0) {
      p.fillRect(cellRect(kDebt), grey);
      PaintAmount(p, kDebt, y, line.debt, true);
    }
  }
}

void StatementPages::Impl::PaintSums(QPainter& p, double y, const QString& label, const Sums& sums,
                                     QColor fill, bool bold) const {
  p.fillRect(QRectF(0, y, left[kColumns], row1), fill);
  p.setPen(Qt::black);
  p.setFont(bold ? cellBold : cellItalic);
  const QFontMetricsF m(bold ? cellBold : cellItalic);
  // The label has the room of the five columns before the amounts.
  p.drawText(QPointF(padding, y + baseline),
             m.elidedText(label, Qt::ElideRight, left[kFirstAmount] - 2 * padding));
  // The order is that of Sums: the contributions at 0 to 2, the total at 3, the debt at 4. Unlike
  // in a member's line, zeros are printed and an amount below zero gets no grey of its own.
  for (int k = 0; k < 3; ++k) PaintAmount(p, kFirstAmount + k, y, sums[static_cast<std::size_t>(k)], bold);
  PaintAmount(p, kTotal, y, sums[3], bold);
  PaintAmount(p, kDebt, y, sums[4], bold);
}

// Adds up the lines from `first` on for as long as SameGroup holds, and gives their count in
// `members`. It needs the group's lines to be adjacent and `first` to be the first of them. The
// sum is of the whole group, even where the group began on an earlier page.
Sums StatementPages::Impl::GroupSums(int32_t first, int32_t& members) const {
  Sums sums{};
  int32_t i = first;
  for (; i < statement.Lines() && statement.SameGroup(first, i); ++i)
    AddLine(sums, statement.Line(i));
  members = i - first;
  return sums;
}

void StatementPages::Impl::Signatures(QPainter& p, double top) const {
  const double w = area.width();
  // Shares of the page's width. With three gaps they come to 0.34 + 0.2 + 0.26 + 0.06 = 0.86, and
  // the date gets the 0.14 that is left.
  const double labelW = w * 0.34, signW = w * 0.2, nameW = w * 0.26;
  const double gap = w * 0.02;
  const double signX = labelW + gap, nameX = signX + signW + gap, dateX = nameX + nameW + gap;
  const QPen thin(Qt::black, 0.15 * kMm);
  const std::array<QString, 2> who = {QStringLiteral("Казначей"),
                                      QStringLiteral("Председатель ревизионной комиссии")};
  // The signatures start 10 mm below the table, and each signer takes 14 mm more; the sum must
  // stay within kSignaturesMm.
  double y = top + 10 * kMm;
  for (const QString& signer : who) {
    p.setPen(Qt::black);
    p.setFont(text);
    p.drawText(QRectF(0, y, labelW, 9 * kMm), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
               signer);
    const double lineY = y + 8 * kMm;
    p.setPen(thin);
    p.drawLine(QPointF(signX, lineY), QPointF(signX + signW, lineY));
    p.drawLine(QPointF(nameX, lineY), QPointF(nameX + nameW, lineY));
    p.drawLine(QPointF(dateX, lineY), QPointF(w, lineY));
    p.setPen(Qt::black);
    p.setFont(cellItalic);
    const QFontMetricsF m(cellItalic);
    auto caption = [&](double x, double width, const QString& words) {
      // Centred under its line: half of the width left over goes before the words.
      p.drawText(QPointF(x + (width - m.horizontalAdvance(words)) / 2, lineY + 3 * kMm), words);
    };
    caption(signX, signW, QStringLiteral("(подпись)"));
    caption(nameX, nameW, QStringLiteral("(расшифровка подписи)"));
    caption(dateX, w - dateX, QStringLiteral("(дата)"));
    y += 14 * kMm;
  }
}

StatementPages::StatementPages(const reg::Statement& statement, StatementHeading heading,
                               const QPageLayout& layout)
    : impl_(std::make_unique<Impl>(statement, std::move(heading), layout)) {}

// Defined here because deleting Impl needs its full definition.
StatementPages::~StatementPages() = default;

int StatementPages::PageCount() const {
  // 0 before LayOut and after a cancelled one.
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

// Places the rows in one pass. Returns false when cancelled, with no pages left; returns true when
// done, and also as soon as the limit is passed, with the pages made so far. A negative
// `pageLimit` means no limit.
bool StatementPages::LayOut(const reg::ExportProgress& progress, int pageLimit) {
  Impl& m = *impl_;
  const reg::Statement& s = m.statement;
  m.items.clear();
  m.pages.clear();
  m.pastLimit = false;
  const int32_t n = s.Lines();
  const bool grouped = s.Settings().groupByOrigin;
  // Room for the lines and the totals; the rows of groups, if any, come on top of that.
  m.items.reserve(static_cast<std::size_t>(n) + 1);

  // Rows a page takes besides its items: the table's header and the sums carried in and out.
  const double carryRow = m.row1;
  double y = 0;
  Sums sums{};  // of the lines placed so far
  auto newPage = [&](std::size_t first) {
    // Copies the sums as they stand, so a page must be begun before the line that opens it is
    // added to them.
    m.pages.push_back({first, sums});
    // Must count the same rows that Paint draws first: page 1 has its heading and no sums carried
    // in, a later page has the header and one row of them.
    y = (m.pages.size() == 1 ? m.firstTableTop + m.headerRow : m.headerRow + carryRow);
  };
  // `after` is the space that must remain below the row: one row for the sums carried out, and for
  // a group's heading its first line as well.
  auto place = [&](uint32_t item, double h, double after, const reg::StatementLine* line) {
    // A page is begun before an item that does not fit, unless the page has none yet (page 1
    // under a long heading may have none).
    const bool empty = m.items.size() == m.pages.back().first;
    // On later pages a row that does not fit even on an empty page is placed all the same, as
    // another page would have no more room for it.
    if (y + h + after > m.bottom && (!empty || m.pages.size() == 1)) newPage(m.items.size());
    m.items.push_back(item);
    y += h;
    // Only after the page is settled, so that the sums carried into a new page leave this line
    // out.
    if (line) AddLine(sums, *line);
  };
  // There is a page even for a statement without lines, so the totals have a place and
  // pages.back() is valid.
  newPage(0);
  int32_t groupFirst = 0;
  for (int32_t i = 0; i < n; ++i) {
    if ((i & 1023) == 0 && progress && !progress(i, n)) {
      m.items.clear();
      m.pages.clear();
      return false;
    }
    const reg::StatementLine line = s.Line(i);
    const double h = m.LineHeight(line);
    if (grouped && (i == 0 || !s.SameGroup(i - 1, i))) {
      // The sum of the group that has just ended comes before the next heading. It keeps the
      // group's first line, from which GroupSums counts again at painting.
      if (i > 0) place(Item(Kind::GroupSum, groupFirst), m.row1, carryRow, nullptr);
      groupFirst = i;
      place(Item(Kind::GroupHead, i), m.row1, h + carryRow, nullptr);  // kept with its first line
    }
    place(Item(Kind::Line, i), h, carryRow, &line);
    // Tested as the lines go, so that a long statement is not laid out to its end for nothing:
    // with a limit of 500 it stops at the line that opens page 501.
    if (pageLimit >= 0 && static_cast<int>(m.pages.size()) > pageLimit) {
      m.pastLimit = true;
      return true;
    }
  }
  // The loop closes a group only when the next one begins, so the last group is closed here.
  if (grouped && n > 0) place(Item(Kind::GroupSum, groupFirst), m.row1, carryRow, nullptr);
  // The totals and the signatures end the last page; where they do not fit, the last line (and
  // what follows it) goes with them, so the last page is never without a member's line.
  if (y + m.row1 + kSignaturesMm * kMm > m.bottom) {
    const std::size_t pageFirst = m.pages.back().first;
    // Goes back over a group's sum to the last line, then over that line, then over a heading just
    // before it, which must not stay behind alone. A page ending in heading, line and sum hands on
    // all three.
    std::size_t from = m.items.size();
    while (from > pageFirst && KindOf(m.items[from - 1]) != Kind::Line) --from;
    if (from > pageFirst) --from;  // the last line on the page
    if (from > pageFirst && KindOf(m.items[from - 1]) == Kind::GroupHead) --from;
    if (from <= pageFirst) {
      newPage(m.items.size());  // the page keeps its lines; the totals begin the next one
    } else {
      // The lines to be moved are taken out of the sums before newPage records them, and added
      // back as they are placed. With sums of 500 and a last line of 40, the new page is carried
      // 460 and the sums return to 500.
      for (std::size_t it = from; it < m.items.size(); ++it) {
        if (KindOf(m.items[it]) == Kind::Line) AddLine(sums, s.Line(IndexOf(m.items[it])), -1);
      }
      // Copied first, because the resize below drops these rows from the list.
      const std::vector<uint32_t> moved(m.items.begin() + static_cast<std::ptrdiff_t>(from),
                                        m.items.end());
      m.items.resize(from);
      newPage(from);
      for (uint32_t item : moved) {
        m.items.push_back(item);
        y += m.ItemHeight(item);
        if (KindOf(item) == Kind::Line) AddLine(sums, s.Line(IndexOf(item)));
      }
    }
  }
  m.items.push_back(Item(Kind::Totals, 0));
  // The page begun for the totals may be the one that passes the limit, which the loop could not
  // see.
  if (pageLimit >= 0 && static_cast<int>(m.pages.size()) > pageLimit) m.pastLimit = true;
  // A cancel at this last call still discards the whole layout.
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
  // A page number out of range draws nothing, which also covers a layout that was cancelled or not
  // yet made.
  if (page < 0 || page >= static_cast<int>(m.pages.size())) return;
  const reg::Statement& s = m.statement;
  const bool last = page + 1 == static_cast<int>(m.pages.size());
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  double top = 0;
  if (page == 0) {
    m.Heading(&p);
    top = m.firstTableTop;
  }
  p.save();
  // Narrows the table across only, so the heights LayOut reckoned with still hold. The heading is
  // already painted, and the restore after the table leaves the signatures and the footer at full
  // width.
  if (m.scale < 1) p.scale(m.scale, 1);
  m.TableHeader(p, top);
  double y = top + m.headerRow;
  const QPen hair(QColor(120, 120, 120), 0.1 * kMm);
  const QPen thin(Qt::black, 0.15 * kMm);
  // The lines under each row and between its columns, drawn once every row is painted, so that
  // no cell's fill covers them.
  struct Rule {
    double top, bottom;
    int firstColumn;  // the columns with a line on their left
  };
  std::vector<Rule> rules;
  // Takes the row's top from `y`, so it must be called before `y` moves on. Where `full` is false
  // the lines between columns start at the amounts, since a label runs across the columns before
  // them.
  auto rule = [&](double at, bool full) { rules.push_back({y, at, full ? 1 : int{kFirstAmount}}); };
  const QColor carryFill(238, 238, 238);
  if (page > 0) {
    // `page` counts from 0, so it is also the printed number of the page before this one.
    m.PaintSums(p, y, QStringLiteral("Перенос со стр. %1").arg(page), m.pages[static_cast<std::size_t>(page)].carried,
                carryFill, false);
    rule(y + m.row1, false);
    y += m.row1;
  }
  const std::size_t first = m.pages[static_cast<std::size_t>(page)].first;
  // The last page has no next one to end at and runs to the end of the list.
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
        p.fillRect(QRectF(0, y, m.left[kColumns], m.row1), QColor(228, 228, 228));
        const std::string_view origin = s.Line(IndexOf(item)).origin;
        // A group without an origin still gets a name, the same here as in its sum.
        const QString name = origin.empty() ? QStringLiteral("не указано") : FromCore(origin);
        p.setPen(Qt::black);
        p.setFont(m.cellBold);
        const QFontMetricsF bold(m.cellBold);
        p.drawText(QPointF(m.padding, y + m.baseline),
                   bold.elidedText(QStringLiteral("Откуда: %1").arg(name), Qt::ElideRight,
                                   m.left[kColumns] - 2 * m.padding));
        // With kColumns as the first column the loop that draws the lines finds none to draw.
        rules.push_back({y, y + m.row1, int{kColumns}});  // across the whole row
        y += m.row1;
        break;
      }
      case Kind::GroupSum: {
        int32_t members = 0;
        // Summed again from the statement, since the list holds only the group's first line.
        const Sums sums = m.GroupSums(IndexOf(item), members);
        const std::string_view origin = s.Line(IndexOf(item)).origin;
        const QString name = origin.empty() ? QStringLiteral("не указано") : FromCore(origin);
        m.PaintSums(p, y, QStringLiteral("Итого по «%1»: %2").arg(name).arg(members), sums,
                    QColor(228, 228, 228), true);
        rule(y + m.row1, false);
        y += m.row1;
        break;
      }
      case Kind::Totals: {
        // The sums carried into this page plus the lines on it give the whole statement, without
        // reading the earlier pages again: 460 carried and a line of 40 make 500.
        Sums all = m.pages.back().carried;
        for (std::size_t at = m.pages.back().first; at < it; ++at) {
          if (KindOf(m.items[at]) == Kind::Line) AddLine(all, s.Line(IndexOf(m.items[at])));
        }
        const QString label = s.Settings().debtorsOnly
                                  ? QStringLiteral("Итого по должникам: %1").arg(s.Lines())
                                  : QStringLiteral("Итого по ведомости: %1").arg(s.Lines());
        m.PaintSums(p, y, label, all, QColor(205, 205, 205), true);
        rule(y + m.row1, false);
        y += m.row1;
        break;
      }
    }
  }
  // The last page ends with the totals and carries nothing on.
  if (!last) {
    m.PaintSums(p, y, QStringLiteral("Перенос на стр. %1").arg(page + 2),
                m.pages[static_cast<std::size_t>(page) + 1].carried, carryFill, false);
    rule(y + m.row1, false);
    y += m.row1;
  }
  for (const Rule& r : rules) {
    // The grey line under a row is drawn before the black ones between its columns, so the black
    // stays whole where they cross.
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
  // The frame closes the table at the `y` reached by its last row, whatever the page's free space.
  p.drawRect(QRectF(0, top, m.left[kColumns], y - top));
  p.restore();
  // `y` was not scaled, so it is still the table's foot after the restore. LayOut has kept the
  // room for the signatures.
  if (last) m.Signatures(p, y);
  m.Footer(p, page);
  p.restore();
}

}  // namespace ui
