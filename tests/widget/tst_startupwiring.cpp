// The start-up steps that hand the stored choices to the chunk engine and place the main window.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdStartupWiring.h"

#include "Game/LdGameRequestManager.h"
#include "LdTestLoopbackServices.h"
#include <QScreen>
#include <QTemporaryDir>

#include <QtTest>
#include <QtWidgets>

// Checks LdStartupWiring by the state its steps leave behind: the engine's version and speed
// limit, and a window's position. The two limit tests are table-driven, and each row builds a
// fresh engine set to 777 first, so a refused value shows up as 777 still standing. One test feeds
// limits through a preference store, the other through the UI manager's signal. The placement test
// works on real widgets and the primary screen, and the loopback services must be up before it
// builds the main window.
class TestStartupWiring : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(m_services.start(), qPrintable(m_services.error)); }
    // Windows start requests; none may outlive the test.
    void cleanupTestCase() { LdGameRequestManager::instance()->stopRequests(); }

    void storedChoicesReachTheEngine_data()
    {
        QTest::addColumn<QString>("version");    // null: not stored
        QTest::addColumn<QString>("speedLimit"); // null: not stored
        QTest::addColumn<QString>("engineVersion");
        QTest::addColumn<qint64>("engineLimit");
        // Not a multiple of 1024, so no whole number of kilobytes converts to it: finding 777
        // afterwards means the limit was left alone.
        const qint64 before = 777; // the engine's limit before the step
        QTest::newRow("both stored") << "1.2.3.4"
                                     << "100"
                                     << "1.2.3.4" << qint64(102400);
        QTest::newRow("nothing stored") << QString() << QString() << "9.9" << before;
        // A stored 0 leaves the engine's limit as it was, unlike a 0 sent later by the signal,
        // which sets it to 0.
        QTest::newRow("limit 0") << "2.0"
                                 << "0"
                                 << "2.0" << before;
        QTest::newRow("limit empty") << "2.0"
                                     << ""
                                     << "2.0" << before;
        QTest::newRow("limit not a number") << "2.0"
                                            << "abc"
                                            << "2.0" << before;
        QTest::newRow("limit negative") << "2.0"
                                        << "-5"
                                        << "2.0" << before;
        // Twenty digits, beyond the 64-bit maximum of 9223372036854775807, so the text cannot
        // become a qint64.
        QTest::newRow("limit too large") << "2.0"
                                         << "99999999999999999999"
                                         << "2.0" << before;
        // An empty version that is stored still replaces the engine's 9.9; a version that is not
        // stored leaves it.
        QTest::newRow("empty version") << ""
                                       << "1"
                                       << "" << qint64(1024);
        // A version recorded with a game folder that is gone is not installed.
        QTest::newRow("folder gone") << "gone:2.0"
                                     << "0"
                                     << "9.9" << before;
    }

    void storedChoicesReachTheEngine()
    {
        QFETCH(QString, version);
        QFETCH(QString, speedLimit);
        QFETCH(QString, engineVersion);
        QFETCH(qint64, engineLimit);
        // A new folder for each row, so nothing stored by an earlier row can be read here.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LdFilePreference preferences(dir.path(), [](const QString&, int) {});
        if (version.startsWith("gone:")) {
            QCOMPARE(preferences.update("installDirPath", dir.path() + "/deleted"), 0);
            version = version.mid(5);
        }
        // Tests for null, not empty: "" has to be written, as the rows with an empty value depend
        // on it.
        if (!version.isNull())
            QCOMPARE(preferences.update("currentVersion", version), 0);
        if (!speedLimit.isNull())
            QCOMPARE(preferences.update("speedLimit", speedLimit), 0);

        LdChunkDownloadManager engine;
        engine.SetLocalVersion("9.9");
        engine.UpdateSpeedLimit(777);
        LdStartupWiring::applyStoredPreferences(&preferences, &engine);
        QCOMPARE(engine.LocalVersion(), engineVersion);
        QCOMPARE(engine.SpeedLimit(), engineLimit);
    }

    void laterLimitsAreConvertedTheSameWay_data()
    {
        QTest::addColumn<qlonglong>("kilobytes");
        QTest::addColumn<qint64>("engineLimit");
        QTest::newRow("100 KB/s") << qlonglong(100) << qint64(102400);
        QTest::newRow("1 KB/s") << qlonglong(1) << qint64(1024);
        QTest::newRow("0 lifts the limit") << qlonglong(0) << qint64(0);
        QTest::newRow("negative is ignored") << qlonglong(-1) << qint64(777);
        // Fits the signal's argument, but multiplied by 1024 it would overflow qint64.
        QTest::newRow("too large is ignored") << std::numeric_limits<qlonglong>::max() << qint64(777);
    }

    void laterLimitsAreConvertedTheSameWay()
    {
        QFETCH(qlonglong, kilobytes);
        QFETCH(qint64, engineLimit);
        LdChunkDownloadManager engine;
        engine.UpdateSpeedLimit(777);
        LdUIManager* ui = LdUIManager::getInstance();
        const QMetaObject::Connection connection = LdStartupWiring::connectSpeedLimitUpdates(ui, &engine);
        QVERIFY(connection);
        emit ui->SignalSpeedLimitUpdate(kilobytes);
        // Cut before the comparison, because a failing QCOMPARE returns at once and would skip
        // this, leaving the connection on the shared UI manager.
        QObject::disconnect(connection);
        QCOMPARE(engine.SpeedLimit(), engineLimit);
    }

    void mainWindowIsCentred()
    {
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const QRect available = screen->availableGeometry();
        LdHomeWidget window(nullptr);
        const QSize render = window.getRenderSize();
        QVERIFY(!render.isEmpty());
        LdStartupWiring::centreWindow(&window, render, screen);
        QCOMPARE(window.pos(), QPoint(available.left() + (available.width() - render.width()) / 2,
                                      available.top() + (available.height() - render.height()) / 2));

        // A render area larger than the screen goes up and left of it, as integer halves.
        QWidget plain;
        // The spare space is -101 by -51. Integer division rounds toward zero, giving -50 and -25,
        // where rounding down would give -51 and -26.
        LdStartupWiring::centreWindow(&plain, QSize(available.width() + 101, available.height() + 51),
                                      screen);
        QCOMPARE(plain.pos(), QPoint(available.left() + (-101) / 2, available.top() + (-51) / 2));

        QWidget untouched;
        untouched.move(7, 9);
        // With no screen there is nothing to centre on, so the window must keep the position it
        // had.
        LdStartupWiring::centreWindow(&untouched, render, nullptr);
        QCOMPARE(untouched.pos(), QPoint(7, 9));
    }

private:
    // Lives as long as the test object, so the services are still there when cleanupTestCase stops
    // the requests.
    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestStartupWiring)
#include "tst_startupwiring.moc"
