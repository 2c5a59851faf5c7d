// The digit fields ("№ строки", "Сумма") take digits only, and a key their filter drops is not
// dropped silently: a short hint shows by the field, with the same words on the status line and
// in the field's accessible description (which assistive technology reads; tooltips are not
// announced). Until the field is corrected — a character deleted, or a text put in its place:
// anything but more digits typed into it — Enter there books nothing and says the hint again, so
// that "150,50" typed as 15050 is not booked. The hint leaves with its page: shown again, the page
// shows it no more (Enter still says it while the field is not corrected).
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <map>

class QLabel;
class QLineEdit;

namespace ui {

class DigitHints : public QObject {
 public:
  // `hint` is the label by the fields; `say` puts words on the status line.
  DigitHints(QLabel* hint, std::function<void(const QString&)> say, QObject* parent);

  // Watches `field`, whose dropped keys are told in `words`.
  void Watch(QLineEdit* field, const QString& words);
  // A character the field's key filter dropped (Windows-1251): a character that types text shows
  // the hint; keys that type nothing visible (Enter, Esc) stay quiet.
  void Dropped(QLineEdit* field, char key);
  // Whether a key was dropped in the field since it was last corrected.
  bool Blocked(QLineEdit* field) const;
  // Enter while blocked: the hint again.
  void Repeat(QLineEdit* field);
  // The page of the fields was left: the hint by them goes, and its words leave the status line
  // unless something else was said there since.
  void PageLeft(const std::function<QString()>& said, const std::function<void()>& clear);

 private:
  struct Field {
    QString words;
    QString text;  // as it was after its last change
    bool blocked = false;
  };
  void Changed(QLineEdit* field);
  void Show(QLineEdit* field);
  void Hide(QLineEdit* field);

  QLabel* hint_;
  std::function<void(const QString&)> say_;
  std::map<QLineEdit*, Field> fields_;
  QLineEdit* shownFor_ = nullptr;
};

// Whether `after` is `before` with digits typed into it, nothing taken away.
bool DigitsTypedInto(const QString& before, const QString& after);

}  // namespace ui
