// Each window keeps its unsaved operations in a recovery file, which stays when the window closes,
// and a window shown offers what windows without a book left. The tests' windows close with work
// unsaved all the time: each test begins with none of theirs left, as the program does on a
// machine where no window closed before saving.
#pragma once

#include <QDir>

#include "Unit1.h"

inline void RemoveLeftWork() {
  QDir(TForm1::RecoveryFolder()).removeRecursively();
}
