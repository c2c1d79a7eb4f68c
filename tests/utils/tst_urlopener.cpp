/*
 * Checks which web addresses and folders LdUrlOpener passes on for opening, and in what form.
 * LdTestUrlCapture stands at the receiving end, so a test creates it before calling the opener and
 * then compares the return value with what was captured. The web cases come from a data table, the
 * folder case from a temporary directory.
 */
#include "LdTestUrlCapture.h"
#include "Utils/LdUrlOpener.h"

#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

class TestUrlOpener : public QObject
{
    Q_OBJECT
private slots:
    void webAddresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://example.invalid/news/detail/3" << true;
        QTest::newRow("http with port and query") << "http://127.0.0.1:8080/a?b=c#d" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://example.invalid/" << true;
        QTest::newRow("spaces around") << "  https://example.invalid/x  " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("bare path") << "/etc/passwd" << false;
        QTest::newRow("relative") << "news/detail/3" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("ftp") << "ftp://example.invalid/x" << false;
        // The scheme is right but the host is empty, so a scheme check alone would let this
        // through.
        QTest::newRow("no host") << "https:///path" << false;
        QTest::newRow("custom scheme") << "steam://run/1" << false;
    }
    void webAddresses()
    {
        QFETCH(QString, address);
        QFETCH(bool, opened);
        LdTestUrlCapture capture;
        QCOMPARE(LdUrlOpener::openWebUrl(address), opened);
        QCOMPARE(capture.urls().size(), opened ? 1 : 0);
        if (opened)
            QCOMPARE(capture.urls().first(), QUrl(address.trimmed()));
    }

    // Install folders may hold '#', '?' and '%': the file manager gets the folder itself.
    void foldersOpenAsLocalFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Parsed as URL text, the path would end at "Game " and the rest become a fragment.
        const QString folder = dir.filePath("Game #1 ?100%");
        QVERIFY(QDir().mkpath(folder));
        LdTestUrlCapture capture;
        QVERIFY(LdUrlOpener::openLocalFolder(folder));
        QCOMPARE(capture.urls().size(), 1);
        QVERIFY(capture.urls().first().isLocalFile());
        QCOMPARE(capture.urls().first().toLocalFile(), folder);
        QVERIFY(!LdUrlOpener::openLocalFolder(QString()));
        // Still the one URL from the first call: the empty path added nothing.
        QCOMPARE(capture.urls().size(), 1);
    }
};

QTEST_MAIN(TestUrlOpener)
#include "tst_urlopener.moc"
