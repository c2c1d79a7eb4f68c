#pragma once

#include "LdTestAnimateBg.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSize>
#include <QString>

#include <vector>

// The animated background the window benchmarks play: painted scenery whose frames change
// everywhere, so no part of the window is left alone. Busy: glows that move from frame to frame and
// fresh grain on every pixel, so each JPEG is as large and as slow to decode as a background gets.
// Smooth: the same glows over a sky whose colours drift from frame to frame, as a filmed
// background compresses.
namespace LdBenchBackground {

enum class Kind
{
    Busy,
    Smooth
};

inline QByteArray sceneFrame(const QSize& size, int n, Kind kind = Kind::Busy)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    const int drift = kind == Kind::Smooth ? n % 24 : 0;
    sky.setColorAt(0, QColor(16 + drift, 20, 58 + drift));
    sky.setColorAt(1, QColor(86, 42 + drift, 120 - drift));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator shapes{1234u};
    for (int i = 0; i < 40; ++i) {
        const int r = 20 + int(shapes.bounded(size.height() / 6));
        const int x = int((shapes.bounded(size.width()) + n * (3 + i % 5)) % size.width());
        const int y = int(shapes.bounded(size.height()));
        QRadialGradient glow(x, y, r);
        glow.setColorAt(0, QColor(187, 159, 94, 200));
        glow.setColorAt(1, QColor(56, 132, 224, 0));
        painter.setBrush(glow);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPoint(x, y), r, r);
    }
    painter.end();
    QRandomGenerator grain{quint32(n)};
    for (int y = 0; kind == Kind::Busy && y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int d = int(grain.bounded(17)) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + d, 255), qBound(0, qGreen(p) + d, 255),
                           qBound(0, qBlue(p) + d, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Writes a signed background of frameRate x seconds scenery frames of size and kind into folder and the
// public key that checks it to keyPath; the mean JPEG size in bytes, or -1.
inline qint64 write(const QString& folder, const QString& keyPath, const QSize& size, int frameRate,
                    int seconds, Kind kind = Kind::Busy)
{
    LdTestAnimateBg bg;
    bg.frameRate = frameRate;
    bg.durationInSecond = seconds;
    std::vector<QByteArray> frames;
    qint64 bytes = 0;
    for (int n = 1; n <= bg.frameCount(); ++n) {
        frames.push_back(sceneFrame(size, n, kind));
        bytes += frames.back().size();
    }
    bg.frameMaker = [&frames](int n) { return frames[size_t(n - 1)]; };
    const QByteArray pem = LdTestAnimateBg::publicKeyPem();
    QFile key(keyPath);
    if (frames.empty() || !bg.writeFolder(folder) || pem.isEmpty() || !key.open(QIODevice::WriteOnly) ||
        key.write(pem) != pem.size())
        return -1;
    return bytes / qint64(frames.size());
}

} // namespace LdBenchBackground
