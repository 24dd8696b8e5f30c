#pragma once

#include "commcontrol.h"
#include "porttext.h"

#include <QString>

// What the window tells the user, in Japanese: which port, what went wrong, and what to do about it.
namespace messages {

// A port as the user knows it: the number they typed with the device it stands for, or the name.
QString portLabel(const telvora::PortChoice& choice);

QString badPortText(const telvora::PortChoice& choice, const QString& typed);
QString openFailedText(telvora::CommControl::Error error, const QString& port, const QString& reason);
// dropped: whether a half-received call was thrown away with the line.
QString lineLostText(const QString& port, bool dropped);

// The tooltip of the port box.
QString portBoxHint();

} // namespace messages
