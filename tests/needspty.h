#pragma once

#include "ptypair.h"

#include <QTest>

// A test whose serial line is a pseudo-terminal runs where there are pseudo-terminals and says so where
// there are none (Windows), rather than failing there or being left out.
#ifdef Q_OS_WIN
#define TELVORA_NEEDS_PTY() QSKIP("its serial line is a pseudo-terminal; Windows has none")
#else
#define TELVORA_NEEDS_PTY() static_cast<void>(0)
#endif
