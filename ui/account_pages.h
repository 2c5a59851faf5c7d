// A member's account on paper, with the statement's heading and signatures: the organisation,
// the title, the member, the period, "по состоянию на" and the day it was made; then a table of
// the opening balances, a line per operation (date, order number, the operation and what it
// reverses, its note, the change of each contribution and their sum), the sums of the period and
// the closing balances, the running balances carried from page to page; the signature lines.
#pragma once

#include <memory>

#include "register/member_account.h"
#include "statement_pages.h"

namespace ui {

class AccountPages : public PaperDocument {
 public:
  // The account must outlive the pages.
  AccountPages(const reg::MemberAccount& account, StatementHeading heading,
               const QPageLayout& layout);
  ~AccountPages() override;
  AccountPages(const AccountPages&) = delete;
  AccountPages& operator=(const AccountPages&) = delete;

  // Tells `progress` how many lines are done.
  bool LayOut(const reg::ExportProgress& progress = {}, int pageLimit = -1) override;
  int PageCount() const override;
  bool PastLimit() const override;
  const QPageLayout& Layout() const override;
  QSizeF AreaDots() const override;
  void Paint(QPainter& painter, int page) const override;
  std::unique_ptr<PaperDocument> OnPaper(const QPageLayout& layout) const override;
  QString Title() const override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
