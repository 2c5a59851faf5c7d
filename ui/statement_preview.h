// The print preview of the statement or of a member's account. Qt's own preview paints every
// page at once and keeps them all;
// this one lays the pages out (with progress and Cancel), keeps only where each begins, and paints
// the pages in view on demand into a cache of bounded size, so its memory does not grow with the
// page count. A change of paper or orientation lays the pages out anew, and a statement of more
// pages than the limit is not shown (it can still be printed).
#pragma once

#include <QDialog>
#include <QImage>
#include <QPrinter>
#include <functional>
#include <memory>

#include "register/statement.h"
#include "statement_pages.h"

class QAction;
class QLabel;
class QSpinBox;
class QToolBar;

namespace ui {

class PreviewPages;

class StatementPreview : public QDialog {
  Q_OBJECT
 public:
  // A document, not laid out yet; failures (a printer refusing the job, a save of a PDF file
  // failing) are told through `fail`.
  StatementPreview(QPrinter& printer, std::unique_ptr<PaperDocument> document, int pageLimit,
                   std::function<void(const QString&)> fail, QWidget* parent = nullptr);
  // The statement's.
  StatementPreview(QPrinter& printer, const reg::Statement& statement, StatementHeading heading,
                   int pageLimit, std::function<void(const QString&)> fail,
                   QWidget* parent = nullptr);
  ~StatementPreview() override;

  // Lays the pages out for the printer's paper, with progress and Cancel shown over `progressParent`
  // after half a second; false when cancelled (the pages stay as they were).
  bool LayOut(QWidget* progressParent = nullptr);
  const PaperDocument& Pages() const { return *pages_; }
  // Whether the pages exceed the limit, and are not shown.
  bool PastLimit() const;

  // Changes the paper's orientation, as its buttons do: the pages are laid out anew (a cancel
  // keeps the old ones).
  void SetOrientation(QPageLayout::Orientation orientation);
  // Prints as the print button does: the print dialog, then the pages.
  void Print();
  // Buttons that export the document as PDF and as CSV, each running `pdf` or `csv`.
  void OfferExports(std::function<void()> pdf, std::function<void()> csv);
  void ExportPdf();
  void ExportCsv();

  // The image of a page as shown, painted on demand (from the cache where it is there).
  const QImage& PageImage(int page);
  // Bytes the cache of painted pages holds.
  std::size_t CacheBytes() const;
  static constexpr std::size_t kCacheLimit = 64u << 20;

  // When set, called instead of showing the system's print dialog; false cancels (tests).
  std::function<bool(QPrinter&)> PrintDialogPresenter;
  // Before a PDF file is written over: tells the user of a copy an earlier save kept.
  std::function<void(const std::string& path)> BeforeSave;
  // After a print to a file wrote it whole: its name.
  std::function<void(const QString& path)> AfterSave;

 private:
  void Relaid();
  void ShowPageNumber(int page);

  QPrinter& printer_;
  int pageLimit_;
  std::function<void(const QString&)> fail_;
  std::unique_ptr<PaperDocument> pages_;  // the document as laid out last
  QToolBar* bar_ = nullptr;
  QAction* setup_ = nullptr;  // "Параметры страницы..."
  std::function<void()> exportPdf_, exportCsv_;
  PreviewPages* view_ = nullptr;
  QSpinBox* pageBox_ = nullptr;
  QLabel* pageCount_ = nullptr;
  QAction* portrait_ = nullptr;
  QAction* landscape_ = nullptr;
};

}  // namespace ui
