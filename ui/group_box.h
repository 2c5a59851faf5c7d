// A group box drawn as the layout expects: the frame line 6 pixels below the box's top, the
// caption on that line, and the children placed from the box's own top-left corner.
#pragma once

#include <QGroupBox>

namespace ui {

class GroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
