#pragma once

// Animated backgrounds with real JPEG frames for the main window's playback tests.

#include "LdTestAnimateBg.h"
#include "Update/LdAnimateBgManager.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace HomeBgTestFrames {

// Frame n of background seed: one flat colour per frame, and a different set per seed.
inline QColor frameColour(int seed, int n)
{
    return QColor::fromHsv((seed * 97 + n * 37) % 360, 220, 210);
}

inline QByteArray jpeg(const QImage& image, int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", quality);
    return bytes;
}

inline QByteArray flatFrame(int seed, int n, const QSize& size = QSize(64, 38))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(frameColour(seed, n));
    return jpeg(image);
}

// A slogan as the logo column shows it (774 x 200): one gold line over a see-through ground.
inline QByteArray sloganPicture()
{
    QImage image(774, 200, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QColor(187, 159, 94));
    QFont font = painter.font();
    font.setPixelSize(44);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRect(0, 40, 774, 80), Qt::AlignCenter, QStringLiteral("Light the Reach Again"));
    painter.fillRect(QRect(237, 130, 300, 3), QColor(187, 159, 94));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A recipe with flat JPEG frames and a real slogan picture.
inline LdTestAnimateBg recipe(int seed, int frameRate, int durationInSecond,
                              const QSize& size = QSize(64, 38))
{
    LdTestAnimateBg bg;
    bg.frameRate = frameRate;
    bg.durationInSecond = durationInSecond;
    bg.frameMaker = [seed, size](int n) { return flatFrame(seed, n, size); };
    bg.sloganMaker = [] { return sloganPicture(); };
    return bg;
}

inline bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Installs recipe as the background of the process-wide manager (archive, folder and, when save,
// "animate_bg.json"); gives its folder, empty on failure.
inline QString install(const LdTestAnimateBg& bg, bool save = true)
{
    LdAnimateBgManager* manager = LdAnimateBgManager::instance();
    const QString base = manager->backgroundFolder();
    const QByteArray zip = bg.build();
    if (base.isEmpty() || zip.isEmpty())
        return QString();
    const QString md5 = LdTestAnimateBg::md5Hex(zip);
    const QString folder = base + "/" + md5;
    if (!writeBytes(base + "/" + md5 + ".zip", zip) || !bg.writeFolder(folder))
        return QString();
    if (save && manager->saveAnimateConfigFile(bg.frameRate, bg.durationInSecond, md5) != 0)
        return QString();
    return folder;
}

// The picture shown for frame bytes, as the player decodes them.
inline QRgb centreOf(const QImage& image)
{
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}

} // namespace HomeBgTestFrames
