#pragma once

// Banner pictures for the news page tests, drawn like the publisher's: a night sky from deep blue
// to violet, a glow over a range of hills, a gold title and a line of text. Each seed gives other
// colours, so any two banners are told apart.
#include "System/LdFontManager.h"
#include "Utils/LdMd5.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QString>

namespace NewsTestBanners {
inline QImage bannerImage(int seed, const QString& title, const QString& line, QSize size = QSize(454, 255))
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const int w = size.width();
    const int h = size.height();
    const int hue = (230 + seed * 37) % 360;
    QLinearGradient sky(0, 0, w, h);
    sky.setColorAt(0.0, QColor::fromHsv(hue, 200, 60));
    sky.setColorAt(1.0, QColor::fromHsv((hue + 50) % 360, 170, 120));
    p.fillRect(image.rect(), sky);

    QRadialGradient glow(QPointF(w * 0.72, h * 0.55), h * 0.6);
    glow.setColorAt(0.0, QColor(255, 214, 140, 170));
    glow.setColorAt(1.0, QColor(255, 214, 140, 0));
    p.fillRect(image.rect(), glow);

    for (int i = 0; i < 40; ++i) {
        const int x = (i * 97 + seed * 31) % w;
        const int y = (i * 53 + seed * 17) % (h / 2);
        p.fillRect(QRectF(x, y, 1.5, 1.5), QColor(255, 255, 255, 120 + (i * 7) % 120));
    }

    QPainterPath hills;
    hills.moveTo(0, h);
    hills.lineTo(0, h * 0.72);
    hills.cubicTo(w * 0.2, h * (0.55 + 0.02 * (seed % 3)), w * 0.35, h * 0.8, w * 0.55, h * 0.66);
    hills.cubicTo(w * 0.7, h * 0.56, w * 0.85, h * 0.7, w, h * 0.62);
    hills.lineTo(w, h);
    hills.closeSubpath();
    p.fillPath(hills, QColor::fromHsv((hue + 20) % 360, 160, 40));

    QFont font;
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), h * 30 / 255);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(187, 159, 94));
    p.drawText(QRect(w * 6 / 100, h * 14 / 100, w * 80 / 100, h * 20 / 100), Qt::AlignLeft | Qt::AlignVCenter,
               title);
    QFont small;
    LdFontManager::instance()->fontFamily(small, LdFontManager::defaultFontFamily(), h * 16 / 255);
    p.setFont(small);
    p.setPen(QColor(235, 235, 240));
    p.drawText(QRect(w * 6 / 100, h * 34 / 100, w * 80 / 100, h * 12 / 100), Qt::AlignLeft | Qt::AlignVCenter,
               line);
    p.setPen(QPen(QColor(187, 159, 94), 2));
    p.drawLine(QPointF(w * 0.06, h * 0.47), QPointF(w * 0.3, h * 0.47));
    return image;
}

inline QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A small flat picture of its own size, for tests that only tell pictures apart.
inline QByteArray flatPng(int side, QRgb colour)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    return png(image);
}

inline QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(LdMd5::hashHex(bytes));
}
} // namespace NewsTestBanners
