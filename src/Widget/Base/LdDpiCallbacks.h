#pragma once

#include <QList>
#include <QMargins>
#include <QSize>

#include <functional>

// DPI style B, a list of sizing callbacks: a dialog builds each group of children, sizes it once
// with the current scale and keeps the sizing function; a later scale reruns every function in
// the order they were added. The scale is never clamped and there are no minimums: a length or
// font pixel size is trunc(design × scale), a size qRound of each side, margins qRound of each.
//
//     const float scale = LdUIManager::getInstance()->getDPIScale();
//     m_dpiScaleCallbacks.add([this](float s) {
//         setFixedSize(LdDpiCallbacks::size(QSize(556, 364), s));
//         m_pLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(36, 24, 36, 32), s));
//         QFont font = m_pTitle->font();
//         LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(),
//                                               LdDpiCallbacks::length(20, s));
//         m_pTitle->setFont(font);
//     }, scale);
//     ...
//     void setDPIScale(float scale) override { m_dpiScaleCallbacks.apply(scale); }
class LdDpiCallbacks
{
public:
    using Callback = std::function<void(float)>;

    static int length(int design, float scale);
    static QSize size(const QSize& design, float scale);
    static QMargins margins(const QMargins& design, float scale);

    // Calls sizing once with scale, then keeps it.
    void add(Callback sizing, float scale);
    // Calls every kept function with scale, unclamped, in the order they were added.
    void apply(float scale) const;
    int count() const { return m_lstCallbacks.size(); }

private:
    QList<Callback> m_lstCallbacks;
};
