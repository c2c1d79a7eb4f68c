#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// Decodes a picture a server sent (banners, tool and social icons, QR codes, background frames)
// without trusting its size: the header is read first, a picture of more pixels than the budget is
// refused before anything is decoded, and what is decoded is scaled down to the size it is shown
// at. Meant for worker threads: nothing here touches widgets or pixmaps.
//
//     const LdServerPicture::Result picture = LdServerPicture::decode(bytes, QSize(454, 255));
//     if (picture.outcome == LdServerPicture::Outcome::TooLarge)
//         LdServerPicture::reportRefused(path, picture, url);   // once per picture and run
//
// Thread-safe.
class LdServerPicture
{
public:
    // 4096 x 4096 pixels: 64 MB once decoded, the most one picture may cost.
    static constexpr qint64 kMaxPixels = qint64(4096) * 4096;
    // Neither side may be longer, whatever the other.
    static constexpr int kMaxSide = 16384;
    // A picture file larger than this is not read.
    static constexpr qint64 kMaxFileBytes = qint64(16) * 1024 * 1024;

    enum class Outcome
    {
        Ok,
        NotAPicture, // no known raster format, no size in its header, or it does not decode
        TooLarge     // its header declares more pixels than the budget
    };

    struct Result
    {
        Outcome outcome = Outcome::NotAPicture;
        // Scaled to fit the box given (each side at most the box's), never enlarged; in a format a
        // pixmap takes without converting.
        QImage image;
        // What the header declared.
        QSize declared;
        QByteArray format;
        QString reason;
    };

    // box: the largest size the picture is shown at; an invalid box keeps the picture's own size.
    static Result decode(const QByteArray& bytes, const QSize& box, qint64 maxPixels = kMaxPixels);
    // The same for a file, read whole up to kMaxFileBytes.
    static Result decodeFile(const QString& path, const QSize& box, qint64 maxPixels = kMaxPixels);

    // The size a picture of size is decoded at for box: each side cut to the box's.
    static QSize fittedSize(const QSize& size, const QSize& box);

    // A refused picture is reported once per key (a cache file path) and run: a server-error report
    // (90002) naming what was refused. True when this call reported it.
    static bool reportRefused(const QString& key, const Result& result, const QString& url);
    // key was refused before in this run.
    static bool wasRefused(const QString& key);
};
