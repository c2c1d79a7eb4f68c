/*
 * Paints a progress bar in layers: track, then fill, then the percentage and the free text. paint
 * expects a value that has been through clampPercent and takes its rectangles from the small
 * geometry helpers. Nothing is kept between calls; the callers hold value, colours and fonts.
 */
#include "Widget/Common/LdProgressBarPainter.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

double LdProgressBarPainter::clampPercent(double percent)
{
    // std::max and std::min would hand NaN through, since comparisons with it are false.
    if (std::isnan(percent))
        return 0.0;
    return std::min(std::max(percent, 0.0), 100.0);
}

int LdProgressBarPainter::fillWidth(int width, double value)
{
    // Truncated, so an unfinished bar stays short of the end: 362 px at 37.5 gives 135.75, thus
    // 135, and at 99.99 gives 361.
    return int(double(width) * value / 100.0);
}

QString LdProgressBarPainter::percentText(double value)
{
    return QString::number(value, 'f', 2) + QLatin1Char('%');
}

QRect LdProgressBarPainter::percentRect(const QRect& bar)
{
    return QRect(bar.x() + kSideInset, bar.y(), bar.width() - 2 * kSideInset, bar.height());
}

QRect LdProgressBarPainter::textRect(const QRect& bar, int textWidth)
{
    // In a 362 px bar starting at x = 0, an 80 px text gets a box of 120 + 10 = 130 px, from 221
    // to 350.
    QRect box(0, 0, std::max(textWidth, kMinTextBoxWidth) + kTextBoxPadding, bar.height());
    box.moveCenter(bar.center());
    box.moveRight(bar.right() - kSideInset);
    return box;
}

void LdProgressBarPainter::paint(QPainter& painter, const QRect& bar, const Look& look, double value,
                                 const QString& text)
{
    painter.save();
    painter.setPen(Qt::NoPen);
    // Smooth corners only where there are corners; plain rectangles stay pixel-exact.
    painter.setRenderHint(QPainter::Antialiasing, look.rounded);
    auto shape = [&](const QRect& rect, const QColor& colour) {
        painter.setBrush(colour);
        if (look.rounded)
            painter.drawRoundedRect(rect, kRadius, kRadius, Qt::AbsoluteSize);
        else
            painter.drawRect(rect);
    };
    shape(bar, look.track);
    QRect done = bar;
    done.setWidth(fillWidth(bar.width(), value));
    if (done.width() > 0)
        shape(done, look.fill);

    auto drawTexts = [&](const QColor& colour) {
        painter.setPen(colour);
        painter.setFont(look.percentFont);
        painter.drawText(percentRect(bar), Qt::AlignLeft | Qt::AlignVCenter, percentText(value));
        if (!text.isEmpty()) {
            painter.setFont(look.textFont);
            const int textWidth = QFontMetrics(look.textFont).boundingRect(text).width();
            painter.drawText(textRect(bar, textWidth), Qt::AlignRight | Qt::AlignVCenter, text);
        }
    };
    if (!look.fillText.isValid() || done.width() <= 0) {
        drawTexts(look.text);
    } else {
        // Each part of a glyph in the colour that reads on what lies under it.
        const QRect rest(done.right() + 1, bar.top(), bar.right() - done.right(), bar.height());
        // The same texts are drawn twice, each time clipped to one side of the fill's edge. At
        // 37.5 in a 362 px bar the clips are 135 and 227 px wide, so they meet without gap or
        // overlap.
        painter.setClipRect(done);
        drawTexts(look.fillText);
        painter.setClipRect(rest);
        drawTexts(look.text);
    }
    painter.restore();
}
