#pragma once

#include <QFileInfo>
#include <QString>

#include "register/window_rules.h"
#include "text_edge.h"

namespace ui {

// The application title derived from the program file's name.
inline QString ApplicationTitleFor(const QString& programFile) {
  return FromCore(reg::ApplicationTitle(ToCore(QFileInfo(programFile).fileName())));
}

}  // namespace ui
