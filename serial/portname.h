#pragma once

#include <QIODevice>
#include <QString>

// How the program names serial ports: what a number or a typed name stands for, where its device is, and
// how a user knows it. Nothing here opens a port.
namespace telvora {

// The platform's n-th serial port, counted from 1: COMn on Windows, /dev/ttyS(n-1) elsewhere.
QString portNameForNumber(int number);

// Where the device of a port name is. On Linux: a bare name (ttyUSB0) stands for /dev/ttyUSB0, as the
// serial port opens it; "./x" and "../x" for x in or above the working directory; "~" and "~/x" for the
// home folder and x in it, as in a shell. "~user" is no home folder here but a bare name (/dev/~user), and
// a '~' anywhere else is part of the name. On Windows the name is the device's.
QString deviceLocation(const QString& name);

// The name a port is opened, watched, named and looked for again by: a name from the working directory or
// the home folder made absolute (both can change, and a link's target is not taken), any other as it is.
QString absolutePortName(const QString& name);

// The name a user knows a port by: on Windows COM10 for \\.\COM10; elsewhere the name as it is.
QString userPortName(const QString& name);

// Whether two names lead to the same device (a link and its target, a number's name and its device path).
bool samePort(const QString& a, const QString& b);

// Whether a name is too long to be opened as a port at all: as a path, or for the lock file the serial port
// takes first (on Linux, named LCK.. and the path without /dev/, each '/' made '_').
bool portNameTooLong(const QString& name);

// How a port is opened. The program only ever receives, and never writes to the port. On Windows it opens
// the port for reading and writing all the same, as terminal programs do: wine (10.0) can wait for received
// characters only on a handle opened so, and a read-only handle there ends every wait at once, before
// anything has arrived. Elsewhere reading is all it asks for.
#ifdef Q_OS_WIN
inline constexpr QIODevice::OpenMode kPortOpenMode = QIODevice::ReadWrite;
#else
inline constexpr QIODevice::OpenMode kPortOpenMode = QIODevice::ReadOnly;
#endif

} // namespace telvora
