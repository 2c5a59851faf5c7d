/*
 * Paints the box in one pass: the etched frame first, then the caption over a patch of window
 * colour that interrupts the frame's top line.
 */
#include "group_box.h"

#include <QPainter>

namespace ui {

void GroupBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  // With a font 13 pixels high the line is at 6, the middle of the caption's rectangle.
  const int lineY = metrics.height() / 2;
  // An etched frame: a dark line with a light one beside it.
  const QRect frame(0, lineY, width() - 2, height() - lineY - 2);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(frame);
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.translated(1, 1));
  if (title().isEmpty()) return;
  const QRect text(7, 0, metrics.horizontalAdvance(title()) + 4, metrics.height());
  painter.fillRect(text, palette().window());
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(text, Qt::AlignCenter, title());
}

}  // namespace ui
