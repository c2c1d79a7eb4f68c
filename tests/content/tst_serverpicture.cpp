// Pictures from servers: the header is read before anything decodes (for ICO and GIF, the header of
// what they really hold), pictures over the pixel budget are refused with one server-error report
// per file, the rest is decoded at most at the shown size, a decode ends at its next read once
// cancelled, and the loader does all of it off the main thread.
#include "LdTestEventSink.h"
#include "LdTestMemory.h"
#include "LdTestPictures.h"
#include "Report/LdEventReport.h"
#include "Update/LdPictureHeader.h"
#include "Update/LdPictureLoader.h"
#include "Update/LdServerPicture.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// The format is passed by name because a memory buffer has no file suffix from which Qt could pick
// an encoder.
QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// Red follows x, green follows y and blue their sum, each wrapping at 256: pixel (300, 10) is (44,
// 10, 54). Neighbouring pixels differ, so a shifted or swapped picture does not compare equal to
// its source.
QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    return image;
}

// A short write counts as failure. The file is closed when f goes out of scope, so the caller can
// read it back as soon as this returns.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Set by hiddenSizesCostNoMemory for the child it starts. The same executable reads it to tell
// which of the two roles it plays.
constexpr char kChildVariable[] = "LD_PICTURE_MEMORY_CHILD";

// Callers sync the sink before they ask, so that reports still on their way are counted.
QStringList serverErrors(const LdTestEventSink& sink)
{
    QStringList out;
    for (const LdTestMessage& m : sink.eventsWithId(LdEventReport::kServerErrorId))
        out << m.msg();
    return out;
}
} // namespace

// Qt Test runs the private slots one after another, and a slot whose name ends in _data fills the
// table for the slot it is named after. All of them share one process, and with it the static
// state of LdServerPicture: its refused paths and its count of running decodes.
class TestServerPicture : public QObject
{
    Q_OBJECT

private slots:
    // In the expected columns an invalid QSize has a meaning of its own: for "declared" it means
    // that the size is not checked, for "decoded" that the image must be null. The outcome travels
    // as an int, so the enum needs no registration as a meta type.
    void decode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QSize>("declared");
        QTest::addColumn<QSize>("decoded");
        const int ok = int(LdServerPicture::Outcome::Ok);
        const int tooLarge = int(LdServerPicture::Outcome::TooLarge);
        const int none = int(LdServerPicture::Outcome::NotAPicture);

        // The box is an upper limit: a picture smaller than it is not enlarged.
        QTest::newRow("png kept at its size")
            << encoded(gradient(40, 30), "PNG") << QSize(454, 255) << ok << QSize(40, 30) << QSize(40, 30);
        QTest::newRow("png cut to the box") << encoded(gradient(908, 510), "PNG") << QSize(454, 255) << ok
                                            << QSize(908, 510) << QSize(454, 255);
        // The aspect ratio is not kept. The width of 908 is cut to 454, while the height of 100 is
        // already under 255 and stays, which gives 454 x 100.
        QTest::newRow("each side cut on its own") << encoded(gradient(908, 100), "PNG") << QSize(454, 255)
                                                  << ok << QSize(908, 100) << QSize(454, 100);
        QTest::newRow("jpeg cut to the box")
            << encoded(gradient(300, 300), "JPEG") << QSize(28, 28) << ok << QSize(300, 300) << QSize(28, 28);
        QTest::newRow("no box keeps the size")
            << encoded(gradient(64, 48), "PNG") << QSize() << ok << QSize(64, 48) << QSize(64, 48);
        // 4096 x 4096 is 16,777,216 pixels, the largest count still accepted. The picture has real
        // rows, because this case must decode to the end.
        QTest::newRow("at the budget") << LdTestPictures::png(4096, 4096, qRgb(1, 2, 3)) << QSize(128, 128)
                                       << ok << QSize(4096, 4096) << QSize(128, 128);
        // One column more makes 16,781,312 pixels. A bare header is enough for this row, since the
        // refusal has to come before any pixel is needed.
        QTest::newRow("one pixel over the budget") << LdTestPictures::pngHeader(4097, 4096) << QSize(128, 128)
                                                   << tooLarge << QSize(4097, 4096) << QSize();
        QTest::newRow("30000 x 30000, header only")
            << LdTestPictures::pngHeader(30000, 30000) << QSize(454, 255) << tooLarge << QSize(30000, 30000)
            << QSize();
        // 67,108,864 pixels, four times the budget. With its rows present the refusal cannot be
        // put down to missing data.
        QTest::newRow("8192 x 8192 with its rows")
            << LdTestPictures::png(8192, 8192, qRgb(9, 9, 9)) << QSize(454, 255) << tooLarge
            << QSize(8192, 8192) << QSize();
        // Only 20,000 pixels in all, far below the budget, so it is the length of a side that gets
        // this one refused.
        QTest::newRow("a thin strip longer than a side may be")
            << LdTestPictures::pngHeader(20000, 1) << QSize(454, 255) << tooLarge << QSize(20000, 1)
            << QSize();
        QTest::newRow("not a picture")
            << QByteArray("<html>not found</html>") << QSize(28, 28) << none << QSize() << QSize();
        QTest::newRow("empty") << QByteArray() << QSize(28, 28) << none << QSize() << QSize();
        QTest::newRow("vector picture")
            << QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" "
                          "height=\"10\"><rect width=\"10\" height=\"10\"/></svg>")
            << QSize(28, 28) << none << QSize() << QSize();
        // 64 x 64 passes the size check, so this one fails later, when the decoder finds no
        // pixels. The result still carries the declared size although the outcome is NotAPicture.
        QTest::newRow("header without pixels")
            << LdTestPictures::pngHeader(64, 64) << QSize(28, 28) << none << QSize(64, 64) << QSize();

        // Containers whose reader reports another size than they decode to.
        QTest::newRow("ico around a png of 30000 x 30000")
            << LdTestPictures::ico({LdTestPictures::pngHeader(30000, 30000)}) << QSize(454, 255) << tooLarge
            << QSize(30000, 30000) << QSize();
        QTest::newRow("ico around a png of 8192 x 8192 with its rows")
            << LdTestPictures::ico({LdTestPictures::png(8192, 8192, qRgb(1, 1, 1))}, 48) << QSize(454, 255)
            << tooLarge << QSize(8192, 8192) << QSize();
        // The first image is small and harmless to the budget; the second has 25,000,000 pixels.
        // Checking just the first, or the one that fits the box best, would let this file through.
        QTest::newRow("ico whose second image is over the budget")
            << LdTestPictures::ico(
                   {LdTestPictures::png(16, 16, qRgb(1, 2, 3)), LdTestPictures::pngHeader(5000, 5000)}, 16)
            << QSize(28, 28) << tooLarge << QSize(5000, 5000) << QSize();
        QTest::newRow("ico around a bmp of 20000 x 20000")
            << LdTestPictures::ico({LdTestPictures::bmpImage(20000, 20000, 1)}, 32) << QSize(28, 28)
            << tooLarge << QSize(20000, 20000) << QSize();
        QTest::newRow("ico around a png of 64 x 64")
            << LdTestPictures::ico({LdTestPictures::png(64, 64, qRgb(9, 8, 7))}, 64) << QSize(28, 28) << ok
            << QSize(64, 64) << QSize(28, 28);
        // The size comes from the embedded PNG and not from the directory entry. Of its 300 x 300,
        // the width fits into 454 and the height is cut to 255.
        QTest::newRow("ico whose directory says less than its png")
            << LdTestPictures::ico({LdTestPictures::png(300, 300, qRgb(9, 8, 7))}, 16) << QSize(454, 255)
            << ok << QSize(300, 300) << QSize(300, 255);
        // In the ICO format the height in a BMP header also counts the rows of the mask, twice the
        // visible height. The size expected here is the visible one.
        QTest::newRow("ico around a bmp of 16 x 16")
            << LdTestPictures::ico({LdTestPictures::bmpImage(16, 16)}, 16) << QSize(28, 28) << ok
            << QSize(16, 16) << QSize(16, 16);
        // 30 bytes hold the 6-byte ICO header, one 16-byte directory entry and 8 bytes more, so
        // the entry points at data that is mostly cut away.
        QTest::newRow("ico whose image lies past its end")
            << LdTestPictures::ico({LdTestPictures::png(16, 16, qRgb(1, 2, 3))}).left(30) << QSize(28, 28)
            << none << QSize() << QSize();
        // The directory entry starts at byte 6 and its length field 8 bytes further on, hence
        // offset 14 below. The field is little-endian, so ff ff ff 7f reads as 2,147,483,647.
        QByteArray longDirectory = LdTestPictures::ico({LdTestPictures::png(16, 16, qRgb(1, 2, 3))}, 16);
        // The first image's length: 2 GiB, which the reader would allocate before it reads.
        longDirectory.replace(14, 4, QByteArray("\xff\xff\xff\x7f", 4));
        QTest::newRow("ico whose directory names more bytes than the file holds")
            << longDirectory << QSize(28, 28) << none << QSize() << QSize();
        // The decoded canvas is as large as the screen, so the tiny frame must not hide it.
        QTest::newRow("gif screen of 30000 x 30000 around a frame of 1 x 1")
            << LdTestPictures::gif(QSize(30000, 30000), QSize(1, 1)) << QSize(454, 255) << tooLarge
            << QSize(30000, 30000) << QSize();
        QTest::newRow("gif without a screen, frame of 30000 x 30000")
            << LdTestPictures::gif(QSize(0, 0), QSize(30000, 30000)) << QSize(454, 255) << tooLarge
            << QSize(30000, 30000) << QSize();
        // The area that counts spans the screen and the placed frame: 5000 + 10 is 5010 on each
        // side, or 25,100,100 pixels, although screen and frame are both tiny.
        QTest::newRow("gif frame placed past its screen")
            << LdTestPictures::gif(QSize(16, 16), QSize(10, 10), QPoint(5000, 5000)) << QSize(28, 28)
            << tooLarge << QSize(5010, 5010) << QSize();
        QTest::newRow("gif of 64 x 48") << LdTestPictures::gif(QSize(64, 48), QSize(64, 48)) << QSize(28, 28)
                                        << ok << QSize(64, 48) << QSize(28, 28);
        // The picture has the size of the screen, 40 x 30, and not that of its single 1 x 1 frame.
        QTest::newRow("gif screen larger than its frame")
            << LdTestPictures::gif(QSize(40, 30), QSize(1, 1)) << QSize(454, 255) << ok << QSize(40, 30)
            << QSize(40, 30);
    }

    void decode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, box);
        QFETCH(int, outcome);
        QFETCH(QSize, declared);
        QFETCH(QSize, decoded);
        const LdServerPicture::Result result = LdServerPicture::decode(bytes, box);
        // Checked first, because a failed QCOMPARE leaves the function: what follows can rely on
        // the outcome being the expected one.
        QCOMPARE(int(result.outcome), outcome);
        if (declared.isValid())
            QCOMPARE(result.declared, declared);
        if (decoded.isValid())
            QCOMPARE(result.image.size(), decoded);
        else
            QVERIFY(result.image.isNull());
        if (result.outcome == LdServerPicture::Outcome::Ok) {
            // A pixmap takes it as it is.
            QVERIFY(result.image.format() == QImage::Format_RGB32 ||
                    result.image.format() == QImage::Format_ARGB32_Premultiplied);
        } else {
            // Refused and unreadable pictures alike must say why; refusals put that text to use in
            // their reports.
            QVERIFY(!result.reason.isEmpty());
        }
    }

    // A window-sized picture (a background frame) decoded at its own size is the reader's own
    // picture, on a buffer of its own that any copy, pixmap and change treat as any other.
    void largePictureAsTheReaderDecodesIt_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("decoded");
        const QByteArray jpeg = encoded(gradient(1280, 760), "JPEG");
        QTest::newRow("jpeg at its size") << jpeg << QSize(1280, 760) << QSize(1280, 760);
        QTest::newRow("jpeg without a box") << jpeg << QSize() << QSize(1280, 760);
        QTest::newRow("jpeg cut to the box") << jpeg << QSize(640, 760) << QSize(640, 760);
        QTest::newRow("png at its size")
            << encoded(gradient(1030, 700), "PNG") << QSize(1280, 760) << QSize(1030, 700);
        // The conversion adds the alpha channel that RGB32 lacks, and fill then overwrites the
        // whole gradient with one half-transparent colour. Premultiplied by 128/255, its 10, 20,
        // 30 become about 5, 10, 15, so a wrong conversion shows.
        QImage alpha = gradient(1100, 600).convertToFormat(QImage::Format_ARGB32);
        alpha.fill(qRgba(10, 20, 30, 128));
        QTest::newRow("png with alpha") << encoded(alpha, "PNG") << QSize(1280, 760) << QSize(1100, 600);
    }

    void largePictureAsTheReaderDecodesIt()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, box);
        QFETCH(QSize, decoded);
        // Qt's own decode of the same bytes is the reference. It knows no box, so in the row cut
        // to 640 x 760 its size differs from the expected one; it is then dropped, and the pixel
        // comparison below is skipped.
        QImage expected = QImage::fromData(bytes);
        if (expected.size() != decoded)
            expected = QImage();
        LdServerPicture::Result result = LdServerPicture::decode(bytes, box);
        QCOMPARE(int(result.outcome), int(LdServerPicture::Outcome::Ok));
        QCOMPARE(result.image.size(), decoded);
        const QImage::Format format =
            result.image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
        QCOMPARE(result.image.format(), format);
        // Images of different formats never compare equal in Qt, so the reference is brought to
        // the format of the result first.
        if (!expected.isNull())
            QCOMPARE(result.image, expected.convertToFormat(format));
        // Copies share it until one of them changes.
        QImage copy = result.image;
        // Read before the copy is changed, as the reference for all the checks below.
        const QRgb before = result.image.pixel(5, 5);
        copy.setPixel(5, 5, qRgb(1, 2, 3));
        QCOMPARE(result.image.pixel(5, 5), before);
        QCOMPARE(copy.pixel(5, 5), qRgb(1, 2, 3));
        // It outlives the result that made it, the bytes it came from, and its other copies.
        QImage kept = std::move(result.image);
        // From here on kept must stand alone: the result is replaced, the source bytes are
        // released and the other copy is dropped. A buffer still tied to one of them would be read
        // after its end.
        result = LdServerPicture::Result();
        bytes.clear();
        copy = QImage();
        QCOMPARE(kept.pixel(5, 5), before);
        QCOMPARE(kept.copy(0, 0, 8, 8).pixel(5, 5), before);
    }

    // A progressive JPEG decodes scan by scan, each a pass over the whole picture: one of more
    // scans than encoders write is refused from its markers, before a decoder starts.
    void jpegScansAreBounded()
    {
        QByteArray progressive;
        {
            // The inner scope ends writer and buffer before the bytes are examined.
            QBuffer buffer(&progressive);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, "JPEG");
            writer.setProgressiveScanWrite(true);
            QVERIFY(writer.write(gradient(300, 200)));
        }
        // More than one scan proves that the writer really wrote a progressive file; staying
        // within the limit proves that an ordinary encoder's output is not refused.
        const int scans = LdPictureHeader::jpegScans(progressive);
        QVERIFY2(scans > 1 && scans <= LdPictureHeader::kMaxJpegScans, qPrintable(QString::number(scans)));
        QCOMPARE(int(LdServerPicture::decode(progressive, QSize(454, 255)).outcome),
                 int(LdServerPicture::Outcome::Ok));
        const QByteArray baseline = encoded(gradient(300, 200), "JPEG");
        QCOMPARE(LdPictureHeader::jpegScans(baseline), 1);

        // The last scan repeated: as many scans as wanted for a few bytes each.
        const int sos = progressive.lastIndexOf("\xff\xda");
        // Inside compressed JPEG data an ff byte is followed by a stuffed zero or a restart
        // marker, so the last ff da and ff d9 are real markers: the start of the last scan and the
        // end of the image.
        const int eoi = progressive.lastIndexOf("\xff\xd9");
        QVERIFY(sos > 0 && eoi > sos);
        const QByteArray scan = progressive.mid(sos, eoi - sos);
        QByteArray many = progressive.left(eoi);
        for (int i = 0; i < 1000; ++i)
            many += scan;
        many += progressive.mid(eoi);
        // The file holds over a thousand scans, yet the count returned is one past the limit:
        // counting stops as soon as the answer is known.
        QCOMPARE(LdPictureHeader::jpegScans(many), LdPictureHeader::kMaxJpegScans + 1);
        const LdServerPicture::Result refused = LdServerPicture::decode(many, QSize(454, 255));
        QCOMPARE(int(refused.outcome), int(LdServerPicture::Outcome::TooLarge));
        // At 300 x 200 the picture is well within the pixel budget, so the reason has to name the
        // scans.
        QVERIFY2(refused.reason.contains("scans"), qPrintable(refused.reason));
    }

    // A cancel, or the process's abandon at quit, ends a decode at its next read: a picture of
    // millions of rows is not decoded to its end first, and the outcome is not a bad picture.
    void cancelledDecodeEndsAtItsNextRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("png") << LdTestPictures::png(4096, 4096, qRgb(5, 6, 7));
        QTest::newRow("jpeg") << encoded(gradient(2048, 2048), "JPEG");
        QTest::newRow("bmp") << encoded(gradient(2048, 2048), "BMP");
        // A side of 0 in an ICO directory stands for 256, which does not fit into its single byte.
        QTest::newRow("ico of a bmp") << LdTestPictures::ico({LdTestPictures::bmpImage(256, 256)}, 0);
    }

    void cancelledDecodeEndsAtItsNextRead()
    {
        QFETCH(QByteArray, bytes);
        int reads = 0;
        // The callback answers false three times and true from the fourth call on, so the decode
        // is already under way when it is cancelled.
        const LdServerPicture::Result cut = LdServerPicture::decode(
            bytes, QSize(), LdServerPicture::kMaxPixels, [&reads] { return ++reads > 3; });
        QCOMPARE(int(cut.outcome), int(LdServerPicture::Outcome::Cancelled));
        QVERIFY(cut.image.isNull());
        // The reads it made before it stopped are few; a whole decode makes many more.
        const int readsWhenCut = reads;
        reads = 0;
        // The same bytes decoded without a cancel, counting the calls again from zero. This shows
        // that the cut decode stopped early, and that a callback which keeps answering false does
        // no harm to the outcome.
        const LdServerPicture::Result whole =
            LdServerPicture::decode(bytes, QSize(64, 64), LdServerPicture::kMaxPixels, [&reads] {
                ++reads;
                return false;
            });
        QCOMPARE(int(whole.outcome), int(LdServerPicture::Outcome::Ok));
        QVERIFY2(reads > readsWhenCut,
                 qPrintable(QString("%1 reads whole, %2 cut").arg(reads).arg(readsWhenCut)));
        // Cancelled before it begins: nothing read at all.
        const LdServerPicture::Result early =
            LdServerPicture::decode(bytes, QSize(), LdServerPicture::kMaxPixels, [] { return true; });
        QCOMPARE(int(early.outcome), int(LdServerPicture::Outcome::Cancelled));
    }

    // Quit waits for decodes only as long as it chooses.
    void decodesInFlightAreCountedAndWaitedFor()
    {
        // Holds only if no earlier test leaves a decode running, since the count is for the whole
        // process. With nothing in flight, even an expired deadline reports success.
        QCOMPARE(LdServerPicture::decodesInFlight(), 0);
        QVERIFY(LdServerPicture::waitForDecodes(QDeadlineTimer(0)));
        const QByteArray bytes = LdTestPictures::png(256, 256, qRgb(1, 1, 1));
        // The worker releases "reading" once it is inside the decode and then blocks on "release".
        // Between the two the test knows that exactly one decode is in flight, without relying on
        // sleeps.
        QSemaphore reading;
        QSemaphore release;
        // Lets only the first call of the callback block. "release" is given just once, so a
        // second call that waited for it would never return.
        std::atomic_bool first{true};
        std::unique_ptr<QThread> worker(QThread::create([&] {
            LdServerPicture::decode(bytes, QSize(), LdServerPicture::kMaxPixels, [&] {
                if (first.exchange(false)) {
                    reading.release();
                    release.acquire();
                }
                return false;
            });
        }));
        worker->start();
        QVERIFY(reading.tryAcquire(1, 30000));
        QCOMPARE(LdServerPicture::decodesInFlight(), 1);
        // The worker is still parked, so the 50 ms run out and the wait reports failure instead of
        // blocking.
        QVERIFY(!LdServerPicture::waitForDecodes(QDeadlineTimer(50)));
        release.release();
        QVERIFY(LdServerPicture::waitForDecodes(QDeadlineTimer(30000)));
        QCOMPARE(LdServerPicture::decodesInFlight(), 0);
        // The end of the decode is not yet the end of the thread. The thread must have finished
        // before the unique_ptr deletes it, as Qt aborts when a running QThread is destroyed, and
        // before the locals it refers to go away.
        QVERIFY(worker->wait(30000));
    }

    // Peak memory of a process handed the pictures whose containers hide their size: refused from
    // their headers, they add next to nothing.
    void hiddenSizesCostNoMemory()
    {
        if (qEnvironmentVariableIsSet(kChildVariable)) {
            QSKIP("the child runs decodeHiddenSizes only");
        }
        // A process of its own starts without the memory that other tests have used, which would
        // blur the measurement.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVariable, "1");
        // Freed memory held back by the address sanitizer would count as resident.
        const QString asan = env.value("ASAN_OPTIONS");
        // Appended after a colon, so options already set are kept: "a=1" becomes
        // "a=1:quarantine_size_mb=16".
        env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "quarantine_size_mb=16");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Qt Test takes a plain argument as the name of the one test function to run.
        child.start(QCoreApplication::applicationFilePath(), {"decodeHiddenSizes"});
        QVERIFY(child.waitForStarted());
        // Kept in a variable and not checked at once: the output has to be read, and a child that
        // hangs has to be killed, before a failed check leaves the function.
        const bool ended = child.waitForFinished(240000);
        const QByteArray output = child.readAll();
        if (!ended)
            child.kill();
        QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.right(4000).constData());
        for (const QByteArray& line : output.split('\n')) {
            if (line.contains("peak"))
                qInfo("%s", line.constData());
        }
    }

    // Run by the child of hiddenSizesCostNoMemory.
    void decodeHiddenSizes()
    {
        // An ordinary run of the whole class reaches this slot too, and skips it here.
        if (!qEnvironmentVariableIsSet(kChildVariable))
            QSKIP("runs in its own process");
        // Built before the measurement starts, so the bytes of the pictures themselves belong to
        // the baseline.
        const QList<QByteArray> hostile{
            LdTestPictures::ico({LdTestPictures::pngHeader(30000, 30000)}),
            LdTestPictures::ico({LdTestPictures::png(16384, 16384, qRgb(1, 2, 3))}),
            LdTestPictures::ico({LdTestPictures::bmpImage(16384, 16384, 4)}, 16),
            LdTestPictures::gif(QSize(30000, 30000), QSize(1, 1)),
            LdTestPictures::gif(QSize(0, 0), QSize(20000, 20000)),
        };
        // Building the list has raised the peak, so it is reset first. VmRSS then gives the
        // current resident size and VmHWM, after the decodes, the highest one since the reset.
        QVERIFY(LdTestMemory::resetPeak());
        const qint64 before = LdTestMemory::statusKiB("VmRSS");
        for (const QByteArray& bytes : hostile) {
            const LdServerPicture::Result result = LdServerPicture::decode(bytes, QSize(454, 255));
            QCOMPARE(int(result.outcome), int(LdServerPicture::Outcome::TooLarge));
        }
        const qint64 added = LdTestMemory::statusKiB("VmHWM") - before;
        // Logged before the limit of 65,536 KiB, or 64 MiB, is checked, so the figure is there on
        // failure too. The parent picks this line out by the word "peak"; keep that word in it.
        qInfo("peak resident memory added by the hidden sizes: %lld KiB", added);
        // Each of them would take gigabytes decoded; refused, they cost their bytes.
        QVERIFY2(added < 64 * 1024, qPrintable(QString("%1 KiB added").arg(added)));
    }

    void decodedPixelsAreThePicture()
    {
        // Smaller than the box and stored as PNG, which is lossless, so the result must equal the
        // source pixel for pixel.
        const QImage source = gradient(30, 20);
        const LdServerPicture::Result result =
            LdServerPicture::decode(encoded(source, "PNG"), QSize(100, 100));
        QCOMPARE(result.image, source);
        const QImage made =
            LdServerPicture::decode(LdTestPictures::png(50, 40, qRgb(200, 100, 50)), QSize()).image;
        QCOMPARE(made.size(), QSize(50, 40));
        // The bottom right pixel, the last one a decoder reaches.
        QCOMPARE(made.pixel(49, 39), qRgb(200, 100, 50));
    }

    void decodeFileReadsAtMostItsCap()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.png");
        QByteArray bytes = encoded(gradient(10, 10), "PNG");
        // PNG readers stop at the end chunk, so the zeros alone would not spoil the picture. It is
        // the length, now above the cap, that makes the file unacceptable.
        bytes += QByteArray(int(LdServerPicture::kMaxFileBytes), '\0');
        QVERIFY(writeFile(path, bytes));
        QCOMPARE(int(LdServerPicture::decodeFile(path, QSize()).outcome),
                 int(LdServerPicture::Outcome::NotAPicture));
        QCOMPARE(int(LdServerPicture::decodeFile(dir.filePath("missing.png"), QSize()).outcome),
                 int(LdServerPicture::Outcome::NotAPicture));
    }

    void refusalIsReportedOncePerFile()
    {
        LdTestEventSink sink;
        const LdServerPicture::Result huge =
            LdServerPicture::decode(LdTestPictures::pngHeader(30000, 30000), QSize());
        // Decoding alone marks nothing as refused; reportRefused does, and returns true just for
        // the first report of a path. The record is static and keyed by the path, which need not
        // exist on disk.
        QVERIFY(!LdServerPicture::wasRefused("/cache/a.png"));
        QVERIFY(LdServerPicture::reportRefused("/cache/a.png", huge, "http://h/a.png"));
        QVERIFY(LdServerPicture::wasRefused("/cache/a.png"));
        QVERIFY(!LdServerPicture::reportRefused("/cache/a.png", huge, "http://h/a.png"));
        // The same result under another path is reported again.
        QVERIFY(LdServerPicture::reportRefused("/cache/b.png", huge, "http://h/b.png"));
        QVERIFY(sink.sync());
        const QStringList reports = serverErrors(sink);
        QCOMPARE(reports.size(), 2);
        QVERIFY2(reports.at(0).contains("30000x30000") && reports.at(0).contains("http://h/a.png"),
                 qPrintable(reports.at(0)));
        // A bad picture is the server's error and must not be counted as one of the program's own.
        QCOMPARE(sink.countOf(LdEventReport::kSelfErrorId), 0);
    }

    // The loader answers later, on this thread, with the picture at the asked size.
    void loaderDecodesOffTheCallingThread()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("icon.png");
        QVERIFY(writeFile(path, encoded(gradient(300, 200), "PNG")));
        LdPictureLoader loader;
        QObject context;
        QImage got;
        int calls = 0;
        QThread* answeredOn = nullptr;
        loader.load(path, QSize(28, 28), &context, [&](const QImage& picture) {
            got = picture;
            ++calls;
            answeredOn = QThread::currentThread();
        });
        // Never inside the call: the main thread only asks.
        QCOMPARE(calls, 0);
        QCOMPARE(loader.pendingCount(), 1);
        // Runs the event loop while it waits; without that the answer could not be delivered to
        // this thread.
        QTRY_COMPARE(calls, 1);
        QCOMPARE(answeredOn, QThread::currentThread());
        QCOMPARE(got.size(), QSize(28, 28));
        QCOMPARE(loader.pendingCount(), 0);
    }

    void loaderRefusesOnceAndSkipsAGoneContext()
    {
        QTemporaryDir dir;
        const QString huge = dir.filePath("huge.png");
        QVERIFY(writeFile(huge, LdTestPictures::png(8192, 8192, qRgb(3, 4, 5))));
        LdTestEventSink sink;
        LdPictureLoader loader;
        // Counts the answers by signal, which also covers the request whose callback must not run.
        QSignalSpy answered(&loader, &LdPictureLoader::answered);
        QObject context;
        QList<bool> nulls;
        for (int i = 0; i < 3; ++i)
            loader.load(huge, QSize(128, 128), &context,
                        [&](const QImage& picture) { nulls << picture.isNull(); });
        auto gone = std::make_unique<QObject>();
        bool goneCalled = false;
        loader.load(dir.filePath("missing.png"), QSize(28, 28), gone.get(),
                    [&](const QImage&) { goneCalled = true; });
        // The context goes before the event loop has run again, so its answer cannot have been
        // delivered yet.
        gone.reset();
        // Three answers for the large file and one for the missing one. Waiting for all four gives
        // the check that the last callback stayed silent its weight.
        QTRY_COMPARE(answered.count(), 4);
        QCOMPARE(nulls, QList<bool>({true, true, true}));
        QVERIFY(!goneCalled);
        QVERIFY(sink.sync());
        // Three loads of the refused file give one report, and the missing file gives none.
        QCOMPARE(serverErrors(sink).size(), 1);
    }

    // A loader that goes while it decodes waits for the decode and answers nobody.
    void loaderDestroyedWhileDecoding()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big.png");
        QVERIFY(writeFile(path, LdTestPictures::png(4096, 4096, qRgb(7, 7, 7))));
        // Declared outside the inner scope so that it outlives the loader: if no callback runs,
        // that is due to the loader's end and not to a gone context.
        QObject context;
        int calls = 0;
        {
            LdPictureLoader loader;
            for (int i = 0; i < 3; ++i)
                loader.load(path, QSize(64, 64), &context, [&](const QImage&) { ++calls; });
        }
        // Delivers whatever the loader may have left in the event queue, so a late answer would
        // show in the count.
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }
};

// Supplies main with the application object that the event loop needs. The moc output is included
// below because a Q_OBJECT class defined in a source file needs its meta-object code in the same
// file.
QTEST_MAIN(TestServerPicture)
#include "tst_serverpicture.moc"
