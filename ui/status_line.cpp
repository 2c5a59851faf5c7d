#include "status_line.h"

#include <QFileInfo>
#include <QLabel>
#include <QPainter>

namespace ui {

namespace {

// A message never asks the line for more room than the window gives it (a label asks for its
// whole text, and the window would widen past the screen for a long message): a text longer than
// its room shows cut, ending in "…", and whole in the tooltip.
class MessageLabel : public QLabel {
 public:
  explicit MessageLabel(QWidget* parent) : QLabel(parent) {}
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override { return {0, QLabel::sizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect room = contentsRect();
    painter.drawText(room, static_cast<int>(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideRight, room.width()));
  }
};

}  // namespace

StatusLine::StatusLine(QWidget* parent)
    : QStatusBar(parent), message_(new MessageLabel(this)), file_(new QLabel(this)) {
  setSizeGripEnabled(false);
  // The texts keep a margin from the window's edges.
  setContentsMargins(6, 0, 8, 0);
  message_->setAccessibleName("Сообщение");
  file_->setAccessibleName("Файл");
  // Held as widgets, not as the bar's passing message: a menu's status tips leave them as they
  // are.
  addWidget(message_, 1);
  addPermanentWidget(file_);
}

void StatusLine::Say(const QString& text) {
  message_->setText(text);
  message_->setToolTip(text);
}

QString StatusLine::Said() const {
  return message_->text();
}

void StatusLine::ShowFile(const QString& fileName, Unsaved unsaved) {
  QString text = fileName.isEmpty() ? QStringLiteral("Файл не выбран")
                                    : QStringLiteral("Файл: ") + QFileInfo(fileName).fileName();
  switch (unsaved) {
    case Unsaved::Nothing:
      break;
    case Unsaved::Register:
      text += QStringLiteral(" — изменения не сохранены");
      break;
    case Unsaved::Ledger:
      text += QStringLiteral(" — взносы и журнал не сохранены");
      break;
    case Unsaved::Settings:
      text += QStringLiteral(" — настройки ведомости не сохранены");
      break;
  }
  file_->setText(text);
  file_->setToolTip(fileName);
}

void StatusLine::ShowLedger(const QString& text, const QString& place) {
  file_->setText(text);
  file_->setToolTip(place);
}

QString StatusLine::FileText() const {
  return file_->text();
}

}  // namespace ui
