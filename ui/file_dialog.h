// A file dialog that keeps its settings and the name last confirmed between showings, as the
// save and open commands use them. Presenter replaces the showing (tests, scripted use).
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

class TFileDialog {
 public:
  enum class Kind { Save, Open };
  explicit TFileDialog(Kind kind) : kind_(kind) {}

  QString InitialDir;
  QString Title;
  QString Filter;  // "description|pattern" pairs joined by "|"
  QString DefaultExt;
  QString FileName;  // the full name last confirmed

  // Shows the dialog modally; true when a name was confirmed, which FileName then holds and whose
  // folder becomes the process's current folder.
  bool Execute(QWidget* parent);

  // When set, called instead of showing Qt's dialog: it returns the confirmed full name, or an
  // empty string for a cancel.
  std::function<QString(const TFileDialog&)> Presenter;

  // The name filters Qt's dialog takes for Filter ("description (pattern)").
  QStringList NameFilters() const;
  // The extension a bare name gets while file type `index` (from 0) is chosen: DefaultExt for the
  // first type, the extension of its pattern ("*.bdx") for the others.
  QString DefaultExtFor(int index) const;

 private:
  Kind kind_;
};

}  // namespace ui
