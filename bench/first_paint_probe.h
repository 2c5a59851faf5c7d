// Notes when the first top-level window starts painting, prints that moment (CLOCK_REALTIME, in
// nanoseconds) and the process's peak resident memory, and ends the program.
#pragma once

class QApplication;

void ProbeFirstPaint(QApplication& app);
