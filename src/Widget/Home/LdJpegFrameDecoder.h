#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Decodes the background's JPEG frames straight into 32-bit pixels. Qt's own reader decodes to
// 24-bit rows and widens each of them afterwards, a second pass over every pixel of every frame;
// libjpeg-turbo writes the 32-bit pixels itself. The pixels are those Qt's reader gives (the same
// library with the same settings), and no picture metadata is read or applied.
namespace LdJpegFrameDecoder {
// Decodes bytes, a three-component (colour) JPEG of exactly size, into *into as Format_RGB32,
// writing into its buffer when it is of that size and format and shared with nothing. False for
// anything else (another kind or size of picture, bytes that do not decode): the caller then takes
// the general way. *into is left as it was when the header already tells; after a failed decode it
// may be null.
bool decodeInto(const QByteArray& bytes, const QSize& size, QImage* into);
} // namespace LdJpegFrameDecoder
