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

// A text of more than maxLength characters cut in its middle to maxLength, the cut marked with "…"; a
// character made of two UTF-16 units is never split. The end is kept the longer, as the part that tells
// similar device names apart usually stands there.
QString shortenedMiddle(QStringView text, qsizetype maxLength);

// The names the port box suggests for the given port locations: each location, and on Linux also the bare
// name of a device straight under /dev (ttyUSB0 for /dev/ttyUSB0), sorted, each once. A name that starts
// as a number could does not take part: what has been typed of it would be a port number.
QStringList portSuggestions(const QStringList& locations);

} // namespace telvora
