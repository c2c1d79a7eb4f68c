#pragma once

#include <QList>
#include <QPointer>
#include <QSize>
#include <QSizePolicy>
#include <QString>

#include <functional>

class QLayout;
class QSpacerItem;
class QWidget;

// DPI style A, paired metrics: every scaled length, font pixel size and size keeps a minimum and a
// base, both the design value. A scale is first clamped to at least 1.0; a length becomes
// max(trunc(base × scale), minimum), a size the base scaled on both sides (qRound by default, or
// truncated) or the whole minimum when either side falls short of it.
//
// A widget registers each metric once while it builds itself, then applies the current scale:
//
//     m_dpi.fixedSize(this, QSize(556, 364));
//     m_dpi.fixedHeight(m_pTitleRow, 73);
//     m_dpi.font(m_pTitle, 20);                         // default family, 20 px at scale 1
//     m_dpi.spacer(m_pLayout, m_pTopSpace, QSize(0, 36), QSizePolicy::Minimum, QSizePolicy::Fixed);
//     m_dpi.length(24, [this](int v) { m_pLayout->setSpacing(v); });
//     m_dpi.apply(LdUIManager::getInstance()->getDPIScale());
//     ...
//     void setDPIScale(float scale) override { m_dpi.apply(scale); }
//
// Metrics are applied in the order they were registered. Widgets registered here may be deleted
// before the metrics; they are then skipped.
class LdDpiMetrics
{
public:
    enum class SizeRounding
    {
        Round,   // qRound of each side (Qt's size-times-factor)
        Truncate // each side truncated toward zero
    };

    // The pure rules, for widgets that keep their own pairs.
    static int scaleLength(int base, int minimum, float scale);
    static QSize scaleSize(const QSize& base, const QSize& minimum, float scale,
                           SizeRounding rounding = SizeRounding::Round);

    // Applies every registered metric for max(scale, 1.0).
    void apply(float scale);
    // The clamped scale of the last apply; 1.0 before the first.
    float appliedScale() const { return m_fScale; }
    int count() const { return m_lstMetrics.size(); }

    void length(int design, std::function<void(int)> set);
    void size(const QSize& design, std::function<void(const QSize&)> set,
              SizeRounding rounding = SizeRounding::Round);

    void fixedSize(QWidget* widget, const QSize& design, SizeRounding rounding = SizeRounding::Round);
    void fixedWidth(QWidget* widget, int design);
    void fixedHeight(QWidget* widget, int design);
    void minimumSize(QWidget* widget, const QSize& design, SizeRounding rounding = SizeRounding::Round);
    // QSpacerItem::changeSize, then the layout that holds the item is invalidated.
    void spacer(QLayout* layout, QSpacerItem* item, const QSize& design, QSizePolicy::Policy horizontal,
                QSizePolicy::Policy vertical, SizeRounding rounding = SizeRounding::Round);
    // The widget's font with a scaled pixel size and the family (empty: the default family)
    // through LdFontManager, re-applied with setFont.
    void font(QWidget* widget, int designPixelSize, const QString& family = QString());

private:
    std::function<void(float)> guarded(QWidget* widget, std::function<void(float)> apply) const;

    QList<std::function<void(float)>> m_lstMetrics;
    float m_fScale = 1.0f;
};
