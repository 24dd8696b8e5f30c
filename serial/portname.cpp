#include "portname.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringView>

#ifdef Q_OS_UNIX
#include <climits>
#endif

namespace telvora {

namespace {

#ifndef Q_OS_WIN
// A path from the working directory, as the serial port takes "./x" and "../x".
bool fromWorkingDirectory(QStringView name)
{
    return name.startsWith(u"./") || name.startsWith(u"../");
}

// A path from the home folder, as a shell takes "~" and "~/x" (not "~user", whose folder only the system's
// user database knows: such a name stays a bare one).
bool fromHome(QStringView name)
{
    return name == u"~" || name.startsWith(u"~/");
}

QStringView withoutLeadingSlashes(QStringView rest)
{
    while (rest.startsWith(u'/'))
        rest = rest.sliced(1);
    return rest;
}

QString joined(QString dir, QStringView rest)
{
    if (rest.isEmpty())
        return dir;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir + rest.toString();
}
#endif

} // namespace

QString portNameForNumber(int number)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(number);
#else
    return QStringLiteral("/dev/ttyS%1").arg(number - 1);
#endif
}

QString deviceLocation(const QString& name)
{
#ifdef Q_OS_WIN
    return name;
#else
    // As the serial port opens a name: as given when it starts with '/', "./" or "../", else under /dev/;
    // and "~" as a shell reads it, before the serial port sees the name.
    if (name.startsWith(u'/'))
        return name;
    if (fromHome(name))
        return joined(QDir::homePath(), withoutLeadingSlashes(QStringView(name).sliced(1)));
    if (!fromWorkingDirectory(name))
        return QStringLiteral("/dev/") + name;
    // The leading "." and ".." steps are taken from the working directory, which the system gives without
    // links, so that "../x" is exactly the file the system would open; the rest stays as it was typed.
    QString dir = QDir::currentPath();
    QStringView rest = name;
    for (;;) {
        if (rest.startsWith(u"./")) {
            rest = rest.sliced(2);
        } else if (rest.startsWith(u"../")) {
            rest = rest.sliced(3);
            dir.truncate(qMax<qsizetype>(dir.lastIndexOf(u'/'), 1));
        } else {
            break;
        }
        rest = withoutLeadingSlashes(rest);
    }
    return joined(dir, rest);
#endif
}

QString absolutePortName(const QString& name)
{
#ifdef Q_OS_WIN
    return name;
#else
    return fromWorkingDirectory(name) || fromHome(name) ? deviceLocation(name) : name;
#endif
}

QString userPortName(const QString& name)
{
#ifdef Q_OS_WIN
    // The device namespace prefix that names beyond COM9 need: \\.\COM10 is COM10.
    for (const QLatin1String prefix : {QLatin1String("\\\\.\\"), QLatin1String("//./")}) {
        if (name.startsWith(prefix))
            return name.mid(prefix.size());
    }
#endif
    return name;
}

bool samePort(const QString& a, const QString& b)
{
    const auto device = [](const QString& name) {
#ifdef Q_OS_WIN
        return userPortName(name).toUpper();
#else
        const QString location = deviceLocation(name);
        const QString canonical = QFileInfo(location).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(location) : canonical;
#endif
    };
    return device(a) == device(b);
}

bool portNameTooLong(const QString& name)
{
#ifdef Q_OS_UNIX
    // Qt reports the lock's failure as a permission error, hence the check of its own.
    const QByteArray path = QFile::encodeName(deviceLocation(name));
    QByteArray lock = path.startsWith("/dev/") ? path.mid(5) : path;
    lock.replace('/', '_').prepend("LCK..");
    return path.size() >= PATH_MAX || lock.size() > NAME_MAX;
#else
    Q_UNUSED(name);
    return false;
#endif
}

} // namespace telvora
