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

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include <memory>

namespace {
QByteArray xProperty(xcb_connection_t* c, xcb_window_t window, const char* name)
{
    auto* atomReply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = atomReply ? atomReply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atomReply);
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom, XCB_ATOM_ANY, 0, 1 << 20), nullptr);
    QByteArray value;
    if (reply)
        value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                           xcb_get_property_value_length(reply));
    std::free(reply);
    return value;
}

// The top-level window of process pid titled title, or 0.
xcb_window_t windowOf(xcb_connection_t* c, qint64 pid, const QByteArray& title)
{
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    xcb_window_t found = 0;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const QByteArray owner = xProperty(c, children[i], "_NET_WM_PID");
            if (owner.size() == 4 && *reinterpret_cast<const quint32*>(owner.constData()) == quint32(pid) &&
                xProperty(c, children[i], "_NET_WM_NAME") == title)
                found = children[i];
        }
    }
    std::free(tree);
    return found;
}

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

        QProcess* first = start(QStringLiteral("first"));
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
        // As the desktop sees the window: class "Glimmer Reach" (the program file as its instance)
        // and the launcher's icon, large enough for a menu or a task switcher.
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        QVERIFY(x && !xcb_connection_has_error(x));
        const auto closeX = qScopeGuard([x] { xcb_disconnect(x); });
        const xcb_window_t main = windowOf(x, first->processId(), "Glimmer Reach");
        QVERIFY2(main, "no window titled Glimmer Reach");
        QCOMPARE(xProperty(x, main, "WM_CLASS"), QByteArray("portal\0Glimmer Reach\0", 21));
        const QByteArray icon = xProperty(x, main, "_NET_WM_ICON");
        QVERIFY(icon.size() > 8);
        QList<int> widths;
        for (int at = 0; at + 8 <= icon.size();) {
            const auto* words = reinterpret_cast<const quint32*>(icon.constData() + at);
            widths << int(words[0]);
            at += 8 + 4 * int(words[0] * words[1]);
        }
        QVERIFY2(widths.contains(256) && widths.contains(64), "no 64 and 256 pixel icons");

        Cover cover;
        cover.setGeometry(window);
        cover.show();
        cover.raise();
        QVERIFY(QTest::qWaitForWindowExposed(&cover));
        QVERIFY(QTest::qWaitFor([&] { return screenShows(red); }, 10000));

        QProcess* second = start(QStringLiteral("second"));
        QVERIFY(second->waitForStarted(10000));
        QVERIFY2(second->waitForFinished(60000), "the second start did not end");
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        // Whoever started it from a terminal is told why no second window came.
        QCOMPARE(output(QStringLiteral("second"), "out"),
                 QByteArray("the launcher is already running; its window was raised\n"));
        QVERIFY2(QTest::qWaitFor([&] { return screenShows(home); }, 20000),
                 "the first launcher's window did not come to the front");
        QCOMPARE(first->state(), QProcess::Running);
        // A normal run keeps the window's debug lines in its log, off the terminal.
        const QByteArray errors =
            output(QStringLiteral("first"), "err") + output(QStringLiteral("second"), "err");
        for (const char* trace : {"resizeEvent", "topBarSize", "VAVOVIDI"})
            QVERIFY2(!errors.contains(trace), errors.constData());
    }

private:
    // What process name wrote to its standard output ("out") or error ("err").
    QByteArray output(const QString& name, const char* channel) const
    {
        QFile file(m_home.filePath(QStringLiteral("%1.%2").arg(name, QLatin1String(channel))));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QProcess* start(const QString& name)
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
        process->setStandardOutputFile(m_home.filePath(name + ".out"));
        process->setStandardErrorFile(m_home.filePath(name + ".err"));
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
