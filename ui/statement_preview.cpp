/*
 * Shows a paged document on screen before printing, lets the user change its paper, orientation
 * and zoom, and prints it to a printer or a PDF file. The dialog owns the current layout while the
 * scrolling view only borrows a pointer to it, so a new layout has to reach the view through
 * Relaid before the next paint. LayOut must succeed once before there are pages to see. Scrolling
 * then reports the current page to the page box, and a number entered there scrolls the view. A
 * cancelled layout leaves the old pages, and its callers put the old paper back on the printer.
 */
#include "statement_preview.h"

#include <QAbstractScrollArea>
#include <QActionGroup>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPaintEvent>
#include <QPrintDialog>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolBar>
#include <QVBoxLayout>
#include <list>
#include <tuple>

#include "progress.h"
#include "register/errors.h"
#include "register/window_rules.h"
#include "register_file/files/safe_save.h"
#include "statement.h"
#include "text_edge.h"

namespace ui {

// The pages, one under the other, painted when in view; the painted ones kept in a cache of
// bounded size, the least recently shown dropped first.
class PreviewPages : public QAbstractScrollArea {
 public:
  explicit PreviewPages(QWidget* parent) : QAbstractScrollArea(parent) {
    // The pages stand on a grey ground, their shadow beside them: on the view's white ground a
    // page's right shadow looked like a second scroll bar.
    setBackgroundRole(QPalette::Dark);
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    verticalScrollBar()->setSingleStep(40);
  }

  // The pages to show, or none and a message instead.
  void Show(const PaperDocument* pages, const QString& message) {
    // Borrowed, not owned: the document must stay alive until the next Show. The cached images
    // belong to the former pages, so they are dropped before anything is painted again.
    pages_ = pages;
    message_ = message;
    Forget();
    Arrange();
    viewport()->update();
  }
  // Pixels per millimetre; 0 fits the page's width to the view.
  void SetZoom(double pxPerMm) {
    zoom_ = pxPerMm;
    Forget();
    Arrange();
    viewport()->update();
  }
  double Zoom() const { return PxPerMm(); }
  int Count() const { return pages_ ? pages_->PageCount() : 0; }
  int CurrentPage() const {
    const double step = PageStep();
    // The next page counts as current once two thirds of a step have scrolled by: with a step of
    // 900, an offset of 599 gives page 0 and 600 gives (600 + 300) / 900 = 1. The margin also
    // absorbs the fraction that ScrollTo cuts off.
    return step > 0 ? std::clamp(static_cast<int>((verticalScrollBar()->value() + step / 3) / step),
                                 0, std::max(Count() - 1, 0))
                    : 0;
  }
  // Takes pages beyond either end, as the scroll bar clamps its value; the ◀ and ▶ buttons rely on
  // that.
  void ScrollTo(int page) {
    verticalScrollBar()->setValue(static_cast<int>(page * PageStep()));
  }
  std::function<void(int)> OnPage;

  // The reference points into the cache and lasts until that entry is dropped, by Forget or by the
  // painting of further pages. There must be a document, since pages_ is used unchecked here.
  const QImage& Image(int page) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->page != page) continue;
      cache_.splice(cache_.begin(), cache_, it);  // the most recent first
      return cache_.front().image;
    }
    const double dpr = devicePixelRatioF();
    // The bitmap has the screen's physical pixels, while the painter goes on working in logical
    // ones: at a ratio of 2, a page of 840 x 1188 is stored as 1680 x 2376.
    const QSizeF size = PageSizePx() * dpr;
    QImage image(size.toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    {
      // The inner block ends the painter before the image is moved into the cache.
      QPainter p(&image);
      p.setRenderHint(QPainter::Antialiasing);
      p.setRenderHint(QPainter::TextAntialiasing);
      const QMarginsF margins = pages_->Layout().margins(QPageLayout::Millimeter);
      const double mm = PxPerMm();
      // The document paints from the corner of the printable area, so the margins are shifted in
      // pixels before the scale to dots applies; in the other order they would shrink with it. At
      // 4 px per mm the scale is 4 * 25.4 / 1200, about 0.085, so 1200 dots become 101.6 pixels,
      // one inch.
      p.translate(margins.left() * mm, margins.top() * mm);
      p.scale(mm * 25.4 / PaperDocument::kDotsPerInch, mm * 25.4 / PaperDocument::kDotsPerInch);
      pages_->Paint(p, page);
    }
    bytes_ += static_cast<std::size_t>(image.sizeInBytes());
    cache_.push_front({page, std::move(image)});
    // Bounded: the least recently shown go, but the pages now in view stay.
    while (bytes_ > StatementPreview::kCacheLimit && cache_.size() > 3) {
      // Dropping starts after the new image went in at the front and stops at three entries, so
      // the image returned below is never the one dropped, however large. At 4 bytes a pixel, a
      // page of 840 x 1188 takes 3,991,680 bytes, and 16 such pages fit in the limit.
      bytes_ -= static_cast<std::size_t>(cache_.back().image.sizeInBytes());
      cache_.pop_back();
    }
    return cache_.front().image;
  }
  std::size_t Bytes() const { return bytes_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(viewport());
    if (!message_.isEmpty() || !pages_) {
      p.setPen(palette().color(QPalette::BrightText));
      p.drawText(viewport()->rect().adjusted(40, 40, -40, -40), Qt::AlignCenter | Qt::TextWordWrap,
                 message_);
      return;
    }
    const QSizeF page = PageSizePx();
    const double step = PageStep();
    const int top = verticalScrollBar()->value();
    const double x = std::max(kGap, (viewport()->width() - page.width()) / 2) -
                     horizontalScrollBar()->value();
    // Each page has its gap above it, so page i ends exactly at (i + 1) * step. With a step of
    // 1204 and an offset of 2500 the first page is 2, drawn at 2408 + 16 - 2500 = -76, partly
    // above the view.
    const int first = std::max(0, static_cast<int>(top / step));
    for (int i = first; i < Count(); ++i) {
      const double y = i * step + kGap - top;
      if (y > viewport()->height()) break;
      const QRectF at(x, y, page.width(), page.height());
      p.fillRect(at.translated(3, 3), QColor(0, 0, 0, 80));
      p.drawImage(at.topLeft(), Image(i));
    }
  }
  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    const int page = CurrentPage();
    if (zoom_ == 0) Forget();  // fitted to the width, which changed
    Arrange();
    ScrollTo(page);
  }
  void scrollContentsBy(int, int) override {
    viewport()->update();
    // Also reached when Arrange shortens the range and the bar's value is clamped, so the page box
    // follows that too.
    if (OnPage) OnPage(CurrentPage());
  }

 private:
  static constexpr double kGap = 16;
  QSizeF PageSizeMm() const {
    // Without a document A4 stands in, which keeps the page step above zero for the arithmetic of
    // scrolling and resizing.
    return pages_ ? pages_->Layout().fullRect(QPageLayout::Millimeter).size() : QSizeF(210, 297);
  }
  double PxPerMm() const {
    if (zoom_ > 0) return zoom_;
    // A view 872 pixels wide gives (872 - 32) / 210 = 4 px per mm for A4. The floor of 0.5 keeps
    // the scale positive when the view is narrower than its two gaps.
    return std::max(0.5, (viewport()->width() - 2 * kGap) / PageSizeMm().width());
  }
  QSizeF PageSizePx() const { return PageSizeMm() * PxPerMm(); }
  double PageStep() const { return PageSizePx().height() + kGap; }
  // Has to run after each change of pages, zoom or view size, since the scroll ranges derive from
  // all three. Three pages with a step of 1204 take 3 * 1204 + 16 = 3628 pixels, so a view 900
  // high scrolls up to 2728.
  void Arrange() {
    const QSizeF page = PageSizePx();
    const int total = message_.isEmpty() ? static_cast<int>(Count() * PageStep() + kGap) : 0;
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    horizontalScrollBar()->setRange(
        0, std::max(0, static_cast<int>(page.width() + 2 * kGap) - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
  }
  void Forget() {
    cache_.clear();
    bytes_ = 0;
  }

  struct Painted {
    int page;
    QImage image;
  };
  const PaperDocument* pages_ = nullptr;
  QString message_;
  double zoom_ = 0;
  std::list<Painted> cache_;
  // Kept equal to the sum of the sizes of the images in cache_; code that adds or drops an entry
  // must adjust it.
  std::size_t bytes_ = 0;
};

StatementPreview::StatementPreview(QPrinter& printer, const reg::Statement& statement,
                                   StatementHeading heading, int pageLimit,
                                   std::function<void(const QString&)> fail, QWidget* parent)
    : StatementPreview(printer,
                       std::make_unique<StatementPages>(statement, std::move(heading),
                                                        printer.pageLayout()),
                       pageLimit, std::move(fail), parent) {}

StatementPreview::StatementPreview(QPrinter& printer, std::unique_ptr<PaperDocument> document,
                                   int pageLimit, std::function<void(const QString&)> fail,
                                   QWidget* parent)
    : QDialog(parent),
      printer_(printer),
      pageLimit_(pageLimit),
      fail_(std::move(fail)),
      pages_(std::move(document)) {
  setWindowTitle(pages_->Title() + QStringLiteral(" — просмотр"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  auto* bar = bar_ = new QToolBar(this);
  bar->addAction(QStringLiteral("Печать..."), this, [this] { Print(); });
  setup_ = bar->addAction(QStringLiteral("Параметры страницы..."), this, [this] {
    const QPageLayout before = printer_.pageLayout();
    QPageSetupDialog dialog(&printer_, this);
    if (dialog.exec() != QDialog::Accepted || printer_.pageLayout().isEquivalentTo(before)) return;
    // The dialog has already changed the printer, so a cancelled layout must undo that, or the
    // printer's paper would no longer match the pages shown.
    if (!LayOut(this)) printer_.setPageLayout(before);
  });
  bar->addSeparator();
  auto* orientation = new QActionGroup(this);
  portrait_ = bar->addAction(QStringLiteral("Книжная"), this,
                             [this] { SetOrientation(QPageLayout::Portrait); });
  landscape_ = bar->addAction(QStringLiteral("Альбомная"), this,
                              [this] { SetOrientation(QPageLayout::Landscape); });
  for (QAction* a : {portrait_, landscape_}) {
    a->setCheckable(true);
    orientation->addAction(a);
  }
  bar->addSeparator();
  // Zoom() gives the scale in effect, so the first step away from the fitted width starts from
  // what is on screen, not from the stored 0.
  bar->addAction(QStringLiteral("−"), this, [this] { view_->SetZoom(view_->Zoom() / 1.25); });
  bar->addAction(QStringLiteral("+"), this, [this] { view_->SetZoom(view_->Zoom() * 1.25); });
  bar->addAction(QStringLiteral("По ширине"), this, [this] { view_->SetZoom(0); });
  bar->addSeparator();
  bar->addAction(QStringLiteral("◀"), this, [this] { view_->ScrollTo(view_->CurrentPage() - 1); });
  bar->addWidget(new QLabel(QStringLiteral(" Стр. "), bar));
  pageBox_ = new QSpinBox(bar);
  pageBox_->setAccessibleName(QStringLiteral("Страница"));
  bar->addWidget(pageBox_);
  pageCount_ = new QLabel(bar);
  bar->addWidget(pageCount_);
  bar->addAction(QStringLiteral("▶"), this, [this] { view_->ScrollTo(view_->CurrentPage() + 1); });
  bar->addSeparator();
  bar->addAction(QStringLiteral("Закрыть"), this, &QDialog::reject);

  view_ = new PreviewPages(this);
  view_->OnPage = [this](int page) { ShowPageNumber(page); };
  connect(pageBox_, &QSpinBox::valueChanged, this, [this](int page) {
    // Entering the number of the page already current leaves the offset within it alone.
    if (page - 1 != view_->CurrentPage()) view_->ScrollTo(page - 1);
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(view_, 1);
  const QRect screen = QGuiApplication::primaryScreen()
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect(0, 0, 1024, 768);
  resize(std::min(900, screen.width() * 9 / 10), screen.height() * 9 / 10);
}

StatementPreview::~StatementPreview() = default;

// A count equal to the limit is still shown.
bool StatementPreview::PastLimit() const {
  return pages_->PageCount() > pageLimit_;
}

bool StatementPreview::LayOut(QWidget* progressParent) {
  // The new layout is built in a separate document and replaces the old one only when complete, so
  // a cancel leaves the view's pointer and cache valid.
  std::unique_ptr<PaperDocument> pages = pages_->OnPaper(printer_.pageLayout());
  ProgressShown progress(progressParent ? progressParent : parentWidget(),
                         QStringLiteral("Разметка страниц…"));
  if (!pages->LayOut([&](int64_t done, int64_t total) { return progress.Continue(done, total); }))
    return false;
  pages_ = std::move(pages);
  Relaid();
  return true;
}

void StatementPreview::Relaid() {
  const int count = pages_->PageCount();
  // Checking a button from code emits toggled, not triggered, so this does not start another
  // SetOrientation.
  const bool landscape = printer_.pageLayout().orientation() == QPageLayout::Landscape;
  (landscape ? landscape_ : portrait_)->setChecked(true);
  if (PastLimit()) {
    view_->Show(pages_.get(),
                QStringLiteral("«%1» занимает %2 стр. — больше, чем показывает просмотр "
                               "(%3). Напечатать можно кнопкой «Печать...».")
                    .arg(pages_->Title())
                    .arg(count)
                    .arg(pageLimit_));
  } else {
    view_->Show(pages_.get(), QString());
  }
  // Changing the range can clamp the box's value, which would otherwise scroll the view; the
  // number is set again from the view at the end.
  const QSignalBlocker quiet(pageBox_);
  pageBox_->setRange(1, std::max(1, PastLimit() ? 1 : count));
  pageCount_->setText(QStringLiteral(" из %1 ").arg(count));
  ShowPageNumber(view_->CurrentPage());
}

void StatementPreview::ShowPageNumber(int page) {
  const QSignalBlocker quiet(pageBox_);
  pageBox_->setValue(page + 1);
}

void StatementPreview::SetOrientation(QPageLayout::Orientation orientation) {
  const QPageLayout before = printer_.pageLayout();
  if (before.orientation() == orientation) return;
  printer_.setPageOrientation(orientation);
  if (!LayOut(this)) {
    printer_.setPageLayout(before);
    // The click has already checked the other button, so the old state is shown again although the
    // pages did not change.
    Relaid();
  }
}

void StatementPreview::Print() {
  if (PrintDialogPresenter) {
    if (!PrintDialogPresenter(printer_)) return;
  } else {
    QPrintDialog dialog(&printer_, this);
    if (dialog.exec() != QDialog::Accepted) return;
  }
  // Read only after the dialog, where the user may choose the output.
  const bool toFile =
      printer_.outputFormat() == QPrinter::PdfFormat && !printer_.outputFileName().isEmpty();
  if (toFile && BeforeSave) BeforeSave(printer_.outputFileName().toUtf8().toStdString());
  ProgressShown progress(this, toFile ? QStringLiteral("Печать в файл…")
                                      : QStringLiteral("Печать…"));
  try {
    PrintDocument(printer_, *pages_,
                  [&](int64_t done, int64_t total) { return progress.Continue(done, total); });
    // Reached only when PrintDocument returned normally; a cancel or a failure skips it.
    if (toFile && AfterSave) AfterSave(printer_.outputFileName());
  } catch (const reg::ExportCancelled&) {
    // Stopped by the user: nothing printed, the old file as it was.
  } catch (const reg::Exception& e) {
    fail_(e.Utf8Message().empty() ? FromCore(reg::FailureText(e.Message()))
                                  : QString::fromStdString(reg::FailureText(e.Utf8Message())));
  } catch (const std::bad_alloc&) {
    // Caught ahead of std::exception, its base class, which would otherwise take it.
    fail_(QStringLiteral("Out of memory"));
  } catch (const std::exception& e) {
    fail_(FromCore(reg::FailureText(e.what())));
  }
}

void StatementPreview::OfferExports(std::function<void()> pdf, std::function<void()> csv) {
  // The buttons look these up at each click, through ExportPdf and ExportCsv, where an empty
  // function does nothing. Each call of OfferExports adds a pair of buttons.
  exportPdf_ = std::move(pdf);
  exportCsv_ = std::move(csv);
  // Beside "Печать...", where the toolbar shows them at any width.
  for (auto [words, tip, run] :
       {std::tuple{"В PDF...", "Экспорт в PDF...", &StatementPreview::ExportPdf},
        std::tuple{"В CSV...", "Экспорт в CSV...", &StatementPreview::ExportCsv}}) {
    auto* action = new QAction(QString::fromUtf8(words), bar_);
    action->setToolTip(QString::fromUtf8(tip));
    connect(action, &QAction::triggered, this, [this, run = run] { (this->*run)(); });
    // Inserting each one before the page setup button keeps the loop's order: PDF, then CSV.
    bar_->insertAction(setup_, action);
  }
}

void StatementPreview::ExportPdf() {
  if (exportPdf_) exportPdf_();
}

void StatementPreview::ExportCsv() {
  if (exportCsv_) exportCsv_();
}

// Needs a successful LayOut first, and the reference is good only as long as the page stays
// cached; copy the image to keep it.
const QImage& StatementPreview::PageImage(int page) {
  return view_->Image(page);
}

std::size_t StatementPreview::CacheBytes() const {
  return view_->Bytes();
}

}  // namespace ui
