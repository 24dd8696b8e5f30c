#pragma once

#include <QFont>

// The window's font: "MS UI Gothic" 9 pt where it exists, else a Japanese Gothic face that is installed,
// never a face without Japanese glyphs (which would draw every Japanese character as an empty box). After
// the Japanese faces comes one for the symbols of control characters, which they lack.
QFont japaneseUiFont();
// Whether any installed font can draw Japanese.
bool hasJapaneseFont();
