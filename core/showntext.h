#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Forms of text made for showing to the user: a number as one line, a long name cut to size, the port
// names worth suggesting.
namespace telvora {

// The number area holds one line a call, so a line end inside a number ("\r\n", a lone "\r" or "\n") is
// written as one ↵ there. Everything else is kept as it is.
QString numberLine(QStringView number);

// How a received character shows in a log area: a C0 control but tab, and DEL, as its Control Picture
// (U+2400 on), so that it neither draws as a box nor ends the text a screen reader is given; everything
// else as it is. logReceived() gives the character received back, for copying: the decoded text holds no
// Control Pictures of its own (Shift_JIS has none), so each one stands for a control received.
char16_t logShown(char16_t received);
char16_t logReceived(char16_t shown);

// A text of more than maxLength characters cut in its middle to maxLength, the cut marked with "…"; a
// character made of two UTF-16 units is never split. The end is kept the longer, as the part that tells
// similar device names apart usually stands there.
QString shortenedMiddle(QStringView text, qsizetype maxLength);

// The names the port box suggests for the given port locations: each location, and on Linux also the bare
// name of a device straight under /dev (ttyUSB0 for /dev/ttyUSB0), sorted, each once. A name that starts
// as a number could does not take part: what has been typed of it would be a port number.
QStringList portSuggestions(const QStringList& locations);

} // namespace telvora
