/*
 * Turns paged documents into PDF files or print jobs. Both ways paint through PaintPages; a PDF
 * goes through RecordDevice into the file that SaveReplacing provides, while a printer is painted
 * on directly. A document must be laid out before its pages are painted, so the functions that may
 * receive one without pages call LayOut first and give it the first 0.3 of the progress. A
 * progress callback that returns false ends the work with reg::ExportCancelled, while other
 * failures raise errors with a message.
 */
#include "statement.h"

#include <QIODevice>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <algorithm>

#include "register/cp1251.h"
#include "register/errors.h"

namespace ui {

namespace {

// The save's new file as a device for Qt's PDF writer, written in large pieces. A failed write is
// kept and told by Finish, where the save then fails with its message.
class RecordDevice : public QIODevice {
 public:
  explicit RecordDevice(regfile::SharedFile& file) : file_(file) {
    buffer_.reserve(kBuffer);
    open(QIODevice::WriteOnly);
  }
  bool isSequential() const override { return true; }
  // Writes what is still buffered and raises for the first failed write.
  void Finish() {
    Drain();
    regfile::Check(code_);
  }

 protected:
  qint64 readData(char*, qint64) override { return -1; }
  // The piece is appended before the size test, so the buffer can pass kBuffer by part of one
  // piece. After a failed write each later call returns -1 and adds nothing, which keeps the first
  // error code for Finish.
  qint64 writeData(const char* data, qint64 size) override {
    if (code_ != regfile::kOk) return -1;
    buffer_.append(data, static_cast<std::size_t>(size));
    if (buffer_.size() >= kBuffer) Drain();
    return code_ == regfile::kOk ? size : -1;
  }

 private:
  static constexpr std::size_t kBuffer = 256 << 10;
  // The buffer is emptied even when nothing could be written, so bytes following a failure are
  // dropped and not retried.
  void Drain() {
    if (code_ == regfile::kOk && !buffer_.empty())
      code_ = file_.WriteBytes(buffer_.data(), buffer_.size());
    buffer_.clear();
  }
  regfile::SharedFile& file_;
  std::string buffer_;
  int code_ = regfile::kOk;
};

// Stopped is kept apart from Failed because callers raise reg::ExportCancelled for the one and an
// error with a message for the other.
enum class Outcome { Whole, Stopped, Failed };

// Paints pages first .. last (from 0) on a device already begun, each after a new page but the
// first, telling `progress` after each.
Outcome PaintPages(QPainter& painter, QPagedPaintDevice& device, const PaperDocument& pages,
                   int first, int last, const reg::ExportProgress& progress) {
  const double sx = device.logicalDpiX() / PaperDocument::kDotsPerInch;
  const double sy = device.logicalDpiY() / PaperDocument::kDotsPerInch;
  for (int page = first; page <= last; ++page) {
    if (page > first && !device.newPage()) return Outcome::Failed;
    // Without save and restore the scale would multiply from page to page.
    painter.save();
    painter.scale(sx, sy);
    pages.Paint(painter, page);
    painter.restore();
    // Counts within the range painted: pages 2 to 4 report 1, 2 and 3 of 3. A false after the last
    // page still counts as Stopped.
    if (progress && !progress(page - first + 1, last - first + 1)) return Outcome::Stopped;
  }
  return Outcome::Whole;
}

// Writes pages first .. last as a PDF into `path`, as a save.
void SavePdf(const PaperDocument& pages, int first, int last, const std::string& path,
             const reg::ExportProgress& progress, regfile::FileSystem& files) {
  regfile::SaveReplacing(path, files, [&](regfile::SharedFile& file) {
    RecordDevice device(file);
    bool made = false;
    bool stopped = false;
    {
      // The inner scope ends the painter and then the writer before Finish runs, so all they write
      // has reached the device by the time it is drained.
      QPdfWriter writer(&device);
      writer.setTitle(pages.Title());
      writer.setCreator(QStringLiteral("Реестр взносов"));
      writer.setPageLayout(pages.Layout());
      writer.setResolution(static_cast<int>(PaperDocument::kDotsPerInch));
      QPainter painter;
      made = painter.begin(&writer);
      if (made) {
        const Outcome outcome = PaintPages(painter, writer, pages, first, last, progress);
        stopped = outcome == Outcome::Stopped;
        // end() stands first so that it runs even when a page failed.
        made = painter.end() && outcome != Outcome::Failed;
      }
    }
    if (stopped) throw reg::ExportCancelled();
    // Comes before the test of `made`: a failed write can also make the painting fail, and its own
    // error says more than the general message below.
    device.Finish();
    if (!made) throw reg::Exception(reg::cp1251::FromUtf8("Не удалось составить документ PDF"));
  });
}

// Progress of one part of a longer task: `done` of `total` of the part, which takes the share
// [from, to) of the whole.
reg::ExportProgress Part(const reg::ExportProgress& whole, double from, double to) {
  if (!whole) return {};
  // Captures a copy of `whole`, so the result doesn't depend on the caller's object. For the share
  // 0.3 to 1, 5 of 10 is reported as about 650000 of 1000000; a total of 0 counts as the part
  // being complete.
  return [=](int64_t done, int64_t total) {
    constexpr int64_t kScale = 1000000;
    const double share = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1;
    return whole(static_cast<int64_t>((from + (to - from) * share) * kScale), kScale);
  };
}

}  // namespace

void SaveStatementPdf(const PaperDocument& pages, const std::string& path,
                      const reg::ExportProgress& progress, regfile::FileSystem& files) {
  SavePdf(pages, 0, pages.PageCount() - 1, path, progress, files);
}

void SaveDocumentPdf(PaperDocument& document, const std::string& path,
                     const reg::ExportProgress& progress, regfile::FileSystem& files) {
  if (!document.LayOut(Part(progress, 0, 0.3))) throw reg::ExportCancelled();
  SaveStatementPdf(document, path, Part(progress, 0.3, 1), files);
}

void SaveStatementPdf(const reg::Statement& statement, const StatementHeading& heading,
                      const std::string& path, const reg::ExportProgress& progress,
                      regfile::FileSystem& files, const QPageLayout& layout) {
  StatementPages pages(statement, heading, layout);
  SaveDocumentPdf(pages, path, progress, files);
}

void PrintDocument(QPrinter& printer, const PaperDocument& document,
                   const reg::ExportProgress& progress, regfile::FileSystem& files) {
  // The paper the print dialog chose: the pages as laid out, or laid out anew for it.
  std::unique_ptr<PaperDocument> relaid;
  // Points at the caller's document or at the one `relaid` owns, which therefore has to live until
  // the painting ends.
  const PaperDocument* pages = &document;
  const QPageLayout paper = printer.pageLayout();
  // Stays 0 when the pages can be used as they are, and painting then fills the whole progress
  // range.
  double laidShare = 0;
  if (document.PageCount() == 0 || !document.Layout().isEquivalentTo(paper)) {
    relaid = document.OnPaper(paper);
    laidShare = 0.3;
    if (!relaid->LayOut(Part(progress, 0, laidShare))) throw reg::ExportCancelled();
    pages = relaid.get();
  }
  int first = 0, last = pages->PageCount() - 1;
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    // Printer pages count from 1, and these indexes from 0. With 5 pages, a request for 2 to 9
    // gives 1 to 4; an end before the start prints the start page alone, and an end of 0 means up
    // to the last page.
    first = std::clamp(printer.fromPage() - 1, 0, last);
    last = std::clamp(printer.toPage() > 0 ? printer.toPage() - 1 : last, first, last);
  }
  const reg::ExportProgress rest = Part(progress, laidShare, 1);
  // A print to a PDF file is written by SavePdf, so it is saved and reports errors as an export
  // does.
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
    SavePdf(*pages, first, last, printer.outputFileName().toUtf8().toStdString(), rest, files);
    return;
  }
  const std::string refused = reg::cp1251::FromUtf8("«" + pages->Title().toStdString() +
                                                    "» не напечатано: принтер не принял задание");
  QPainter painter;
  if (!painter.begin(&printer)) throw reg::Exception(refused);
  const Outcome outcome = PaintPages(painter, printer, *pages, first, last, rest);
  // Has to precede end(), which would otherwise finish the job and hand it over.
  if (outcome == Outcome::Stopped) printer.abort();  // nothing printed
  const bool ended = painter.end();
  if (outcome == Outcome::Stopped) throw reg::ExportCancelled();
  if (outcome == Outcome::Failed || !ended) throw reg::Exception(refused);
}

void PrintStatement(QPrinter& printer, const reg::Statement& statement,
                    const StatementHeading& heading, const StatementPages* pages,
                    const reg::ExportProgress& progress, regfile::FileSystem& files) {
  if (pages) {
    PrintDocument(printer, *pages, progress, files);
    return;
  }
  // Const, so it can't be laid out here: if it has no pages, PrintDocument lays out the document
  // that OnPaper makes from it.
  const StatementPages unlaid(statement, heading, printer.pageLayout());
  PrintDocument(printer, unlaid, progress, files);
}

}  // namespace ui
