/*
 * Keeps a list of functions of the scale and runs them on demand. The registration methods only
 * append, so a metric takes effect at the next apply, and one registered after an apply waits for
 * another. Each entry computes from the design value it captured, not from the present size, so
 * repeated scales build up no rounding error: 20 at 1.5 gives 30, and at 1.0 afterwards 20 again.
 */
#include "Widget/Base/LdDpiMetrics.h"

#include "System/LdFontManager.h"
#include "Widget/Base/LdDpi.h"

#include <QFont>
#include <QLayout>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>

int LdDpiMetrics::scaleLength(int base, int minimum, float scale)
{
    return std::max(LdDpi::scaledLength(base, LdDpi::clampScale(scale)), minimum);
}

QSize LdDpiMetrics::scaleSize(const QSize& base, const QSize& minimum, float scale, SizeRounding rounding)
{
    const float s = LdDpi::clampScale(scale);
    const QSize scaled =
        rounding == SizeRounding::Round ? LdDpi::scaledSize(base, double(s)) : LdDpi::truncatedSize(base, s);
    // One short side discards both scaled sides: base 100 x 10 with minimum 90 x 20 at 1.5 scales
    // to 150 x 15, and the result is 90 x 20.
    if (scaled.width() < minimum.width() || scaled.height() < minimum.height())
        return minimum;
    return scaled;
}

void LdDpiMetrics::apply(float scale)
{
    m_fScale = LdDpi::clampScale(scale);
    // A set function must not register metrics, since an append may move the list's storage under
    // this loop.
    for (const auto& metric : qAsConst(m_lstMetrics))
        metric(m_fScale);
}

void LdDpiMetrics::length(int design, std::function<void(int)> set)
{
    // Minimum and base are both the design value.
    m_lstMetrics.append([design, set = std::move(set)](float s) { set(scaleLength(design, design, s)); });
}

void LdDpiMetrics::size(const QSize& design, std::function<void(const QSize&)> set, SizeRounding rounding)
{
    m_lstMetrics.append(
        [design, rounding, set = std::move(set)](float s) { set(scaleSize(design, design, s, rounding)); });
}

std::function<void(float)> LdDpiMetrics::guarded(QWidget* widget, std::function<void(float)> apply) const
{
    // The QPointer turns null when the widget is destroyed, so the raw pointer captured inside
    // apply is used only while it is valid.
    return [target = QPointer<QWidget>(widget), apply = std::move(apply)](float s) {
        if (target)
            apply(s);
    };
}

void LdDpiMetrics::fixedSize(QWidget* widget, const QSize& design, SizeRounding rounding)
{
    m_lstMetrics.append(guarded(widget, [widget, design, rounding](float s) {
        widget->setFixedSize(scaleSize(design, design, s, rounding));
    }));
}

void LdDpiMetrics::fixedWidth(QWidget* widget, int design)
{
    m_lstMetrics.append(guarded(
        widget, [widget, design](float s) { widget->setFixedWidth(scaleLength(design, design, s)); }));
}

void LdDpiMetrics::fixedHeight(QWidget* widget, int design)
{
    m_lstMetrics.append(guarded(
        widget, [widget, design](float s) { widget->setFixedHeight(scaleLength(design, design, s)); }));
}

void LdDpiMetrics::minimumSize(QWidget* widget, const QSize& design, SizeRounding rounding)
{
    m_lstMetrics.append(guarded(widget, [widget, design, rounding](float s) {
        widget->setMinimumSize(scaleSize(design, design, s, rounding));
    }));
}

void LdDpiMetrics::spacer(QLayout* layout, QSpacerItem* item, const QSize& design,
                          QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical, SizeRounding rounding)
{
    // A QSpacerItem is no QObject, so a QPointer can't track it; its layout is tracked instead.
    const QPointer<QLayout> owner(layout);
    m_lstMetrics.append([owner, item, design, horizontal, vertical, rounding](float s) {
        // The item lives as long as its layout.
        if (!owner)
            return;
        const QSize size = scaleSize(design, design, s, rounding);
        item->changeSize(size.width(), size.height(), horizontal, vertical);
        // changeSize doesn't notify the layout, which would otherwise go on using its cached
        // sizes.
        owner->invalidate();
    });
}

void LdDpiMetrics::font(QWidget* widget, int designPixelSize, const QString& family)
{
    m_lstMetrics.append(guarded(widget, [widget, designPixelSize, family](float s) {
        // Read at each apply, so a font set on the widget since registration is the starting
        // point.
        QFont font = widget->font();
        LdFontManager::instance()->fontFamily(font,
                                              family.isEmpty() ? LdFontManager::defaultFontFamily() : family,
                                              scaleLength(designPixelSize, designPixelSize, s));
        widget->setFont(font);
    }));
}
