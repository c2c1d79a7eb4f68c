#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QRgb>
#include <QSize>

// Pictures made at test time, large ones included: a PNG of any declared size built by hand, every
// row the same colour, so that a picture of millions of pixels takes a few kilobytes and is made in
// a moment; containers whose directory or screen says another size than what they hold.
//
//     const QByteArray huge = LdTestPictures::png(8192, 8192, qRgb(10, 20, 30));   // decodes
//     const QByteArray header = LdTestPictures::pngHeader(30000, 30000);           // header only
//     const QByteArray icon = LdTestPictures::ico({header});   // "256 x 256" around 30000 x 30000
namespace LdTestPictures {

// A complete RGB PNG of width x height. note goes into a text chunk: pictures that differ only in
// it have different bytes (and MD5s) but the same pixels.
QByteArray png(int width, int height, QRgb colour, const QByteArray& note = QByteArray());

// The same with 16-bit RGBA samples: eight bytes a pixel once decoded, and slower to decode.
QByteArray pngDeep(int width, int height, QRgb colour, const QByteArray& note = QByteArray());

// A width x height RGB PNG with only its first row of pixel data: the size reads from its header,
// the picture never decodes.
QByteArray pngHeader(int width, int height, const QByteArray& note = QByteArray());

// An ICO directory naming every image directorySide x directorySide (0 stands for 256, the most a
// directory can say), followed by the images' own bytes (PNG files, or BMP data from bmpImage).
QByteArray ico(const QList<QByteArray>& images, int directorySide = 0);

// The data of an ICO's BMP image: its info header (whose height counts the mask too), then rows of
// 32-bit pixels and the mask, for as many rows as given (all of them when rows < 0).
QByteArray bmpImage(int width, int height, int rows = -1);

// A GIF of one frame of the given size at the given place on a logical screen of screen (a side
// of 0: none); its pixels are all the background.
QByteArray gif(const QSize& screen, const QSize& frame, const QPoint& at = QPoint());

} // namespace LdTestPictures
