#pragma once

#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

// A name for a link to a port, in dir, that no other run of the suite uses at the same time. The port's lock
// file is named after the link, not after the folder it is in, so a fixed name would make two runs side by
// side lock each other out.
inline QString uniqueLinkName(const QTemporaryDir& dir, const QString& stem)
{
    return stem + u'-' + QFileInfo(dir.path()).fileName();
}

inline QString uniqueLinkPath(const QTemporaryDir& dir, const QString& stem)
{
    return dir.filePath(uniqueLinkName(dir, stem));
}
