// Qt's own texts — the buttons of its dialogs, the fields' context menus, the print dialog — in
// Russian whatever the system's locale says, from Qt's translations (qtbase_ru.qm): the file in
// the folder "translations" beside the program (the Windows zip) or, where there is none, in Qt's
// own translations folder (Debian's qt6-translations-l10n).
#pragma once

class QTranslator;

namespace ui {

// Installs the translations into the application (the translator is the application's child, and
// QCoreApplication::removeTranslator takes it out again). Without the file Qt's texts stay English.
QTranslator* InstallQtTranslations();

}  // namespace ui
