#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// The size a picture will really be decoded at, read from the bytes of containers whose Qt reader
// reports another one. An ICO directory can say at most 256 x 256 while Qt decodes each embedded
// PNG or BMP at the size of that image's own header; a GIF's reader reports its first frame while
// the decode allocates the logical screen. Nothing here decodes: only headers are read, within the
// bytes given.
class LdPictureHeader
{
public:
    // An ICO (or cursor) directory holding more images than this is not one of ours.
    static constexpr int kMaxIcoImages = 64;
    // A progressive JPEG is decoded scan by scan, each scan a pass over every block of the
    // picture: a few bytes a scan can make thousands of passes. Encoders write about ten.
    static constexpr int kMaxJpegScans = 40;

    struct Size
    {
        bool ok = false;
        // What the reader will decode: for an ICO its first image, for a GIF the canvas.
        QSize first;
        // The largest of them all, for the budget: each image of an ICO may be asked for.
        QSize largest;
        QString reason; // why the header cannot be read (ok false)
    };

    // Every image of the directory, by the header of its own data (PNG IHDR, or the BMP info
    // header whose height counts the mask twice). A directory naming bytes past the end of the
    // file, or whose first image has no readable header, is not a picture.
    static Size ico(const QByteArray& bytes);
    // The canvas of the first image: the logical screen, a side of 0 taking the frame's extent;
    // largest is at least as large as the screen and the frame both.
    static Size gif(const QByteArray& bytes);
    // The scans of a JPEG (its start-of-scan markers), counted up to kMaxJpegScans + 1.
    static int jpegScans(const QByteArray& bytes);
};
