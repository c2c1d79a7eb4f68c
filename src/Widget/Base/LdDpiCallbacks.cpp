/*
 * Leaves the arithmetic to LdDpi and QMargins, and keeps sizing functions so that a later scale
 * can replay them.
 */
#include "Widget/Base/LdDpiCallbacks.h"

#include "Widget/Base/LdDpi.h"

int LdDpiCallbacks::length(int design, float scale)
{
    return LdDpi::scaledLength(design, scale);
}

QSize LdDpiCallbacks::size(const QSize& design, float scale)
{
    return LdDpi::scaledSize(design, double(scale));
}

QMargins LdDpiCallbacks::margins(const QMargins& design, float scale)
{
    return design * qreal(scale);
}

void LdDpiCallbacks::add(Callback sizing, float scale)
{
    // Must run before the append, since the move leaves sizing in an unspecified state.
    sizing(scale);
    m_lstCallbacks.append(std::move(sizing));
}

void LdDpiCallbacks::apply(float scale) const
{
    for (const Callback& sizing : m_lstCallbacks)
        sizing(scale);
}
