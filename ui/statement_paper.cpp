/*
 * Sets text and amounts for paper: makes fonts, turns numbers into small symbol codes, breaks
 * texts into lines for a cell and paints the results. Glyphs looks up the index and advance of
 * every cp1251 byte once, and both measuring and drawing then add up those same advances, so a
 * line that was found to fit is drawn at that width. Wrapping yields pieces that are offsets into
 * the text, and PaintWrapped must be given the same text they were cut from. The organisation's
 * name and the signature lines go through Qt's own text layout instead.
 */
#include "statement_paper.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>

#include "text_edge.h"

namespace ui::paper {

// The size is set in pixels, worked out from points by Pt, so the painting device's resolution has
// no say in it. The families are tried in the order given.
QFont Face(double points, bool bold, bool italic) {
  QFont font;
  font.setFamilies({"Liberation Sans", "Arial", "DejaVu Sans", "Noto Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(qRound(Pt(points)));
  font.setBold(bold);
  font.setItalic(italic);
  font.setHintingPreference(QFont::PreferNoHinting);  // the same widths at every resolution
  return font;
}

QString Day(const reg::Date& date) {
  return QString::fromStdString(reg::DateText(date));
}

// Writes the amount as codes: 0 to 9 for digits, plus one each for the minus and the group space,
// and returns how many. Digits come out lowest first and are then copied backwards. The longest
// case, the smallest int64_t, takes 19 digits, 6 spaces and a minus, 26 in all, so 32 places are
// enough.
int AmountSymbols(int64_t value, std::array<uint8_t, 32>& out) {
  std::array<uint8_t, 20> digits{};
  int n = 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart and negating it
  // as signed would overflow.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // The body runs before the test, so zero still gives one digit.
  do {
    digits[static_cast<std::size_t>(n++)] = static_cast<uint8_t>(magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int count = 0;
  if (value < 0) out[static_cast<std::size_t>(count++)] = kMinusSymbol;
  for (int i = n - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(count++)] = digits[static_cast<std::size_t>(i)];
    // Here i is the number of digits still to come. For 1234567 a space follows the 1 (i = 6) and
    // the 4 (i = 3), giving 1 234 567; none follows the last digit.
    if (i > 0 && i % 3 == 0) out[static_cast<std::size_t>(count++)] = kSpaceSymbol;
  }
  return count;
}

QString Count(int64_t count) {
  std::array<uint8_t, 32> symbols{};
  const int n = AmountSymbols(count, symbols);
  QString text;
  text.reserve(n);
  for (int i = 0; i < n; ++i) {
    const uint8_t s = symbols[static_cast<std::size_t>(i)];
    text += s == kMinusSymbol ? kMinus : s == kSpaceSymbol ? kGroupSpace : QChar('0' + s);
  }
  return text;
}

// ---------------------------------------------------------------------------------------------
// Glyphs

Glyphs::Glyphs(const QFont& font) : raw_(QRawFont::fromFont(font)) {
  // One place for each byte value, then the minus at 256 and the group space at 257, so a single
  // lookup serves both tables. Bytes below 0x20 stay blanks.
  QString all(256 + 2, QChar(' '));
  for (int byte = 0x20; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const QChar ch = FromCore(std::string_view(&c, 1)).front();
    if (ch.category() != QChar::Other_Control) all[byte] = ch;  // a control is set as a blank
  }
  all[256] = kMinus;
  all[257] = kGroupSpace;
  const QList<quint32> indexes = raw_.glyphIndexesForString(all);
  const QList<QPointF> advances = raw_.advancesForGlyphIndexes(indexes, QRawFont::UseDesignMetrics);
  for (qsizetype i = 0; i < indexes.size() && i < all.size(); ++i) {
    const auto at = static_cast<std::size_t>(i);
    if (i < 256) {
      index_[at] = indexes[i];
      of_[at] = advances[i].x();
      // Index 0 is the font's glyph for a missing character. Blanks are excepted, so a control
      // byte never counts as lacking.
      lacking_[at] = indexes[i] == 0 && all[i] != QChar(' ');
    }
  }
  for (int d = 0; d < 10; ++d) {
    symbol_[static_cast<std::size_t>(d)] = index_['0' + d];
    symbolOf_[static_cast<std::size_t>(d)] = of_['0' + d];
  }
  // The two extra symbols are read at fixed places, which is right only when there is one index
  // per character. They land at 10 and 11, the codes that kMinusSymbol and kSpaceSymbol must
  // therefore have.
  if (indexes.size() == all.size()) {
    for (int s = 0; s < 2; ++s) {
      symbol_[static_cast<std::size_t>(10 + s)] = indexes[256 + s];
      symbolOf_[static_cast<std::size_t>(10 + s)] = advances[256 + s].x();
    }
  }
}

// A single lacking character makes the answer false, and PaintWrapped then sets the whole text in
// the fallback font.
bool Glyphs::Covers(std::string_view cp1251) const {
  for (char c : cp1251) {
    if (lacking_[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

double Glyphs::Width(std::string_view cp1251) const {
  double sum = 0;
  for (char c : cp1251) sum += of_[static_cast<unsigned char>(c)];
  return sum;
}

double Glyphs::Width(const uint8_t* symbols, int count) const {
  double sum = 0;
  for (int i = 0; i < count; ++i) sum += symbolOf_[symbols[i]];
  return sum;
}

void Glyphs::Draw(QPainter& p, QPointF at, std::string_view cp1251, bool ellipsis) const {
  Begin();
  for (char c : cp1251)
    Add(index_[static_cast<unsigned char>(c)], of_[static_cast<unsigned char>(c)]);
  // 0x85 is the ellipsis in cp1251; wrapping sets aside the width of this same glyph.
  if (ellipsis) Add(index_[0x85], of_[0x85]);
  End(p, at);
}

void Glyphs::Draw(QPainter& p, QPointF at, const uint8_t* symbols, int count) const {
  Begin();
  for (int i = 0; i < count; ++i) Add(symbol_[symbols[i]], symbolOf_[symbols[i]]);
  End(p, at);
}

// The run is gathered in members that are reused from one draw to the next, so Begin, the Adds and
// End go in this order, and one run must end before another begins.
void Glyphs::Begin() const {
  ids_.clear();
  positions_.clear();
  x_ = 0;
}

void Glyphs::Add(quint32 id, double advance) const {
  ids_.append(id);
  positions_.append(QPointF(x_, 0));
  x_ += advance;
}

void Glyphs::End(QPainter& p, QPointF at) const {
  QGlyphRun run;
  run.setRawFont(raw_);
  run.setGlyphIndexes(ids_);
  run.setPositions(positions_);
  p.drawGlyphRun(at, run);
}

// ---------------------------------------------------------------------------------------------
// Texts in cells

namespace {

// The no-break space, 0xA0 in cp1251, is not a blank here, so no line breaks at it.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
}

// The widths of a text measured again against the room they were measured for: the sums of the
// same advances in another order may differ in the last bits.
constexpr double kSlack = 1e-6;

}  // namespace

// Stops at the first character past the room, so a long text is not read to its end.
bool Fits(const Glyphs& g, std::string_view text, double room) {
  double x = 0;
  for (char c : text) {
    x += g.Of(c);
    if (x > room + kSlack) return false;
  }
  return true;
}

namespace {

// Breaks the text into lines, telling `line` each piece; returns how many.
template <typename Line>
int Lines(const Glyphs& g, std::string_view text, double room, int mostLines, Breaks breaks,
          Line&& line) {
  // Wrap uses the line number as an index into its pieces, hence the upper limit. At least one
  // line is always made, even for an empty text.
  mostLines = std::clamp(mostLines, 1, kMostLines);
  int lines = 0;
  std::size_t start = 0;
  for (;;) {
    const std::string_view rest = text.substr(start);
    if (Fits(g, rest, room)) {
      line(lines++, Piece{start, text.size(), false, false});
      return lines;
    }
    // The last break that keeps this line within the cell.
    double x = 0;
    std::size_t fit = start;      // end of what fits
    std::size_t breakAt = start;  // end of the line at the last break found
    std::size_t resume = start;   // where the next line starts
    for (std::size_t i = start; i < text.size(); ++i) {
      x += g.Of(text[i]);
      if (x > room + kSlack) break;
      fit = i + 1;
      if (IsBlank(text[i]) && i > start) {
        breakAt = i;
        resume = i + 1;
      } else if (text[i] == '-' && i > start && breaks == Breaks::InWords) {
        // The hyphen stays at the end of its line, and it has already been counted as fitting. A
        // blank, by contrast, is left out of both lines.
        breakAt = i + 1;
        resume = i + 1;
      }
    }
    bool squeezed = false;
    if (breakAt == start) {
      if (breaks == Breaks::InWords) {  // one long word: cut within it
        // At least one character is taken even when none fits; otherwise start would not move and
        // the loop would never end.
        breakAt = std::max(fit, start + 1);
      } else {  // the whole word on its line, set narrower
        breakAt = start;
        while (breakAt < text.size() && !IsBlank(text[breakAt])) ++breakAt;
        squeezed = true;
      }
      resume = breakAt;
    }
    if (lines == mostLines - 1) {  // the last line there is room for: cut
      // The last line is filled afresh from its start, ignoring word breaks. With a room of 100,
      // an ellipsis of 10 and characters of 20, dots is 90: four characters reach 80 and a fifth
      // would pass it.
      const double dots = room - g.Of('\x85');
      double y = 0;
      std::size_t end = start;
      while (end < text.size() && y + g.Of(text[end]) <= dots) y += g.Of(text[end++]);
      while (end > start && IsBlank(text[end - 1])) --end;
      line(lines++, Piece{start, end, true, false});
      return lines;
    }
    while (breakAt > start && IsBlank(text[breakAt - 1])) --breakAt;
    while (resume < text.size() && IsBlank(text[resume])) ++resume;
    line(lines++, Piece{start, breakAt, false, squeezed});
    start = resume;
    // Only blanks were left after the break, so no empty line is added for them.
    if (start >= text.size()) return lines;
  }
}

}  // namespace

Wrapped Wrap(const Glyphs& g, std::string_view text, double room, int mostLines, Breaks breaks) {
  Wrapped w;
  w.lines = Lines(g, text, room, mostLines, breaks,
                  [&](int i, const Piece& piece) { w.piece[static_cast<std::size_t>(i)] = piece; });
  return w;
}

// Breaks exactly as Wrap does but keeps no pieces, so for the same arguments the two counts agree.
int WrapLines(const Glyphs& g, std::string_view text, double room, int mostLines, Breaks breaks) {
  return Lines(g, text, room, mostLines, breaks, [](int, const Piece&) {});
}

void PaintWrapped(QPainter& p, const Glyphs& g, const QFont& fallback, double x0, double room,
                  double top, double baseline, double step, std::string_view text, const Wrapped& w,
                  bool right) {
  if (text.empty()) return;
  const bool covered = g.Covers(text);
  for (int i = 0; i < w.lines; ++i) {
    const Piece& piece = w.piece[static_cast<std::size_t>(i)];
    const std::string_view part = text.substr(piece.begin, piece.end - piece.begin);
    const double width = g.Width(part) + (piece.ellipsis ? g.Of('\x85') : 0);
    const double y = top + baseline + i * step;
    // The width is tested again because a word that just fills the room, with the blank after it
    // running over, is marked squeezed too and needs no narrowing.
    if (piece.squeezed && width > room) {  // a number or a date wider than its cell: narrower
      p.save();
      p.translate(x0, y);
      // Only the width shrinks: a room of 600 and a text of 800 give 0.75. The origin was moved to
      // the cell's left edge first, so the piece fills the cell exactly and alignment no longer
      // matters.
      p.scale(room / width, 1);
      if (covered) {
        g.Draw(p, QPointF(0, 0), part);
      } else {
        p.setFont(fallback);
        p.drawText(QPointF(0, 0), FromCore(part));
      }
      p.restore();
      continue;
    }
    const QPointF at(right ? x0 + room - width : x0, y);
    if (covered) {
      g.Draw(p, at, part, piece.ellipsis);
      continue;
    }
    // A character the font lacks: Qt finds another font for it, within the cell.
    QString shown = FromCore(part);
    for (QChar& c : shown) {
      if (c.category() == QChar::Other_Control) c = QChar(' ');
    }
    if (piece.ellipsis) shown += QChar(0x2026);
    p.save();
    // The width was measured with g's advances, not those of the font Qt picks, so the drawn text
    // may be wider than the room; the clip keeps it out of the next column.
    p.setClipRect(QRectF(x0, top, room, baseline + (w.lines + 1) * step));
    p.setFont(fallback);
    p.drawText(at, shown);
    p.restore();
  }
}

// Right-aligned: the last digit ends at x0 + room, so amounts in a column line up by their units.
void PaintAmount(QPainter& p, const Glyphs& g, double x0, double room, double baseline,
                 int64_t value) {
  std::array<uint8_t, 32> symbols{};
  const int n = AmountSymbols(value, symbols);
  const double width = g.Width(symbols.data(), n);
  const double end = x0 + room;
  if (width <= room + kSlack) {
    g.Draw(p, QPointF(end - width, baseline), symbols.data(), n);
    return;
  }
  p.save();  // wider than its column: set narrower, never cut
  p.translate(x0, baseline);
  p.scale(room / width, 1);
  g.Draw(p, QPointF(0, 0), symbols.data(), n);
  p.restore();
}

// ---------------------------------------------------------------------------------------------
// The heading's organisation and the signatures

QStringList OrganisationLines(std::string_view cp1251, const QFont& font, double width) {
  // Two lines hold far fewer characters than this, whatever the font; the rest is never read.
  constexpr std::size_t kRead = 600;
  // One byte is one character in cp1251, so the cut cannot split one. Runs of blanks and line
  // breaks become single spaces.
  const QString name = FromCore(cp1251.substr(0, kRead)).simplified();
  if (name.isEmpty()) return {};
  const QFontMetricsF metrics(font);
  QTextLayout layout(name, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  int start = 0, rest = 0;  // where the last line made starts, and where the text after it
  for (int i = 0; i < 2; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    start = line.textStart();
    rest = line.textStart() + line.textLength();
    lines << name.mid(start, line.textLength()).trimmed();
  }
  layout.endLayout();
  if (rest < name.size()) {
    // More than two lines: the second shows what it can of the rest, cut with "…".
    lines.last() = metrics.elidedText(name.mid(start), Qt::ElideRight, width);
  } else if (cp1251.size() > kRead) {
    // Reached when the part read fits in two lines although more text follows, as when much of it
    // was blanks that were merged. Characters are dropped until the ellipsis fits.
    QString last = lines.last();
    while (!last.isEmpty() && metrics.horizontalAdvance(last + QChar(0x2026)) > width) last.chop(1);
    lines.last() = last + QChar(0x2026);
  }
  return lines;
}

// The label, signature and name take 0.34, 0.2 and 0.26 of the width, with three gaps of 0.02,
// which leaves 0.14 for the date. The caller needs about 36 mm free below top: the second signer's
// captions have their baseline at 10 + 14 + 8 + 3 = 35 mm.
void PaintSignatures(QPainter& p, double top, double w) {
  const double labelW = w * 0.34, signW = w * 0.2, nameW = w * 0.26;
  const double gap = w * 0.02;
  const double signX = labelW + gap, nameX = signX + signW + gap, dateX = nameX + nameW + gap;
  const QPen thin(Qt::black, 0.15 * kMm);
  const QFont text = Face(9), caption = Face(7, false, true);
  const std::array<QString, 2> who = {QStringLiteral("Казначей"),
                                      QStringLiteral("Председатель ревизионной комиссии")};
  double y = top + 10 * kMm;
  for (const QString& signer : who) {
    p.setPen(Qt::black);
    p.setFont(text);
    // Aligned to the bottom of its box, so a label that wraps grows upwards and its last line
    // stays level with the rules.
    p.drawText(QRectF(0, y, labelW, 9 * kMm), Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap,
               signer);
    const double lineY = y + 8 * kMm;
    p.setPen(thin);
    p.drawLine(QPointF(signX, lineY), QPointF(signX + signW, lineY));
    p.drawLine(QPointF(nameX, lineY), QPointF(nameX + nameW, lineY));
    p.drawLine(QPointF(dateX, lineY), QPointF(w, lineY));
    p.setPen(Qt::black);
    p.setFont(caption);
    const QFontMetricsF m(caption);
    auto under = [&](double x, double width, const QString& words) {
      p.drawText(QPointF(x + (width - m.horizontalAdvance(words)) / 2, lineY + 3 * kMm), words);
    };
    under(signX, signW, QStringLiteral("(подпись)"));
    under(nameX, nameW, QStringLiteral("(расшифровка подписи)"));
    under(dateX, w - dateX, QStringLiteral("(дата)"));
    y += 14 * kMm;
  }
}

}  // namespace ui::paper
