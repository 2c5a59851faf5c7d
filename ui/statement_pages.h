// The contributions statement on paper: page 1 with the heading, the period's figures and the
// notes, then the members' table, with "Перенос" sums at the foot and head of each page (and a
// group's heading again on a page it goes on to), the totals row and the signature lines on the
// last page. No number or date is ever broken within itself: the name and place columns give way
// and wrap.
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
#include "statement_paper.h"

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

class StatementPages : public PaperDocument {
 public:
  // The statement must outlive the pages.
  StatementPages(const reg::Statement& statement, StatementHeading heading,
                 const QPageLayout& layout);
  ~StatementPages() override;
  StatementPages(const StatementPages&) = delete;
  StatementPages& operator=(const StatementPages&) = delete;

  // Tells `progress` how many lines are done.
  bool LayOut(const reg::ExportProgress& progress = {}, int pageLimit = -1) override;
  int PageCount() const override;
  bool PastLimit() const override;
  const QPageLayout& Layout() const override;
  QSizeF AreaDots() const override;
  void Paint(QPainter& painter, int page) const override;
  std::unique_ptr<PaperDocument> OnPaper(const QPageLayout& layout) const override;
  QString Title() const override;

  const reg::Statement& Statement() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
