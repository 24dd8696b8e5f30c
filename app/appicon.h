#pragma once

#include <QIcon>

namespace telvora {

// The program's icon, 16 x 16 and 32 x 32, as the window shows it.
QIcon appIcon();

} // namespace telvora
