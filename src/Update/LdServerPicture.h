#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

// Decodes a picture a server sent (banners, tool and social icons, QR codes, background frames)
// without trusting its size: the header is read first, a picture of more pixels than the budget is
// refused before anything is decoded, and what is decoded is scaled down to the size it is shown
// at. Meant for worker threads: nothing here touches widgets or pixmaps.
//
// Taken: PNG, JPEG (of at most LdPictureHeader::kMaxJpegScans scans, so that its time is bounded
// too), BMP, GIF (its first frame) and ICO (its first image). PNG, JPEG and BMP readers
// report the size they decode at; for ICO and GIF, whose readers report another (an ICO directory
// says at most 256 x 256 whatever its embedded PNG holds, a GIF reader names its first frame while
// the screen is allocated), the size comes from their own headers (LdPictureHeader). Vector
// pictures and every other format are refused.
//
// A decode reads its bytes through a device that a cancel, or abandonAll(), makes fail at the
// next read, so a decode of many rows ends within one row's work. At quit abandonAll() is called,
// and waitForDecodes() bounds how long the process waits for decodes that read no more.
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
        TooLarge,    // its header declares more pixels than the budget (or a JPEG more scans)
        Cancelled    // the caller's cancel, or abandonAll(), ended it: nothing to report
    };

    // True ends the decode at its next read; asked from the decoding thread.
    using Cancel = std::function<bool()>;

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
    static Result decode(const QByteArray& bytes, const QSize& box, qint64 maxPixels = kMaxPixels,
                         const Cancel& cancel = Cancel());
    // The same for a file, read whole up to kMaxFileBytes.
    static Result decodeFile(const QString& path, const QSize& box, qint64 maxPixels = kMaxPixels,
                             const Cancel& cancel = Cancel());

    // The process is ending: every decode running stops at its next read and none starts any
    // more. For good: nothing undoes it.
    static void abandonAll();
    static bool isAbandoned();
    // Decodes running now, on any thread.
    static int decodesInFlight();
    // Waits until no decode runs or the deadline passes; true when none runs.
    static bool waitForDecodes(QDeadlineTimer deadline);

    // The size a picture of size is decoded at for box: each side cut to the box's.
    static QSize fittedSize(const QSize& size, const QSize& box);

    // A refused picture is reported once per key (a cache file path) and run: a server-error report
    // (90002) naming what was refused. True when this call reported it.
    static bool reportRefused(const QString& key, const Result& result, const QString& url);
    // key was refused before in this run.
    static bool wasRefused(const QString& key);
};
