// Two launcher processes on one X server: a second start brings the running launcher's window back
// to the front and ends.
#include "LdTestLauncherConfig.h"
#include "LdTestScreenshot.h"
#include "Widget/Home/LdHomeSizeRule.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWidgets>

#include <memory>

namespace {
QString builtProgram(const char* name)
{
    return QDir(QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR"))).filePath(name);
}

// A window of one flat colour, in front of whatever lies under it.
class Cover : public QWidget
{
public:
    Cover() { setWindowFlags(Qt::Window | Qt::FramelessWindowHint); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(200, 40, 40)); }
};
} // namespace

class TestHomeInstance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY(m_app.isValid() && m_home.isValid());
        m_program = m_app.filePath("portal");
        QVERIFY(QFile::copy(builtProgram("portal"), m_program));
        QVERIFY(QFile::setPermissions(m_program, QFile::permissions(m_program) | QFile::ExeOwner));
        // Every remote document goes to a closed local port.
        QString error;
        QVERIFY2(
            LdTestLauncherConfig::allAt("http://127.0.0.1:9/").write(m_app.filePath("ld_game_cache"), &error),
            qPrintable(error));
        for (const char* folder : {"/data", "/config", "/run"})
            QVERIFY(QDir().mkpath(m_home.path() + folder));
        QFile::setPermissions(m_home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void cleanupTestCase()
    {
        for (const auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }

    void secondStartBringsTheWindowToTheFront()
    {
        // Where the launcher puts its window: centred on the primary screen at its fitted size.
        QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen->availableGeometry();
        const LdHomeSizeRule::Fit fit = LdHomeSizeRule::fit(screen->logicalDotsPerInchX(), QRect(), area);
        const QRect window(area.left() + (area.width() - fit.size.width()) / 2,
                           area.top() + (area.height() - fit.size.height()) / 2, fit.size.width(),
                           fit.size.height());
        // A piece of bare background: right of the page column, under the top bar.
        const QRect probe(window.right() - 30, window.top() + window.height() / 2, 20, 100);
        const QImage home = QImage(":/ld/backgroud/home.png")
                                .scaled(window.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .copy(probe.translated(-window.topLeft()));
        const auto screenShows = [&](const QImage& expected) {
            const QImage shot =
                screen->grabWindow(0, probe.x(), probe.y(), probe.width(), probe.height()).toImage();
            return LdTestScreenshot::matchesPicture(shot, QRect(QPoint(0, 0), probe.size()), expected);
        };
        QImage red(probe.size(), QImage::Format_RGB32);
        red.fill(QColor(200, 40, 40));

        QProcess* first = start();
        QVERIFY(first->waitForStarted(10000));
        // A build with the address checker starts slowly on a loaded machine.
        QVERIFY2(QTest::qWaitFor([&] { return screenShows(home); }, 90000),
                 "the first launcher shows no window");
        // It draws in software and never loads the OpenGL stack (a third of its start-up otherwise).
        QFile maps(QStringLiteral("/proc/%1/maps").arg(first->processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt5XcbQpa"));
        QVERIFY2(!mapped.contains("xcbglintegrations/") && !mapped.contains("_dri.so"),
                 "the OpenGL stack was loaded");

        Cover cover;
        cover.setGeometry(window);
        cover.show();
        cover.raise();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        QVERIFY(QTest::qWaitFor([&] { return screenShows(red); }, 10000));

        QProcess* second = start();
        QVERIFY(second->waitForStarted(10000));
        QVERIFY2(second->waitForFinished(60000), "the second start did not end");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(QTest::qWaitFor([&] { return screenShows(home); }, 20000),
                 "the first launcher's window did not come to the front");
        QCOMPARE(first->state(), QProcess::Running);
    }

private:
    QProcess* start()
    {
        auto* process = new QProcess();
        m_processes.emplace_back(process);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", m_home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", m_home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", m_home.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "xcb");
        // As a user starts it: the launcher decides itself whether the OpenGL stack is loaded.
        env.remove("QT_XCB_GL_INTEGRATION");
        // The first one is killed at the end: no leak report for it.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        process->setProcessEnvironment(env);
        process->setWorkingDirectory(m_home.path());
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->setStandardOutputFile(QProcess::nullDevice());
        process->start(m_program, QStringList());
        return process;
    }

    QTemporaryDir m_app;
    QTemporaryDir m_home;
    QString m_program;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

QTEST_MAIN(TestHomeInstance)
#include "tst_homeinstance.moc"
