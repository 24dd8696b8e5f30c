#pragma once

#include <QIcon>

namespace telvora {

// The program's icon at every size it is made in, as the window and the task bar show it.
QIcon appIcon();

} // namespace telvora
