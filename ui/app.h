// The application's start: the main window from its layout, shown, then the event loop until it
// closes. Shared by the program and the startup measurement.
#pragma once

class QApplication;

int RegisterMain(QApplication& app);
