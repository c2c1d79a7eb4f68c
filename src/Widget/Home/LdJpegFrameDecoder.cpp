#include "Widget/Home/LdJpegFrameDecoder.h"

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace {
struct ErrorManager
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

[[noreturn]] void errorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings (a premature end of the data, extra bytes) are not errors, as for Qt's reader: libjpeg
// carries on and the picture is decoded as far as it goes.
void outputMessage(j_common_ptr) {}

// The steps that may end in a libjpeg error, each in a function of its own: the error jumps back
// into it, and nothing it changed in between lives in its frame.
bool readHeader(jpeg_decompress_struct* info, const QByteArray& bytes)
{
    if (setjmp(reinterpret_cast<ErrorManager*>(info->err)->jump))
        return false;
    jpeg_create_decompress(info);
    jpeg_mem_src(info, reinterpret_cast<const unsigned char*>(bytes.constData()),
                 static_cast<unsigned long>(bytes.size()));
    return jpeg_read_header(info, TRUE) == JPEG_HEADER_OK;
}

bool readPixels(jpeg_decompress_struct* info, QImage* image)
{
    if (setjmp(reinterpret_cast<ErrorManager*>(info->err)->jump))
        return false;
    // B, G, R and 0xff in memory: 0xffRRGGBB on a little-endian machine, Format_RGB32.
    info->out_color_space = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? JCS_EXT_BGRX : JCS_EXT_XRGB;
    if (!jpeg_start_decompress(info))
        return false;
    if (int(info->output_width) != image->width() || int(info->output_height) != image->height() ||
        info->output_components != 4) {
        jpeg_abort_decompress(info);
        return false;
    }
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = image->scanLine(int(info->output_scanline));
        if (jpeg_read_scanlines(info, &row, 1) != 1) {
            jpeg_abort_decompress(info);
            return false;
        }
    }
    jpeg_finish_decompress(info);
    return true;
}
} // namespace

namespace LdJpegFrameDecoder {
bool decodeInto(const QByteArray& bytes, const QSize& size, QImage* into)
{
    if (!into || !size.isValid() || bytes.size() < 4 || uchar(bytes.at(0)) != 0xff ||
        uchar(bytes.at(1)) != 0xd8)
        return false;
    // Zeroed: destroying it is safe whatever step failed.
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = errorExit;
    errors.base.output_message = outputMessage;
    bool decoded = false;
    if (readHeader(&info, bytes) && int(info.image_width) == size.width() &&
        int(info.image_height) == size.height() && info.num_components == 3 &&
        (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB)) {
        // Written in place only when nothing else sees the buffer; a failed decode then leaves
        // *into with part of a frame, which the caller drops.
        QImage image = std::move(*into);
        if (image.size() != size || image.format() != QImage::Format_RGB32 || !image.isDetached())
            image = QImage(size, QImage::Format_RGB32);
        if (!image.isNull() && readPixels(&info, &image)) {
            *into = std::move(image);
            decoded = true;
        }
    }
    jpeg_destroy_decompress(&info);
    return decoded;
}
} // namespace LdJpegFrameDecoder
