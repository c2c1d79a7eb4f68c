/*
 * Runs a private copy of the launcher as a separate process and checks the events it leaves on
 * disk while starting. The launcher and its helper go into one temporary folder, where the
 * configuration and the installed version are written before the start; the XDG directories point
 * at a second one. The test then polls for the event file below the data directory until event
 * 10039 is there, and checks identifiers, order and fields on one reading. Last it kills the
 * launcher and waits for the helper to go.
 */
#include "File/LdFilePreference.h"
#include "IPC/LdIPCProtocol.h"
#include "LdTestEventSink.h"
#include "LdTestLauncherConfig.h"
#include "Platform/LdProcess.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QString findEventFile(const QString& root)
{
    // The search is recursive, so the test need not know where below the data folder the event
    // file lies.
    QDirIterator it(root, QStringList() << QString::fromLatin1(LdIPC::kEventFileName), QDir::Files,
                    QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

QList<QJsonObject> eventsIn(const QString& root)
{
    const QString file = findEventFile(root);
    // No file yet gives an empty list, so a polling caller treats "not written yet" like "event
    // not there yet".
    return file.isEmpty() ? QList<QJsonObject>() : LdTestEventSink::readEventFile(file);
}

QJsonObject eventWithId(const QList<QJsonObject>& events, int id)
{
    for (const QJsonObject& e : events) {
        if (e.value("event_id").toInt() == id)
            return e;
    }
    // An empty object stands for "not found"; callers test it with isEmpty().
    return QJsonObject();
}

QList<qint64> helpersAt(const QString& path)
{
    QList<LdProcessEntry> found;
    int error = 0;
    LdPlatform::findProcessesByName(QString::fromLatin1(LdIPC::kHelperFileName), found, &error);
    QList<qint64> pids;
    for (const LdProcessEntry& e : found) {
        // The name lookup also finds helpers started from other folders. The path keeps only this
        // test's own, with links resolved in case the temporary folder is reached through one.
        if (e.exePath == QFileInfo(path).canonicalFilePath())
            pids.append(e.pid);
    }
    return pids;
}
} // namespace

// The launcher program itself, run from a private folder with private homes.
class TestStartupEvents : public QObject
{
    Q_OBJECT

private slots:
    void launcherReportsItsStartThroughTheHelper()
    {
        QTemporaryDir app;
        QTemporaryDir home;
        QVERIFY(app.isValid() && home.isValid());
        const QString bin = QFileInfo(LdTestEventSink::builtHelperPath()).absolutePath();
        QVERIFY(QFile::copy(bin + "/portal", app.path() + "/portal"));
        QFile::setPermissions(app.path() + "/portal", QFile::permissions(bin + "/portal"));
        const QString helper = LdTestEventSink::copyHelperTo(app.path());
        QVERIFY(!helper.isEmpty());

        // The test environment file sends every remote document to a closed local port.
        QString error;
        QVERIFY2(
            LdTestLauncherConfig::allAt("http://127.0.0.1:9/").write(app.path() + "/ld_game_cache", &error),
            qPrintable(error));
        // An installed game: once the game file manager is up, every event names its version.
        LdFilePreference preference(app.path() + "/ld_game_cache");
        QCOMPARE(preference.update("currentVersion", "2.0.0.1"), 0);
        QCOMPARE(preference.flush(), 0); // read by the launcher process

        for (const char* folder : {"/data", "/config", "/run"})
            QVERIFY(QDir().mkpath(home.path() + folder));
        // The XDG rules want the runtime directory open to its owner alone.
        QFile::setPermissions(home.path() + "/run", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcess portal;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", home.path() + "/data");
        env.insert("XDG_CONFIG_HOME", home.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The program is ended from outside, so its exit-time leak report would be meaningless.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        portal.setProcessEnvironment(env);
        portal.setProcessChannelMode(QProcess::ForwardedChannels);
        portal.start(app.path() + "/portal", QStringList());
        QVERIFY(portal.waitForStarted(10000));

        const QString data = home.path() + "/data";
        // Another process writes the file, so each poll reads it afresh. 10039 is the last event
        // the order check needs.
        QTRY_VERIFY_WITH_TIMEOUT(!eventWithId(eventsIn(data), 10039).isEmpty(), 30000);
        const QList<QJsonObject> events = eventsIn(data);
        const QJsonObject init = eventWithId(events, 10006);
        QCOMPARE(init.value("event_name").toString(), "starter_init_begin");
        const QJsonObject status = eventWithId(events, 10073);
        QCOMPARE(status.value("event_name").toString(), "setting_status");
        QCOMPARE(status.value("is_first_open").toString(), "1");
        const QJsonArray changes = status.value("changes").toArray();
        QStringList configs;
        for (const QJsonValue& c : changes)
            configs << c.toObject().value("config").toString();
        QCOMPARE(configs,
                 QStringList({"close_maininterface", "autostart", "starter_language", "speedLimit"}));
        // Start-up order: the start, the settings, then the main window's construction from its
        // beginning to its end.
        const QList<int> startIds = {10006, 10073, 10038, 10039};
        QList<int> ids;
        // Repeats are kept: a second 10073 would make five entries and fail the comparison.
        for (const QJsonObject& e : events) {
            if (startIds.contains(e.value("event_id").toInt()))
                ids << e.value("event_id").toInt();
        }
        QCOMPARE(ids, startIds);
        // The filtered list cannot show a foreign event ahead of the start; this check can.
        QCOMPARE(events.first().value("event_id").toInt(), 10006);
        QCOMPARE(eventWithId(events, 10038).value("event_name").toString(), "starter_showUI_begin");
        QCOMPARE(eventWithId(events, 10039).value("event_name").toString(), "starter_showUI_end");
        QCOMPARE(eventWithId(events, 10039).value("game_version").toString(), "2.0.0.1");
        QCOMPARE(helpersAt(helper).size(), 1);

        // The helper outlives nothing: once the launcher is gone, so is it.
        portal.kill();
        // A killed launcher runs no exit code of its own, so the helper has to end without a
        // goodbye from it.
        QVERIFY(portal.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(helpersAt(helper).isEmpty(), 10000);
    }
};

QTEST_GUILESS_MAIN(TestStartupEvents)
#include "tst_startupevents.moc"
