/*
 * Turns a DPI and up to two areas into a window size and scale, then splits that scale into a
 * layout part and a view part.
 */
#include "Widget/Home/LdHomeSizeRule.h"

#include <QtGlobal>

#include <algorithm>

namespace {
bool fitsInside(const QSize& size, const QRect& area)
{
    // Strict on both sides: a size exactly as wide or as high as the area does not fit.
    return size.width() < area.width() && size.height() < area.height();
}
} // namespace

float LdHomeSizeRule::dpiScale(qreal logicalDpiX)
{
    return std::max(1.0f, float(logicalDpiX) / 96.0f);
}

QSize LdHomeSizeRule::dpiSize(float scale)
{
    return QSize(int(float(kBaseWidth) * scale), int(float(kBaseHeight) * scale));
}

LdHomeSizeRule::Fit LdHomeSizeRule::fitToArea(const QRect& area)
{
    // The tighter side decides. For 1366 x 728 the height gives 0.958 and the width 1.067, so the
    // result is 1226 x 728.
    const double scale = std::min(double(area.height()) / kBaseHeight, double(area.width()) / kBaseWidth);
    Fit fit;
    fit.size = QSize(qRound(kBaseWidth * scale), qRound(kBaseHeight * scale));
    fit.scale = float(scale);
    fit.fitted = true;
    return fit;
}

LdHomeSizeRule::Fit LdHomeSizeRule::fit(qreal logicalDpiX, const QRect& given, const QRect& screenArea)
{
    Fit byDpi;
    byDpi.scale = dpiScale(logicalDpiX);
    byDpi.size = dpiSize(byDpi.scale);
    if (!given.isEmpty() && !fitsInside(byDpi.size, given))
        return fitToArea(given);
    if (screenArea.isEmpty() || fitsInside(byDpi.size, screenArea))
        return byDpi;
    return fitToArea(screenArea);
}

float LdHomeSizeRule::layoutScale(float scale)
{
    return std::max(1.0f, scale);
}

qreal LdHomeSizeRule::viewFactor(float scale)
{
    // layoutScale times viewFactor gives scale again: 0.8 splits into 1.0 and 0.8, 1.5 into 1.5
    // and 1.0.
    return scale < 1.0f ? qreal(scale) : 1.0;
}
