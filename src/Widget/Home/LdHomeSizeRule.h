#pragma once

#include <QRect>
#include <QSize>

// The main window's size and DPI scale, as a pure rule.
//
// The DPI scale is max(1.0, logical DPI / 96) in single precision and gives the DPI size, each side
// of 1280 x 760 times it, truncated. The DPI size is kept when it lies strictly inside the area the
// window may take; otherwise the window becomes the largest 1280 x 760 shape inside that area and
// the scale follows it, below 1.0 on a small screen. Width and height always share one scale.
class LdHomeSizeRule
{
public:
    static constexpr int kBaseWidth = 1280;
    static constexpr int kBaseHeight = 760;

    struct Fit
    {
        QSize size;
        float scale = 1.0f;
        // The size came from an area rather than from the DPI alone.
        bool fitted = false;
    };

    static float dpiScale(qreal logicalDpiX);
    // Each side of the base size times scale in single precision, truncated.
    static QSize dpiSize(float scale);
    // The largest base-shaped size inside area, each side rounded; area must not be empty.
    static Fit fitToArea(const QRect& area);

    // given: an area the caller names (empty: none); screenArea: the available area of the screen
    // that holds the window (empty: no screen). A given area decides when the DPI size does not lie
    // strictly inside it, otherwise the screen's area does.
    static Fit fit(qreal logicalDpiX, const QRect& given, const QRect& screenArea);

    // Widgets of the window never lay out below their design sizes; below scale 1.0 the window shows
    // them at their design sizes, shrunk as a whole by viewFactor.
    static float layoutScale(float scale);
    static qreal viewFactor(float scale);
};
