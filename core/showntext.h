#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Forms of text made for showing to the user: a received character as it is shown, a number as one line, a
// long name cut to size, the port names worth suggesting.
namespace telvora {

// Where received text is shown.
enum class ShownIn {
    Area,         // the log and number areas
    Notification, // the body of a desktop notification of a call
    PrintedLine,  // a call written out as a line of text (printedCallLine)
};

// A received character as it is shown. The one rule for control characters, wherever received text goes:
// a C0 control character (U+0000 to U+001F) is shown as its Control Picture, U+2400 + c (␀, ␁ … ␟), and DEL
// as ␡ (U+2421); every other character is kept. Drawn as they are, control characters would be boxes or
// nothing, would end the text a screen reader is given, and a markup parser refuses most of them.
// TAB is where the places differ:
//  - the areas keep it: a text edit lays it out to its next tab stop, and copying gives it back as received;
//  - a notification shows ␉: the notification server lays its body out as it likes, where a tab may be a
//    gap of any width or nothing at all, so a tab received would go unseen;
//  - a printed line shows ␉: there a tab parts the number from the text.
// Line ends are dealt with before this: an area starts a line at them, a number shows them as ↵
// (numberLine); "\r" or "\n" given here is shown as ␍ or ␊.
char16_t shownCharacter(char16_t received, ShownIn where);

// The character received for a character shown, back through shownCharacter: a Control Picture gives its
// control character, anything else itself. The decoded text holds no Control Pictures of its own (Shift_JIS
// has none), so each one shown stands for a control character received.
char16_t receivedCharacter(char16_t shown);

// The number area holds one line a call, so a line end inside a number ("\r\n", a lone "\r" or "\n") is
// written as one ↵ there. Everything else is kept as it is, for the place it goes to show as shownCharacter
// says.
QString numberLine(QStringView number);

// A call as one line of plain text, for a program that reads the calls the window shows (--print-calls):
// the number, a tab, and the block's text, each with its line ends as ↵ (numberLine) and every other
// character as shownCharacter shows it in such a line, a tab too as its Control Picture. The line ends
// that part the block from the calls before and after it (those at its start and end) are left out. No
// line end follows.
QString printedCallLine(QStringView number, QStringView text);

// A text of more than maxLength characters cut in its middle to maxLength, the cut marked with "…"; a
// character made of two UTF-16 units is never split. The end is kept the longer, as the part that tells
// similar device names apart usually stands there.
QString shortenedMiddle(QStringView text, qsizetype maxLength);

// The names the port box suggests for the given port locations: each location, and on Linux also the bare
// name of a device straight under /dev (ttyUSB0 for /dev/ttyUSB0), sorted, each once. A name that starts
// as a number could does not take part: what has been typed of it would be a port number.
QStringList portSuggestions(const QStringList& locations);

} // namespace telvora
