// The status line at the window's foot: on its left what the last command did, on its right the
// file last opened or saved, and whether anything was changed since that the file does not hold.
#pragma once

#include <QStatusBar>

class QLabel;

namespace ui {

class StatusLine : public QStatusBar {
 public:
  explicit StatusLine(QWidget* parent);

  // What a command did; an empty text clears it.
  void Say(const QString& text);
  QString Said() const;
  // The file's full name (empty for none), and what was changed since it was opened or saved:
  // the register, or only what a .bd file does not hold (the contributions and the journal), or
  // only the statement's settings.
  enum class Unsaved { Nothing, Register, Ledger, Settings };
  void ShowFile(const QString& fileName, Unsaved unsaved);
  // A ledger on a server in the file's place: what the line says of it, and its full name for
  // the tooltip.
  void ShowLedger(const QString& text, const QString& place);
  QString FileText() const;

 private:
  QLabel* message_;
  QLabel* file_;
};

}  // namespace ui
