#pragma once

#include <QRect>
#include <QtMath>

namespace telvora {

// The window's layout is given in twips, 1/1440 inch; dpi is the screen's logical resolution.
constexpr int twipsToPixels(int twips, qreal dpi)
{
    return static_cast<int>(twips * dpi / 1440.0 + 0.5);
}

constexpr QRect twipsRect(int left, int top, int width, int height, qreal dpi)
{
    return {twipsToPixels(left, dpi), twipsToPixels(top, dpi), twipsToPixels(width, dpi),
            twipsToPixels(height, dpi)};
}

} // namespace telvora
