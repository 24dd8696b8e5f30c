#include "appicon.h"

#include <QString>

// The icon resource is linked into a static library, where nothing else would pull it in.
static void initIconResource()
{
    Q_INIT_RESOURCE(telvora);
}

namespace telvora {

QIcon appIcon()
{
    initIconResource();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/telvora-16.xpm"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/telvora-32.xpm"), QSize(32, 32));
    return icon;
}

} // namespace telvora
