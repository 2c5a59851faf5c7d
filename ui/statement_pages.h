// The contributions statement on paper: page 1 with the heading, the period's figures and the
// notes, then the members' table, with "Перенос" sums at the foot and head of each page, the
// totals row and the signature lines on the last page.
//
// Laying out reads every line once and keeps only where each page begins and the sums carried to
// it, so a page can be painted alone, in any order, at any resolution: the preview paints the
// pages it shows, the PDF writer and the printer one after another. Everything is measured in
// dots of 1/1200 inch with the fonts' design metrics, never on the device, so a page holds the
// same lines on the screen, in a PDF and on any printer.
#pragma once

#include <QDate>
#include <QPageLayout>
#include <QString>
#include <memory>

#include "register/statement.h"

class QPainter;

namespace ui {

struct StatementHeading {
  QDate made;        // the date the statement was made
  QString fileName;  // the file last opened or saved, empty for none
};

// A4, portrait, margins of 12 mm (10 mm at the foot).
QPageLayout DefaultStatementLayout();

// An amount as the paper shows it: digit groups set apart by a narrow no-break space (U+202F),
// "−" (U+2212) before a negative amount.
QString PaperAmount(int64_t value);

class StatementPages {
 public:
  static constexpr double kDotsPerInch = 1200;

  // The statement must outlive the pages.
  StatementPages(const reg::Statement& statement, StatementHeading heading,
                 const QPageLayout& layout);
  ~StatementPages();
  StatementPages(const StatementPages&) = delete;
  StatementPages& operator=(const StatementPages&) = delete;

  // Lays the pages out, telling `progress` how many lines are done; false, with no pages, when
  // it asked to stop. Laying out stops early, with PageCount() past the limit, once the pages
  // exceed `pageLimit`.
  bool LayOut(const reg::ExportProgress& progress = {}, int pageLimit = -1);
  int PageCount() const;
  // Whether LayOut stopped at the page limit.
  bool PastLimit() const;

  const QPageLayout& Layout() const;
  const reg::Statement& Statement() const;
  // The printable area in dots.
  QSizeF AreaDots() const;

  // Paints page `page` (from 0) with a painter whose units are dots, from the top left of the
  // printable area.
  void Paint(QPainter& painter, int page) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
