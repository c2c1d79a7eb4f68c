// The launcher program on an X server, told to end while it handles banners whose decode takes
// long: an ICO around a PNG of 30000 x 30000 (whose decode took 30 s and more, and held the quit
// as long, when the reader was trusted with its size), and ICOs of 16-bit PNGs of 4096 x 4096
// within the budget (the reader decodes an embedded PNG from bytes it already holds, so such a
// decode cannot be interrupted). SIGTERM and the window system's close must end the process
// promptly, with exit code 0: a decode never holds up quitting.
//
// The product asks for 2 s; the bound here is wider, for a build with the address checker on a
// loaded machine, and still far below the decode the quit no longer waits for.
#include "LdTestHttpServer.h"
#include "LdTestLauncherConfig.h"
#include "LdTestPictures.h"
#include "LdTestPublisherCdn.h"
#include "LdTestScreenshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
constexpr qint64 kQuitBoundMs = 12000;
constexpr int kBanners = 6;
constexpr char kNewsPath[] = "news/feed.json";
// The wait a banner's fetch and check take at most before its decode would be under way.
constexpr int kDecodeStartMs = 3000;

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString builtProgram(const char* name)
{
    return QDir(QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR"))).filePath(name);
}

// A field of /proc/<pid>/status in KiB; -1 when the process is gone.
qint64 statusKiB(qint64 pid, const char* field)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

// The top-level windows of process pid.
QList<xcb_window_t> windowsOf(xcb_connection_t* c, qint64 pid)
{
    QList<xcb_window_t> found;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, children[i], pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (reply && xcb_get_property_value_length(reply) == 4 &&
            *static_cast<const quint32*>(xcb_get_property_value(reply)) == quint32(pid))
            found << children[i];
        std::free(reply);
    }
    std::free(tree);
    return found;
}

// What a window manager sends when the window's close button is pressed.
void askToClose(xcb_connection_t* c, xcb_window_t window)
{
    xcb_client_message_event_t event;
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(c, "WM_PROTOCOLS");
    event.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
}
} // namespace

class TestQuitDuringDecode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY(m_server.start());
        serve("/banners/huge.ico",
              LdTestPictures::ico({LdTestPictures::png(30000, 30000, qRgb(10, 20, 30))}));
        // Banners that differ in their bytes only, so each is fetched, checked and decoded.
        for (int i = 0; i < kBanners; ++i)
            serve(QString("/banners/%1.ico").arg(i),
                  LdTestPictures::ico(
                      {LdTestPictures::pngDeep(4096, 4096, qRgb(20 * i, 60, 90), QByteArray::number(i))}));
        QJsonObject languages;
        for (const QString& code : LdTestPublisherCdn::feedLanguages())
            languages.insert(code, kNewsPath);
        const QJsonObject package{
            {"version", "1.0.0.0"},
            {"installer", "pkg/setup.sh"},
            {"installerMD5", QString(32, 'a')},
            {"installerSize", 10},
            {"changelog", QJsonObject{{"en", "notes"}}},
            {"cdnList", QJsonArray{QJsonObject{{"url", m_server.url("/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}}};
        m_server.addData("/launcher/index.json", compact(QJsonObject{{"default", package},
                                                                     {"optional", package},
                                                                     {"crashInitSwitch", 0},
                                                                     {"animateBgSwitch", 0},
                                                                     {"navigationBarSwitch", 1},
                                                                     {"navigationBarLanguage", languages}}));
    }

    void endsPromptlyDuringADecode_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("huge");
        QTest::newRow("SIGTERM, 30000 x 30000 inside an ICO") << "term" << true;
        QTest::newRow("window closed, 30000 x 30000 inside an ICO") << "close" << true;
        QTest::newRow("SIGTERM, 16-bit ICOs being decoded") << "term" << false;
        QTest::newRow("window closed, 16-bit ICOs being decoded") << "close" << false;
    }

    void endsPromptlyDuringADecode()
    {
        QFETCH(QString, how);
        QFETCH(bool, huge);
        QJsonArray slides;
        const QStringList paths = huge ? QStringList{"/banners/huge.ico"}
                                       : QStringList{"/banners/0.ico", "/banners/1.ico", "/banners/2.ico",
                                                     "/banners/3.ico", "/banners/4.ico", "/banners/5.ico"};
        for (const QString& path : paths)
            slides.append(QJsonObject{{"url", m_server.url(path)},
                                      {"jumpUrl", "https://glimmer.test/n" + path},
                                      {"md5", m_md5s.value(path)},
                                      {"carouselNotes", path}});
        m_server.addData(QString("/") + kNewsPath, compact(QJsonObject{{"slideshow", slides}}));
        QTemporaryDir app;
        QTemporaryDir home;
        QVERIFY(app.isValid() && home.isValid());
        const QString program = app.filePath("portal");
        QVERIFY(QFile::copy(builtProgram("portal"), program));
        QVERIFY(QFile::setPermissions(program, QFile::permissions(program) | QFile::ExeOwner));
        QString error;
        // The game's addresses go to a closed port; the launcher's own index and news to the server.
        QVERIFY2(LdTestLauncherConfig::allAt("http://127.0.0.1:9/")
                     .update(m_server.url("/launcher/index.json"))
                     .write(app.filePath("ld_game_cache"), &error),
                 qPrintable(error));
        for (const char* folder : {"/data", "/config", "/run"})
            QVERIFY(QDir().mkpath(home.path() + folder));
        QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "xcb");
        // Ended from outside in the middle of its work: what it holds then is no leak.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        launcher.setProcessEnvironment(env);
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.setStandardOutputFile(QProcess::nullDevice());
        const QString first = paths.first();
        const int fetchedBefore = m_server.requestsFor(first).size();
        launcher.start(program, QStringList());
        QVERIFY(launcher.waitForStarted(30000));
        const qint64 pid = launcher.processId();
        const auto guard = qScopeGuard([&launcher] {
            if (launcher.state() != QProcess::NotRunning) {
                launcher.kill();
                launcher.waitForFinished(30000);
            }
        });

        QVERIFY2(QTest::qWaitFor([&] { return m_server.requestsFor(first).size() > fetchedBefore; }, 120000),
                 "no banner was asked for");
        const qint64 base = statusKiB(pid, "VmRSS");
        if (huge) {
            // Refused from its header now; a reader trusted with its size would be decoding it by
            // then (and for half a minute).
            QTest::qWait(kDecodeStartMs);
            qInfo("resident memory added after the huge banner came: %lld KiB",
                  statusKiB(pid, "VmRSS") - base);
        } else {
            // A decode is under way once the process holds the decoded picture's 128 MB.
            QVERIFY2(QTest::qWaitFor([&] { return statusKiB(pid, "VmRSS") - base > 100 * 1024; }, 120000),
                     "no decode seen");
        }

        xcb_connection_t* x = nullptr;
        if (how == "close") {
            x = xcb_connect(nullptr, nullptr);
            QVERIFY(x && !xcb_connection_has_error(x));
        }
        const auto closeX = qScopeGuard([x] {
            if (x)
                xcb_disconnect(x);
        });
        QElapsedTimer clock;
        clock.start();
        if (how == "term") {
            QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        } else {
            const QList<xcb_window_t> windows = windowsOf(x, pid);
            QVERIFY(!windows.isEmpty());
            for (xcb_window_t window : windows)
                askToClose(x, window);
        }
        QVERIFY2(launcher.waitForFinished(int(kQuitBoundMs)),
                 qPrintable(QString("still running %1 ms after the request to end").arg(clock.elapsed())));
        const qint64 took = clock.elapsed();
        qInfo("%s: ended %lld ms after the request", qPrintable(how), took);
        QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
        QCOMPARE(launcher.exitCode(), 0);
    }

private:
    void serve(const QString& path, const QByteArray& bytes)
    {
        m_server.addData(path, bytes);
        m_md5s.insert(path, md5Of(bytes));
    }

    LdTestHttpServer m_server;
    QHash<QString, QString> m_md5s;
};

QTEST_MAIN(TestQuitDuringDecode)
#include "tst_quitduringdecode.moc"
