#pragma once

// Pictures for the social-bar tests: a round button badge per network and a QR-like code, all in
// the launcher's palette and each different from the others.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QString>

namespace SocialTestPictures {
inline QByteArray encode(const QImage& image, const char* format = "PNG")
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A round badge with a white letter, 28 x 28.
inline QImage badge(const QColor& colour, QChar letter, int size = 28)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(size / 2);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QString(letter));
    return image;
}

// A QR-like square of dark modules on white with the three finder squares; seed varies the data.
inline QImage qrCode(int seed, int size = 128)
{
    const int modules = 25;
    const int cell = size / modules;
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    const QColor dark(24, 26, 52);
    auto finder = [&](int mx, int my) {
        p.fillRect(mx * cell, my * cell, 7 * cell, 7 * cell, dark);
        p.fillRect((mx + 1) * cell, (my + 1) * cell, 5 * cell, 5 * cell, Qt::white);
        p.fillRect((mx + 2) * cell, (my + 2) * cell, 3 * cell, 3 * cell, dark);
    };
    finder(0, 0);
    finder(modules - 7, 0);
    finder(0, modules - 7);
    quint32 state = 2166136261u ^ quint32(seed);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            const bool inFinder =
                (x < 8 && y < 8) || (x >= modules - 8 && y < 8) || (x < 8 && y >= modules - 8);
            state = state * 1664525u + 1013904223u;
            if (!inFinder && (state >> 28) % 2 == 0)
                p.fillRect(x * cell, y * cell, cell, cell, dark);
        }
    }
    return image;
}
} // namespace SocialTestPictures
