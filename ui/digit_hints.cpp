/*
 * Keeps the last text and a blocked flag for each watched field, while one hint label serves them
 * all. A dropped key sets the flag and shows the hint; every later text change is compared with
 * the stored text, and one that is more than digits typed in clears the flag. shownFor_ remembers
 * whose words the label carries.
 */
#include "digit_hints.h"

#include <QLabel>
#include <QLineEdit>

namespace ui {

DigitHints::DigitHints(QLabel* hint, std::function<void(const QString&)> say, QObject* parent)
    : QObject(parent), hint_(hint), say_(std::move(say)) {
  hint_->hide();
}

void DigitHints::Watch(QLineEdit* field, const QString& words) {
  fields_[field] = {words, field->text(), false};
  connect(field, &QLineEdit::textChanged, this, [this, field] { Changed(field); });
}

void DigitHints::Dropped(QLineEdit* field, char key) {
  // Read as unsigned, because Windows-1251 letters lie above 127: as a negative char they would
  // pass for control codes below 32.
  const auto code = static_cast<unsigned char>(key);
  if (code < 32 || code == 127) return;
  auto it = fields_.find(field);
  if (it == fields_.end()) return;
  it->second.blocked = true;
  Show(field);
}

bool DigitHints::Blocked(QLineEdit* field) const {
  const auto it = fields_.find(field);
  return it != fields_.end() && it->second.blocked;
}

void DigitHints::Repeat(QLineEdit* field) {
  if (Blocked(field)) Show(field);
}

void DigitHints::PageLeft(const std::function<QString()>& said,
                          const std::function<void()>& clear) {
  if (!shownFor_) return;
  const QString words = fields_[shownFor_].words;
  hint_->hide();
  shownFor_ = nullptr;
  if (said() == words) clear();
}

void DigitHints::Changed(QLineEdit* field) {
  Field& state = fields_[field];
  const QString before = state.text;
  state.text = field->text();
  if (!state.blocked || DigitsTypedInto(before, state.text)) return;
  state.blocked = false;
  Hide(field);
}

void DigitHints::Show(QLineEdit* field) {
  const QString& words = fields_[field].words;
  hint_->setText(words);
  hint_->show();
  shownFor_ = field;
  field->setAccessibleDescription(words);
  say_(words);
}

void DigitHints::Hide(QLineEdit* field) {
  field->setAccessibleDescription({});
  // The label may by now carry another field's words, which must stay.
  if (shownFor_ != field) return;
  hint_->hide();
  shownFor_ = nullptr;
}

bool DigitsTypedInto(const QString& before, const QString& after) {
  if (after.size() <= before.size()) return false;
  qsizetype head = 0;
  while (head < before.size() && before[head] == after[head]) ++head;
  const qsizetype typed = after.size() - before.size();
  // The tails must agree around the insertion: "12" to "192" gives head 1, typed 1 and tail "2"
  // twice, so true; "12" to "345" compares "12" with "45", so false.
  if (before.mid(head) != after.mid(head + typed)) return false;
  for (qsizetype i = head; i < head + typed; ++i)
    if (after[i] < u'0' || after[i] > u'9') return false;
  return true;
}

}  // namespace ui
