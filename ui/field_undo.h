// Ctrl+Z in a text field of the window undoes the field's own typing, as in any field; in a field
// with nothing of its own to undo (its text put there by the program, or its typing booked) the
// key goes on to the window's Ctrl+Z, which undoes the last operation. So Ctrl+Z right after a
// booking from "Сумма" undoes the booking.
#pragma once

#include <QObject>

class QWidget;

namespace ui {

class FieldUndo : public QObject {
 public:
  // Watches every text field inside `window`, those made later too.
  explicit FieldUndo(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
};

}  // namespace ui
