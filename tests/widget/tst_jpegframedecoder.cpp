// The background's frames decoded straight into 32-bit pixels: the very pixels Qt's own reader
// gives for every colour JPEG (sampling, progressive, odd sizes), written into the buffer handed in
// when nothing else shares it, and anything else refused with the buffer left alone.
#include "Widget/Home/LdJpegFrameDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtTest>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {
// Test pictures are made in memory with libjpeg: pixels computes the samples, encode sets up the
// compressor, and writeRows feeds it under a setjmp that turns a library error into an empty
// result. The test slots hand those bytes to LdJpegFrameDecoder::decodeInto and take what
// asQtReadsIt returns as the reference, so no expected pixels are stored. The random generators
// have fixed seeds, so the input is the same in every run. A slot ending in _data fills the table
// whose rows the slot of the same name fetches, one row per run.
enum class Kind
{
    YCbCr,
    Rgb,
    Gray,
    Cmyk
};

// libjpeg knows just the jpeg_error_mgr, so base has to stay the first member: encodeErrorExit
// casts the pointer to base back to the whole struct to reach jump.
struct EncodeError
{
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg does not expect error_exit to return, and its default one ends the process. Jumping with
// 1 makes the setjmp in writeRows return a second time, now non-zero.
[[noreturn]] void encodeErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<EncodeError*>(info->err)->jump, 1);
}

// Colour that changes from pixel to pixel in both directions, with grain, so that the chroma
// upsampling and the transforms show in every block.
std::vector<JSAMPLE> pixels(int width, int height, int components)
{
    // Widened to size_t before multiplying, so the product is not computed in int.
    std::vector<JSAMPLE> out(size_t(width) * size_t(height) * size_t(components));
    QRandomGenerator grain(7);
    size_t i = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Drawn once per pixel and weighted by component below. At x 100, y 50 with noise 10,
            // component 0 is 300 + 500 + 10 = 810, and the mask wraps it to 42.
            const int noise = int(grain.bounded(24));
            for (int c = 0; c < components; ++c)
                out[i++] = JSAMPLE((x * (c + 3) + y * (5 - c) * 2 + noise * (c + 1)) & 0xff);
        }
    }
    return out;
}

// Kept apart from encode so that the longjmp crosses no C++ object with a destructor: the sample
// vector belongs to the caller and comes in by pointer. stride counts samples per row, width times
// components.
bool writeRows(jpeg_compress_struct* info, EncodeError* errors, std::vector<JSAMPLE>* rows, int stride)
{
    if (setjmp(errors->jump))
        return false;
    jpeg_start_compress(info, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter of its own,
    // and the row address is computed from it.
    while (info->next_scanline < info->image_height) {
        JSAMPROW row = rows->data() + size_t(info->next_scanline) * size_t(stride);
        jpeg_write_scanlines(info, &row, 1);
    }
    jpeg_finish_compress(info);
    return true;
}

// A JPEG written with libjpeg itself, for the kinds Qt's writer does not make.
QByteArray encode(int width, int height, Kind kind, int hSampling, int vSampling, bool progressive)
{
    jpeg_compress_struct info;
    EncodeError errors;
    // jpeg_std_error fills in all the handlers, so error_exit can be replaced only after it. Both
    // must precede jpeg_create_compress, which already reports through info.err.
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = encodeErrorExit;
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates the output itself and stores its address and length
    // in these two variables. The memory then belongs to this function, which frees it below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = kind == Kind::Gray ? 1 : kind == Kind::Cmyk ? 4 : 3;
    info.in_color_space = kind == Kind::Gray ? JCS_GRAYSCALE : kind == Kind::Cmyk ? JCS_CMYK : JCS_RGB;
    // Reads in_color_space to choose the stored colour space, so the input fields are set before
    // it and all the overrides come after it.
    jpeg_set_defaults(&info);
    // By default RGB input is stored as YCbCr; this keeps the three components as they are.
    if (kind == Kind::Rgb)
        jpeg_set_colorspace(&info, JCS_RGB);
    jpeg_set_quality(&info, 85, TRUE);
    // Chroma keeps the default factors of 1 x 1, so the luma factors set the ratio: 2 x 2 gives
    // 4:2:0, 2 x 1 gives 4:2:2 and 1 x 1 gives 4:4:4. The other kinds ignore both arguments.
    if (kind == Kind::YCbCr) {
        info.comp_info[0].h_samp_factor = hSampling;
        info.comp_info[0].v_samp_factor = vSampling;
    }
    // The scan script depends on the component count and the stored colour space, so it is built
    // after both are settled.
    if (progressive)
        jpeg_simple_progression(&info);
    std::vector<JSAMPLE> rows = pixels(width, height, info.input_components);
    const bool written = writeRows(&info, &errors, &rows, width * info.input_components);
    jpeg_destroy_compress(&info);
    QByteArray bytes;
    // QByteArray copies the bytes here, so the buffer can be freed right after. An empty result
    // tells the caller that encoding failed.
    if (written)
        bytes = QByteArray(reinterpret_cast<const char*>(buffer), int(size));
    std::free(buffer);
    return bytes;
}

// Returns a null image when Qt cannot read the bytes; cutDataDecodesAsQtDoes relies on that.
QImage asQtReadsIt(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    return reader.read();
}
} // namespace

class TestJpegFrameDecoder : public QObject
{
    Q_OBJECT
private slots:
    // The kind travels as int, a type QTest columns take without registration, and sameAsQt casts
    // it back.
    void sameAsQt_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("hSampling");
        QTest::addColumn<int>("vSampling");
        QTest::addColumn<bool>("progressive");
        QTest::newRow("4:2:0, the window's size") << 1280 << 760 << int(Kind::YCbCr) << 2 << 2 << false;
        QTest::newRow("4:2:0 progressive") << 1280 << 760 << int(Kind::YCbCr) << 2 << 2 << true;
        QTest::newRow("4:2:2") << 640 << 380 << int(Kind::YCbCr) << 2 << 1 << false;
        QTest::newRow("4:4:4") << 640 << 380 << int(Kind::YCbCr) << 1 << 1 << false;
        // With 2 x 2 sampling the coded unit is 16 x 16 pixels, so 17 x 9 needs two units side by
        // side: the second holds one real column, and both hold 9 real rows of 16.
        QTest::newRow("odd size, part blocks") << 17 << 9 << int(Kind::YCbCr) << 2 << 2 << false;
        QTest::newRow("one pixel") << 1 << 1 << int(Kind::YCbCr) << 2 << 2 << true;
        QTest::newRow("stored as RGB") << 320 << 190 << int(Kind::Rgb) << 1 << 1 << false;
    }
    void sameAsQt()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, kind);
        QFETCH(int, hSampling);
        QFETCH(int, vSampling);
        QFETCH(bool, progressive);
        const QByteArray bytes = encode(width, height, Kind(kind), hSampling, vSampling, progressive);
        // Stops here if libjpeg failed, so an encoding error is not taken for a decoder error.
        QVERIFY(!bytes.isEmpty());
        const QImage qt = asQtReadsIt(bytes);
        QCOMPARE(qt.format(), QImage::Format_RGB32);

        QImage ours;
        QVERIFY(LdJpegFrameDecoder::decodeInto(bytes, QSize(width, height), &ours));
        QCOMPARE(ours.format(), QImage::Format_RGB32);
        QCOMPARE(ours.size(), QSize(width, height));
        // For RGB32 the comparison of two QImages leaves out the unused alpha byte, so the loop
        // below has to test it separately.
        QVERIFY(ours == qt);
        // Every pixel opaque, as the frames are drawn.
        for (int y = 0; y < height; ++y) {
            const QRgb* line = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
            for (int x = 0; x < width; ++x)
                QCOMPARE(qAlpha(line[x]), 255);
        }
    }

    void writesIntoAFreeBufferOnly()
    {
        const QSize size(64, 48);
        const QByteArray first = encode(size.width(), size.height(), Kind::YCbCr, 2, 2, false);
        // The source pixels are those of first; the sampling and the scan order are what differ,
        // so the two decoded pictures can be told apart.
        const QByteArray second = encode(size.width(), size.height(), Kind::YCbCr, 1, 1, true);
        QImage frame;
        QVERIFY(LdJpegFrameDecoder::decodeInto(first, size, &frame));
        // constBits does not detach, so the address stays that of the buffer in use. The same
        // address after the second decode proves that the buffer was written again.
        const uchar* bits = frame.constBits();
        QVERIFY(LdJpegFrameDecoder::decodeInto(second, size, &frame));
        QCOMPARE(frame.constBits(), bits);
        QVERIFY(frame == asQtReadsIt(second));

        // A buffer another image still shows is not written: it keeps its pixels.
        QImage shown = asQtReadsIt(first);
        // Copying a QImage shares its pixels, so from here two images refer to one buffer.
        QImage handedIn = shown;
        QVERIFY(LdJpegFrameDecoder::decodeInto(second, size, &handedIn));
        QVERIFY(shown == asQtReadsIt(first));
        QVERIFY(handedIn == asQtReadsIt(second));
        QVERIFY(handedIn.constBits() != shown.constBits());

        // Of another size or format, a new one is made.
        QImage small(8, 8, QImage::Format_RGB32);
        QVERIFY(LdJpegFrameDecoder::decodeInto(second, size, &small));
        QCOMPARE(small.size(), size);
        // The size already fits, so the format alone forces the new image.
        QImage withAlpha(size, QImage::Format_ARGB32);
        QVERIFY(LdJpegFrameDecoder::decodeInto(second, size, &withAlpha));
        QCOMPARE(withAlpha.format(), QImage::Format_RGB32);
    }

    void refusesOtherPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        const QByteArray colour = encode(32, 16, Kind::YCbCr, 2, 2, false);
        // Width and height swapped: the pixel count is the same 512, so comparing areas would not
        // notice.
        QTest::newRow("another size") << colour << QSize(16, 32);
        // A default QSize is -1 x -1, which is invalid rather than empty.
        QTest::newRow("no size") << colour << QSize();
        QTest::newRow("grey") << encode(32, 16, Kind::Gray, 1, 1, false) << QSize(32, 16);
        QTest::newRow("CMYK") << encode(32, 16, Kind::Cmyk, 1, 1, false) << QSize(32, 16);
        QTest::newRow("empty") << QByteArray() << QSize(32, 16);
        QTest::newRow("not a JPEG") << QByteArray("\x89PNG\r\n\x1a\n0000", 12) << QSize(32, 16);
        QTest::newRow("start marker only") << QByteArray("\xff\xd8\xff", 3) << QSize(32, 16);
        QByteArray garbage("\xff\xd8", 2);
        QRandomGenerator noise(3);
        for (int i = 0; i < 4096; ++i)
            garbage.append(char(noise.bounded(256)));
        QTest::newRow("start marker and noise") << garbage << QSize(32, 16);
        // The start marker and the JFIF segment take 2 + 18 = 20 bytes, so a cut at 40 falls
        // inside the first quantisation table, before the picture's size is given.
        QTest::newRow("header cut") << colour.left(40) << QSize(32, 16);
    }
    void refusesOtherPictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        // 7 x 5 matches no size in the table, so a replaced image would show as well as a changed
        // pixel.
        QImage kept(7, 5, QImage::Format_RGB32);
        kept.fill(Qt::red);
        // A deep copy on purpose: a plain assignment would share the buffer, and then the decoder
        // would no longer be handed an image it could write into.
        const QImage before = kept.copy();
        QVERIFY(!LdJpegFrameDecoder::decodeInto(bytes, size, &kept));
        // Refused from its header: what was handed in is untouched.
        QVERIFY(kept == before);
    }

    void cutDataDecodesAsQtDoes()
    {
        // A frame cut short in its data decodes as far as it goes, as Qt's reader does it.
        const QSize size(96, 64);
        const QByteArray whole = encode(size.width(), size.height(), Kind::YCbCr, 2, 2, false);
        // Half the bytes loses picture data; two bytes less removes just the end marker.
        for (const int keep : {whole.size() / 2, whole.size() - 2}) {
            const QByteArray cut = whole.left(keep);
            const QImage qt = asQtReadsIt(cut);
            QImage ours;
            const bool decoded = LdJpegFrameDecoder::decodeInto(cut, size, &ours);
            // Whether a cut frame counts as decoded is left to Qt: true has to go with an image
            // from its reader, false with a null one.
            QCOMPARE(decoded, !qt.isNull());
            if (decoded)
                QVERIFY(ours == qt);
        }
    }
};

// QImage and QImageReader work without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TestJpegFrameDecoder)
#include "tst_jpegframedecoder.moc"
