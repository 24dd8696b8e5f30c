#pragma once

// What the program sets for the whole application once the application object exists, before its window:
// the desktop entry and icon a compositor shows, the Japanese face for every window, message boxes
// included, and how many threads painting may use.
void setUpApplication();

class QString;
class QTranslator;

// Where Qt's translations are looked for: Qt's own folder on Linux; on Windows the `translations` folder
// beside the program, as the zip carries it. Needs the application object.
QString qtTranslationsFolder();

// Qt's own texts (the stock context menus, the command line parser's messages) in Japanese, as the
// window's are, whatever the locale: loads qtbase_ja.qm from folder into translator, once, and installs it
// in the application object that exists now; each application object needs it installed anew. Without the
// file Qt's texts stay in English and nothing is said: the program works as well without them.
bool installQtTranslation(QTranslator& translator, const QString& folder);
