// The first frame's pictures decoded ahead: the same pixels and format as Qt's own reader, taken
// once, anything else loaded the usual way. And the libraries' start-up work begun ahead.
#include "Widget/Base/LdStartupPictures.h"
#include "Widget/Base/LdStartupWarmUp.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QString kHome = QStringLiteral(":/ld/backgroud/home.png");
const QString kTopBar = QStringLiteral(":/ld/backgroud/top_bar_bg.png");
// Transparent corners: an RGBA picture.
const QString kNews = QStringLiteral(":/ld/backgroud/news_bg.png");

QImage asQtReadsIt(const QString& path)
{
    return QPixmap(path).toImage();
}
} // namespace

class TestStartupPictures : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Without a bus address libdbus would fork to start a bus, which can hang a sanitized
        // process: a bus that is not there fails at once.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ld-test-session-bus");
    }
    void cleanup() { LdStartupPictures::discard(); }

    void decodeMatchesQt_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("alpha");
        QTest::newRow("opaque background") << kHome << false;
        QTest::newRow("top bar") << kTopBar << true;
        QTest::newRow("transparent corners") << kNews << true;
        QTest::newRow("icon") << QStringLiteral(":/ld/home/icon.png") << true;
    }
    void decodeMatchesQt()
    {
        QFETCH(QString, path);
        QFETCH(bool, alpha);
        const QImage ours = LdStartupPictures::decodeForTest(path);
        const QImage qt = QImage(path);
        QVERIFY(!qt.isNull());
        QVERIFY2(!ours.isNull(), qPrintable(path));
        QCOMPARE(ours.format(), qt.format());
        QCOMPARE(ours.hasAlphaChannel(), alpha);
        QCOMPARE(ours.size(), qt.size());
        QVERIFY(ours == qt);
    }

    void takeGivesThePreloadedPictureOnce()
    {
        LdStartupPictures::preload({kHome, kNews});
        const QPixmap home = LdStartupPictures::take(kHome);
        const QPixmap news = LdStartupPictures::take(kNews);
        QCOMPARE(home.toImage(), asQtReadsIt(kHome));
        QCOMPARE(news.toImage(), asQtReadsIt(kNews));
        QCOMPARE(news.hasAlphaChannel(), QPixmap(kNews).hasAlphaChannel());
        // Again: loaded the usual way, the same picture.
        QCOMPARE(LdStartupPictures::take(kHome).toImage(), asQtReadsIt(kHome));
    }

    // More pictures asked for while the first are decoding or waiting to be taken: each decoded
    // once, all of them given.
    void preloadAddsToTheQueue()
    {
        LdStartupPictures::preload({kHome});
        LdStartupPictures::preload({kTopBar, kHome});
        QCOMPARE(LdStartupPictures::take(kTopBar).toImage(), asQtReadsIt(kTopBar));
        LdStartupPictures::preload({kNews});
        QCOMPARE(LdStartupPictures::take(kNews).toImage(), asQtReadsIt(kNews));
        QCOMPARE(LdStartupPictures::take(kHome).toImage(), asQtReadsIt(kHome));
        // After all were taken (the thread may have ended): a new one is started.
        LdStartupPictures::preload({kTopBar});
        QCOMPARE(LdStartupPictures::take(kTopBar).toImage(), asQtReadsIt(kTopBar));
    }

    void takeOfAnotherPathLoadsIt()
    {
        LdStartupPictures::preload({kHome});
        QCOMPARE(LdStartupPictures::take(kTopBar).toImage(), asQtReadsIt(kTopBar));
        QVERIFY(LdStartupPictures::take(QStringLiteral(":/ld/no/such.png")).isNull());
        QCOMPARE(LdStartupPictures::take(kHome).toImage(), asQtReadsIt(kHome));
    }

    // What the decode leaves to Qt (not a PNG, a palette PNG, a missing or broken file) still
    // comes out as Qt loads it.
    void picturesLeftToQt()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage source(QStringLiteral(":/ld/home/icon.png"));
        QVERIFY(!source.isNull());
        const QString jpeg = dir.filePath("icon.jpg");
        const QString palette = dir.filePath("palette.png");
        const QString broken = dir.filePath("broken.png");
        const QString missing = dir.filePath("missing.png");
        QVERIFY(source.convertToFormat(QImage::Format_RGB32).save(jpeg, "JPG"));
        QVERIFY(source.convertToFormat(QImage::Format_Indexed8).save(palette, "PNG"));
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QFile png(kHome);
        QVERIFY(png.open(QIODevice::ReadOnly));
        file.write(png.read(4000));
        file.close();

        for (const QString& path : {jpeg, palette, broken, missing})
            QVERIFY2(LdStartupPictures::decodeForTest(path).isNull(), qPrintable(path));
        LdStartupPictures::preload({jpeg, palette, broken, missing});
        for (const QString& path : {jpeg, palette, broken, missing}) {
            const QPixmap taken = LdStartupPictures::take(path);
            QCOMPARE(taken.isNull(), QPixmap(path).isNull());
            if (!taken.isNull())
                QCOMPARE(taken.toImage(), asQtReadsIt(path));
        }
    }

    // Preloaded and never taken: dropped without a wait for ever, and a new preload works.
    void discardThenPreloadAgain()
    {
        LdStartupPictures::preload({kHome, kTopBar});
        LdStartupPictures::discard();
        QCOMPARE(LdStartupPictures::take(kHome).toImage(), asQtReadsIt(kHome));
        LdStartupPictures::preload({kTopBar});
        QCOMPARE(LdStartupPictures::take(kTopBar).toImage(), asQtReadsIt(kTopBar));
    }

    // Started more than once, waited for more than once; the font database then answers as it
    // would have without it.
    void warmUpStartsOnceAndEnds()
    {
        LdStartupWarmUp::start();
        LdStartupWarmUp::start();
        LdStartupWarmUp::finish();
        LdStartupWarmUp::finish();
        QVERIFY(!QFontDatabase().families().isEmpty());
    }

    // The image plugins loaded on the warm-up thread serve the main thread afterwards: a picture of
    // a plugin's format (JPEG) is written and read back here, and PNG still reads.
    void imagePluginsLoadedAheadServeTheMainThread()
    {
        LdStartupWarmUp::startImagePlugins();
        LdStartupWarmUp::startImagePlugins();
        LdStartupWarmUp::finish();
        QVERIFY(QImageReader::supportedImageFormats().contains("jpeg"));
        QImage picture(16, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        QBuffer bytes;
        QVERIFY(bytes.open(QIODevice::ReadWrite));
        QVERIFY(picture.save(&bytes, "JPEG"));
        bytes.seek(0);
        QImageReader reader(&bytes);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage back = reader.read();
        QCOMPARE(back.size(), picture.size());
        QVERIFY(!QImage(QStringLiteral(":/ld/backgroud/home.png")).isNull());
    }
};

QTEST_MAIN(TestStartupPictures)
#include "tst_startuppictures.moc"
