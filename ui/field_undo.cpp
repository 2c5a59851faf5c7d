#include "field_undo.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

namespace ui {

FieldUndo::FieldUndo(QWidget* window) : QObject(window), window_(window) {
  // A key's shortcut is decided before the field sees the key: the field claims Ctrl+Z in its
  // ShortcutOverride event, whether or not it has anything to undo.
  qApp->installEventFilter(this);
}

bool FieldUndo::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride) return false;
  auto* field = qobject_cast<QLineEdit*>(watched);
  if (!field || !window_->isAncestorOf(field)) return false;
  if (!static_cast<QKeyEvent*>(event)->matches(QKeySequence::Undo) || field->isUndoAvailable())
    return false;
  event->ignore();  // not the field's: the window's shortcut takes it
  return true;
}

}  // namespace ui
