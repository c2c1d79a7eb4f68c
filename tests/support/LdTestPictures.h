#pragma once

#include <QByteArray>
#include <QRgb>

// Pictures made at test time, large ones included: a PNG of any declared size built by hand, every
// row the same colour, so that a picture of millions of pixels takes a few kilobytes and is made in
// a moment.
//
//     const QByteArray huge = LdTestPictures::png(8192, 8192, qRgb(10, 20, 30));   // decodes
//     const QByteArray header = LdTestPictures::pngHeader(30000, 30000);           // header only
namespace LdTestPictures {

// A complete RGB PNG of width x height. note goes into a text chunk: pictures that differ only in
// it have different bytes (and MD5s) but the same pixels.
QByteArray png(int width, int height, QRgb colour, const QByteArray& note = QByteArray());

// A width x height RGB PNG with only its first row of pixel data: the size reads from its header,
// the picture never decodes.
QByteArray pngHeader(int width, int height, const QByteArray& note = QByteArray());

} // namespace LdTestPictures
