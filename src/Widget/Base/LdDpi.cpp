/*
 * Scales design lengths and sizes, rounding or truncating: at 1.25 a side of 11 becomes 13.75,
 * which is 14 through scaledSize and 13 through truncatedSize.
 */
#include "Widget/Base/LdDpi.h"

#include <QtGlobal>

namespace LdDpi {
QSize scaledSize(const QSize& size, double factor)
{
    return QSize(qRound(size.width() * factor), qRound(size.height() * factor));
}

QSize truncatedSize(const QSize& size, float factor)
{
    return QSize(scaledLength(size.width(), factor), scaledLength(size.height(), factor));
}

int scaledLength(int base, float scale)
{
    return int(float(base) * scale);
}

float clampScale(float scale)
{
    return scale < 1.0f ? 1.0f : scale;
}
} // namespace LdDpi
