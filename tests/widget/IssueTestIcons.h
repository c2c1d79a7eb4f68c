#pragma once

// Tool icons for the issue-tracking tests, drawn like the publisher's: a white line symbol on a
// round badge of the launcher's palette. Each kind is a different symbol and colour, so any two
// icons are told apart on screen.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCryptographicHash>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QString>

namespace IssueTestIcons {
enum class Kind
{
    Bug,    // report a problem
    Chat,   // customer service
    Guide,  // help centre
    Survey, // questionnaire
};

inline QColor badgeColour(Kind kind)
{
    switch (kind) {
    case Kind::Bug:
        return QColor(187, 159, 94);
    case Kind::Chat:
        return QColor(56, 132, 224);
    case Kind::Guide:
        return QColor(122, 92, 196);
    case Kind::Survey:
        return QColor(60, 160, 140);
    }
    return Qt::gray;
}

// size x size, see-through around the badge; opaque night blue when opaque is set (for JPEG).
inline QImage iconImage(Kind kind, int size = 28, bool opaque = false)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? QColor(24, 26, 52) : QColor(Qt::transparent));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 28.0, size / 28.0);
    p.setPen(Qt::NoPen);
    p.setBrush(badgeColour(kind));
    p.drawEllipse(QRectF(1, 1, 26, 26));
    QPen pen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case Kind::Bug: {
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(10.5, 11, 7, 9));
        p.drawEllipse(QRectF(11.8, 7.5, 4.4, 4));
        p.setBrush(Qt::NoBrush);
        for (int i = 0; i < 3; ++i) {
            const qreal y = 13 + i * 3;
            p.drawLine(QPointF(10.5, y), QPointF(7, y - 1.5 + i * 1.5));
            p.drawLine(QPointF(17.5, y), QPointF(21, y - 1.5 + i * 1.5));
        }
        break;
    }
    case Kind::Chat: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(7, 8, 14, 10), 3, 3);
        bubble.moveTo(10, 18);
        bubble.lineTo(9, 22);
        bubble.lineTo(14, 18);
        p.drawPath(bubble);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < 3; ++i)
            p.drawEllipse(QPointF(10.5 + i * 3.5, 13), 1.1, 1.1);
        break;
    }
    case Kind::Guide: {
        p.drawRoundedRect(QRectF(8, 7, 12, 14), 1.5, 1.5);
        p.drawLine(QPointF(11, 11), QPointF(17, 11));
        p.drawLine(QPointF(11, 14), QPointF(17, 14));
        p.drawLine(QPointF(11, 17), QPointF(15, 17));
        break;
    }
    case Kind::Survey: {
        p.drawRoundedRect(QRectF(8, 8, 12, 13), 1.5, 1.5);
        p.drawLine(QPointF(11, 14.5), QPointF(13, 16.5));
        p.drawLine(QPointF(13, 16.5), QPointF(17, 12));
        p.drawLine(QPointF(12, 7), QPointF(16, 7));
        break;
    }
    }
    p.end();
    return image;
}

inline QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline QByteArray pngBytes(Kind kind)
{
    return encoded(iconImage(kind), "PNG");
}

inline QByteArray jpgBytes(Kind kind)
{
    return encoded(iconImage(kind, 28, true), "JPG");
}

inline QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
} // namespace IssueTestIcons
