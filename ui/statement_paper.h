// What the statement's documents share on paper: a document laid out once and painted a page at
// a time (the statement, a member's account), the faces, the table's texts measured and set with
// the fonts' design metrics (the same widths on every device), amounts in digit groups, the
// heading's organisation bounded to two lines, and the signature lines.
//
// Everything is measured in dots of 1/1200 inch.
#pragma once

#include <QFont>
#include <QList>
#include <QPageLayout>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "register/statement.h"

class QPainter;

namespace ui {

// A document on paper: laid out once (reading what it shows once, keeping only where each page
// begins), then painted a page at a time, in any order, at any resolution.
class PaperDocument {
 public:
  static constexpr double kDotsPerInch = 1200;

  virtual ~PaperDocument() = default;
  // Lays the pages out, telling `progress` how far it came; false, with no pages, when it asked
  // to stop. Laying out stops early, with PageCount() past the limit, once the pages exceed
  // `pageLimit`.
  virtual bool LayOut(const reg::ExportProgress& progress = {}, int pageLimit = -1) = 0;
  virtual int PageCount() const = 0;
  // Whether LayOut stopped at the page limit.
  virtual bool PastLimit() const = 0;
  virtual const QPageLayout& Layout() const = 0;
  // The printable area in dots.
  virtual QSizeF AreaDots() const = 0;
  // Paints page `page` (from 0) with a painter whose units are dots, from the top left of the
  // printable area.
  virtual void Paint(QPainter& painter, int page) const = 0;
  // The same document on other paper, not laid out yet.
  virtual std::unique_ptr<PaperDocument> OnPaper(const QPageLayout& layout) const = 0;
  // Its title, for the PDF file and the print job.
  virtual QString Title() const = 0;
};

namespace paper {

constexpr double kMm = PaperDocument::kDotsPerInch / 25.4;
constexpr double Pt(double points) {
  return points * PaperDocument::kDotsPerInch / 72;
}
constexpr QChar kMinus(0x2212);
constexpr QChar kGroupSpace(0x202F);

QFont Face(double points, bool bold = false, bool italic = false);
QString Day(const reg::Date& date);  // "14.03.2026"
// A count set in digit groups as amounts are: "25 000".
QString Count(int64_t count);

// The symbols of an amount: digits 0 to 9, then the minus and the group space.
enum : uint8_t { kMinusSymbol = 10, kSpaceSymbol = 11 };
int AmountSymbols(int64_t value, std::array<uint8_t, 32>& out);

// The glyph and advance (design metrics, in dots) of each Windows-1251 character and of the
// amounts' symbols in one font, so that the table's texts are measured and set without laying
// them out: the same widths on every device.
class Glyphs {
 public:
  explicit Glyphs(const QFont& font);
  // Whether the font has every character of the text.
  bool Covers(std::string_view cp1251) const;
  double Width(std::string_view cp1251) const;
  double Of(char c) const { return of_[static_cast<unsigned char>(c)]; }
  double Width(const uint8_t* symbols, int count) const;
  // Sets the text with its baseline starting at `at`, "…" after it when asked.
  void Draw(QPainter& p, QPointF at, std::string_view cp1251, bool ellipsis = false) const;
  void Draw(QPainter& p, QPointF at, const uint8_t* symbols, int count) const;

 private:
  void Begin() const;
  void Add(quint32 id, double advance) const;
  void End(QPainter& p, QPointF at) const;

  QRawFont raw_;
  std::array<quint32, 256> index_{};
  std::array<double, 256> of_{};
  std::array<bool, 256> lacking_{};
  std::array<quint32, 12> symbol_{};
  std::array<double, 12> symbolOf_{};
  mutable QList<quint32> ids_;
  mutable QList<QPointF> positions_;
  mutable double x_ = 0;
};

// A text in a cell on as many lines as it needs, up to a limit; only a text longer than that has
// its last line cut with "…". Names, places and notes are broken after a blank or a hyphen, else
// within a word; numbers and dates never within a word: a word wider than its cell is set
// narrower on a line of its own.
constexpr int kMostLines = 24;
enum class Breaks { InWords, NotInWords };
struct Piece {
  std::size_t begin = 0, end = 0;
  bool ellipsis = false;
  bool squeezed = false;  // wider than the cell: set narrower
};
struct Wrapped {
  int lines = 0;
  std::array<Piece, kMostLines> piece;
};
// Whether `text` fits in `room`, reading no further than the room holds.
bool Fits(const Glyphs& g, std::string_view text, double room);
Wrapped Wrap(const Glyphs& g, std::string_view text, double room, int mostLines, Breaks breaks);
// How many lines Wrap makes.
int WrapLines(const Glyphs& g, std::string_view text, double room, int mostLines, Breaks breaks);

// A cell's text set as Wrap wraps it, its first baseline at `baseline`, lines `step` apart, left
// or right in the room; characters the font lacks are set by Qt in `fallback`, within the cell.
void PaintWrapped(QPainter& p, const Glyphs& g, const QFont& fallback, double x0, double room,
                  double top, double baseline, double step, std::string_view text, const Wrapped& w,
                  bool right);
// An amount set right in its room, narrower where wider than it, never cut.
void PaintAmount(QPainter& p, const Glyphs& g, double x0, double room, double baseline,
                 int64_t value);

// The organisation's name as a heading shows it: at most two lines of `width` in `font`, the
// second cut with "…" where there is more. Reads no more of the name than two lines can show.
QStringList OrganisationLines(std::string_view cp1251, const QFont& font, double width);

// The signature lines ("Казначей", "Председатель ревизионной комиссии") from `top` over
// `width`; kSignaturesMm high.
constexpr double kSignaturesMm = 38.0;
void PaintSignatures(QPainter& p, double top, double width);

}  // namespace paper
}  // namespace ui
