#include "appicon.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

// The icon resource is linked into a static library, where nothing else would pull it in.
static void initIconResource()
{
    Q_INIT_RESOURCE(telvora_icons);
}

namespace telvora {

QIcon appIcon()
{
    initIconResource();
    // Each file is one size: the hand-drawn 16 and 32 pixel ones and the larger ones drawn from the same
    // design. Each size is taken from its file.
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons"));
    for (const QFileInfo& file : sizes.entryInfoList(QDir::Files))
        icon.addFile(file.filePath());
    return icon;
}

} // namespace telvora
