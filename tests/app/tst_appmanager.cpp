/*
 * Exercises LdAppManager and the autostart functions below it: the autostart entry, the exit
 * preference, the single-instance lock, and the hand-over to an installer or a restarted copy.
 * Fixture supplies options that point into a temporary folder, and several cases build a second
 * manager from the same options to show that the state lies on disk and not in the object.
 * Failures are observed through an event sink created before the action it watches. Leaving the
 * event loop is only recorded, so a hand-over can be followed to its end inside the test process.
 * One case starts a real process, the probe program, and reads back what it recorded.
 */
#include "App/LdAppManager.h"
#include "Encrypt/LdXorCodec.h"
#include "File/LdFilePreference.h"
#include "LdTestEventSink.h"
#include "LdTestHome.h"
#include "Platform/LdAutostart.h"
#include "Platform/LdProcess.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

namespace {
// The entry name a default manager must report. Fixture::entryPath() builds the file name from it,
// so the cases look at the same file the manager reads and writes.
const char* const kEntryName = "RaDodevuru_G153_50004";

// Creates missing parent folders and replaces an existing file. True only if every byte was taken;
// an empty text succeeds and leaves an empty file.
bool writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// A missing file and an empty one both give an empty array.
QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Pieces that are no JSON object are dropped. That covers the empty piece after the last newline
// and a line still being written, so the file can be polled while the probe appends to it.
QList<QJsonObject> readRecords(const QString& path)
{
    QList<QJsonObject> records;
    for (const QByteArray& line : readText(path).split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            records.append(doc.object());
    }
    return records;
}

// Encodes with the same codec the preference store uses, so a case can put any content, even
// malformed JSON types, into the store's file.
QByteArray scrambled(const QByteArray& plain)
{
    QByteArray out;
    LdXorCodec::encode(out, plain);
    return out;
}

// Error reports may come from several layers; the one looked for is among them.
bool waitForError(LdTestEventSink& sink, const QString& message, int code = -1)
{
    QElapsedTimer timer;
    timer.start();
    // The events already received are looked through before the first wait, since the report may
    // have come during the call under test.
    do {
        for (const LdTestMessage& event : sink.eventsWithId(90001)) {
            if (event.msg() == message && event.code() == code)
                return true;
        }
        // Waits in short slices for one event more than there are now. One that slipped in between
        // the scan and this count is then still found on the next round.
        sink.waitForCount(90001, sink.countOf(90001) + 1, 100);
    } while (timer.elapsed() < 5000);
    return false;
}

// The identity is taken before the kill, while the process can still be looked up; an empty one
// means there is nothing to wait for. The check at the end returns only from this function, so
// after a timeout the calling case carries on, though marked as failed.
void killAndWait(qint64 pid)
{
    const QByteArray identity = LdPlatform::processIdentity(pid);
    int error = 0;
    LdPlatform::killProcess(pid, &error);
    QTRY_VERIFY_WITH_TIMEOUT(identity.isEmpty() || !LdPlatform::isProcessAlive(identity), 10000);
}

// The name search also finds unrelated programs called the same, so the full path decides. It is
// compared in canonical form, with links resolved; for a file that no longer exists that form is
// empty and nothing matches.
QList<qint64> runningCopiesOf(const QString& program)
{
    QList<LdProcessEntry> found;
    int error = 0;
    LdPlatform::findProcessesByName(QFileInfo(program).fileName(), found, &error);
    QList<qint64> pids;
    for (const LdProcessEntry& e : found) {
        if (e.exePath == QFileInfo(program).canonicalFilePath())
            pids.append(e.pid);
    }
    return pids;
}

// A manager on private folders; the exit of the event loop is recorded instead of performed.
struct Fixture
{
    // Declared first and therefore destroyed last, after the preference store that works inside
    // it.
    QTemporaryDir dir;
    std::unique_ptr<LdFilePreference> preference;
    // Exit codes passed to exitLoop, in order; an empty list means the manager did not try to
    // leave.
    QList<int> exits;

    Fixture()
    {
        preference.reset(new LdFilePreference(dir.filePath("cache")));
        QDir().mkpath(dir.filePath("cache"));
    }

    // Each call describes the same folders and store, so managers built from separate calls share
    // their state. The options hold a raw pointer to the preference store and a callback on this
    // object, so the Fixture has to outlive every manager made from them. The default path
    // contains a space to bring quoting into play.
    LdAppManager::Options options(const QString& program = "/opt/Glimmer Reach/portal")
    {
        LdAppManager::Options o;
        o.autostartFolder = dir.filePath("autostart");
        o.programPath = program;
        o.appDirPath = dir.filePath("program folder");
        o.preference = preference.get();
        o.singleInstance.folder = dir.filePath("run");
        o.exitLoop = [this](int code) { exits.append(code); };
        return o;
    }

    QString entryPath() const { return dir.filePath(QString("autostart/%1.desktop").arg(kEntryName)); }
};
} // namespace

class TestAppManager : public QObject
{
    Q_OBJECT

private slots:
    void defaultsFollowIdentityAndHome()
    {
        LdTestHome home;
        QCOMPARE(LdPlatform::autostartFolder(), home.configHome() + "/autostart");
        LdAppManager::Options options;
        // An empty folder makes the manager fall back to the platform's autostart folder, which
        // the test home redirects.
        options.autostartFolder.clear();
        LdAppManager manager(options);
        QCOMPARE(manager.autostartEntryName(), QString(kEntryName));
        QCOMPARE(manager.autostartFolder(), home.configHome() + "/autostart");
        QCOMPARE(manager.programPath(), QCoreApplication::applicationFilePath());
        // Qt's default is true, so it is the manager that switched this off.
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
        QVERIFY(!manager.isAutoStart());
    }

    void autostartRoundTrip()
    {
        Fixture f;
        LdAppManager manager(f.options());
        QVERIFY(!manager.isAutoStart());
        manager.setAutoStart(true);
        QVERIFY(manager.isAutoStart());
        QVERIFY(QFile::exists(f.entryPath()));
        const QByteArray entry = readText(f.entryPath());
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=\"/opt/Glimmer Reach/portal\"\n"));
        // The desktop shows the launcher's icon and ties its window (class "Glimmer Reach") to the entry.
        QVERIFY(entry.contains("\nIcon=glimmer-reach\n"));
        QVERIFY(entry.contains("\nStartupWMClass=Glimmer Reach\n"));
        // The icon is written below the user's data folder, not into the fixture's folder.
        const QString icon = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                             "/icons/hicolor/256x256/apps/glimmer-reach.png";
        // A missing or unreadable image has size 0 x 0, so this also proves that the file exists.
        QCOMPARE(QImage(icon).size(), QSize(256, 256));
        // A fresh manager has only the entry file to go by.
        QVERIFY(LdAppManager(f.options()).isAutoStart());

        manager.setAutoStart(false);
        QVERIFY(!manager.isAutoStart());
        QVERIFY(!QFile::exists(f.entryPath()));
        QVERIFY(!LdAppManager(f.options()).isAutoStart());
        // Switching off twice is fine.
        manager.setAutoStart(false);
        QVERIFY(!QFile::exists(f.entryPath()));
    }

    // An entry counts as on when the program in its [Desktop Entry] group has the same file name
    // as this one. The folder does not matter, the case of the letters does, and Hidden=true or a
    // session's disabling key turns it off.
    void autostartIsReadFromTheEntry_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<bool>("on");

        QTest::newRow("this program")
            << QByteArray("[Desktop Entry]\nType=Application\nExec=/opt/ld/portal\n") << true;
        QTest::newRow("another copy of the program")
            << QByteArray("[Desktop Entry]\nExec=\"/home/u/Old Launcher/portal\"\n") << true;
        QTest::newRow("with CR LF") << QByteArray("[Desktop Entry]\r\nExec=/opt/ld/portal\r\n") << true;
        QTest::newRow("another program") << QByteArray("[Desktop Entry]\nExec=/usr/bin/launcher\n") << false;
        QTest::newRow("file name differs in case")
            << QByteArray("[Desktop Entry]\nExec=/opt/ld/PORTAL\n") << false;
        QTest::newRow("hidden") << QByteArray("[Desktop Entry]\nExec=/opt/ld/portal\nHidden=true\n") << false;
        QTest::newRow("disabled by the session")
            << QByteArray("[Desktop Entry]\nExec=/opt/ld/portal\nX-GNOME-Autostart-enabled=false\n") << false;
        QTest::newRow("Exec only in another group")
            << QByteArray("[Desktop Entry]\nType=Application\n[Desktop Action x]\nExec=/opt/ld/portal\n")
            << false;
        QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nType=Application\n") << false;
        QTest::newRow("empty file") << QByteArray() << false;
        // The Exec line alone would count as on; only the 128 KiB comment line behind it makes the
        // entry be refused.
        QTest::newRow("oversized file")
            << QByteArray("[Desktop Entry]\nExec=/opt/ld/portal\n#" + QByteArray(128 * 1024, 'x') + "\n")
            << false;
    }

    void autostartIsReadFromTheEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(bool, on);
        Fixture f;
        QVERIFY(writeText(f.entryPath(), entry));
        QCOMPARE(LdAppManager(f.options("/opt/ld/portal")).isAutoStart(), on);
    }

    void execLineQuotesTheProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("argument");

        QTest::newRow("plain") << "/opt/ld/portal"
                               << "/opt/ld/portal";
        QTest::newRow("space") << "/opt/Glimmer Reach/portal"
                               << "\"/opt/Glimmer Reach/portal\"";
        // A percent sign starts a field code in an Exec line and is doubled to stand for itself;
        // it does not call for quotes.
        QTest::newRow("percent") << "/opt/100%/portal"
                                 << "/opt/100%%/portal";
        // Without the C++ escapes, /opt/$a"b/portal becomes "/opt/\$a\"b/portal": the argument is
        // quoted, and the dollar and the inner quote each get a backslash.
        QTest::newRow("dollar and quote") << "/opt/$a\"b/portal"
                                          << "\"/opt/\\$a\\\"b/portal\"";
        QTest::newRow("backslash") << "/opt/a\\b/portal"
                                   << "\"/opt/a\\\\b/portal\"";
    }

    void execLineQuotesTheProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, argument);
        QCOMPARE(LdPlatform::autostartExecArgument(program), argument);
        // What is read back is exactly the argument, whatever the file's own escapes were.
        Fixture f;
        QVERIFY(LdPlatform::writeAutostartEntry(f.dir.filePath("autostart"), kEntryName, program,
                                                "Glimmer Reach"));
        QCOMPARE(LdPlatform::readAutostartCommand(f.dir.filePath("autostart"), kEntryName), argument);
        // The quoting has to be undone again here, as the file name is compared with the plain
        // program path.
        QVERIFY(LdAppManager(f.options(program)).isAutoStart());
    }

    void exitPreferenceRoundTrip()
    {
        Fixture f;
        LdAppManager manager(f.options());
        // Without a stored value the answer is true.
        QVERIFY(manager.isExitOnClose());
        QVERIFY(f.preference->update("speedLimit", "100") == 0);
        manager.setExitOnClose(false);
        QVERIFY(!manager.isExitOnClose());
        QVERIFY(!LdAppManager(f.options()).isExitOnClose());
        QString value;
        QCOMPARE(f.preference->read("exit", value), 0);
        // Stored as the text "false", not as a JSON boolean.
        QCOMPARE(value, QString("false"));
        // Other preferences stay.
        QCOMPARE(f.preference->read("speedLimit", value), 0);
        QCOMPARE(value, QString("100"));
        manager.setExitOnClose(true);
        QVERIFY(LdAppManager(f.options()).isExitOnClose());
    }

    // A missing key, a value that is not text and an unreadable file all leave the default, true.
    // Once there is a text, only the exact "true" counts, so "TRUE" gives false.
    void exitPreferenceIsReadFromTheStore_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("exitOnClose");

        QTest::newRow("no file") << QByteArray() << true;
        QTest::newRow("not a preference file") << QByteArray("%%% not base64 %%%") << true;
        QTest::newRow("no exit key") << scrambled("{\"speedLimit\":\"0\"}") << true;
        QTest::newRow("exit not text") << scrambled("{\"exit\":false}") << true;
        QTest::newRow("JSON array") << scrambled("[\"exit\",\"false\"]") << true;
        QTest::newRow("exit false") << scrambled("{\"exit\":\"false\"}") << false;
        QTest::newRow("exit other text") << scrambled("{\"exit\":\"TRUE\"}") << false;
        QTest::newRow("exit true") << scrambled("{\"exit\":\"true\"}") << true;
    }

    void exitPreferenceIsReadFromTheStore()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, exitOnClose);
        Fixture f;
        // An empty column stands for no file at all, not for an empty file.
        if (!file.isEmpty())
            QVERIFY(writeText(f.preference->filePath(), file));
        QCOMPARE(LdAppManager(f.options()).isExitOnClose(), exitOnClose);
    }

    void exitPreferenceWriteFailureIsReported()
    {
        Fixture f;
        // A store with an empty path cannot be written, which provokes the failure.
        LdFilePreference broken{QString()};
        LdAppManager::Options options = f.options();
        options.preference = &broken;
        LdAppManager manager(options);
        LdTestEventSink sink;
        manager.setExitOnClose(false);
        // The new choice holds for this manager although it could not be saved.
        QVERIFY(!manager.isExitOnClose());
        QVERIFY(waitForError(sink, "error update key:exit"));
    }

    void secondManagerSeesTheFirstAndRaisesIt()
    {
        Fixture f;
        LdAppManager first(f.options());
        QSignalSpy raised(&first, &LdAppManager::raiseRequested);
        // False means no other instance was found and this one may run.
        QVERIFY(!first.checkSingleInstance());
        QVERIFY(first.singleInstance()->isOwner());
        LdAppManager::Options options = f.options();
        // Shortens the time the second manager waits for the first one's answer.
        options.singleInstance.answerWaitMs = 50;
        LdAppManager second(options);
        QVERIFY(second.checkSingleInstance());
        // QSignalSpy::wait() counts only signals that arrive while it runs, so the request has to
        // reach the first manager through the event loop after the second one's check has
        // returned.
        QVERIFY(raised.wait(5000));
    }

    void withoutALockTheLauncherRuns()
    {
        Fixture f;
        // A regular file where a folder is needed: blocker/run cannot be created, so no lock can
        // be taken. The check must then let the launcher start rather than refuse it.
        QVERIFY(writeText(f.dir.filePath("blocker"), "x"));
        LdAppManager::Options options = f.options();
        options.singleInstance.folder = f.dir.filePath("blocker/run");
        LdAppManager manager(options);
        QVERIFY(!manager.checkSingleInstance());
    }

    void updateRestartStartsTheInstaller()
    {
        // The stand-in installer is the probe program: it records its arguments, and it records
        // "run" only if it finds the single instance free, i.e. the launcher let go before.
        QTemporaryDir folder;
        // The copy has a path of its own, so runningCopiesOf() cannot hit another running probe.
        const QString installer = folder.filePath("installer");
        QVERIFY(QFile::copy(QStringLiteral(LD_INSTANCE_PROBE), installer));
        QVERIFY(QFile::setPermissions(installer, QFile::permissions(QStringLiteral(LD_INSTANCE_PROBE))));
        const QString record = folder.filePath("record.jsonl");
        // Set before the start, because the child process inherits the environment as it is then.
        qputenv("LD_PROBE_RECORD", QFile::encodeName(record));

        // Whatever happens below, no stand-in outlives the test.
        const auto stopInstallers = qScopeGuard([&installer]() {
            // The guard was declared after folder and so runs before the folder is removed; with
            // the file gone, the canonical path would be empty and no process would match.
            for (qint64 pid : runningCopiesOf(installer))
                killAndWait(pid);
        });
        Fixture f;
        LdAppManager::Options options = f.options();
        // The launcher's real lock, where the probe looks for it.
        options.singleInstance.folder.clear();
        LdAppManager manager(options);
        QVERIFY(!manager.checkSingleInstance());
        LdTestEventSink sink;
        QVERIFY(manager.updateRestartApp(installer));
        // The loop is asked to end once, with code 0.
        QCOMPARE(f.exits, QList<int>{0});
        QVERIFY(!manager.singleInstance()->isOwner());
        QVERIFY(sink.waitForEvent(10016));
        QCOMPARE(sink.last(10016).eventName(), QString("starter_update_reopen"));

        QTRY_VERIFY_WITH_TIMEOUT(!readRecords(record).isEmpty(), 30000);
        const QJsonObject run = readRecords(record).first();
        qunsetenv("LD_PROBE_RECORD");
        const qint64 pid = run.value("pid").toVariant().toLongLong();
        // The probe stays in its event loop after recording, so it has to be killed. That happens
        // before the comparisons, since a failed one returns from the case.
        killAndWait(pid);
        QCOMPARE(run.value("kind").toString(), QString("run"));
        // The folder name contains a space, so this also shows that the path arrives as one
        // argument.
        const QString expected = "-update=" + QDir::toNativeSeparators(f.dir.filePath("program folder"));
        QCOMPARE(run.value("args").toArray(), QJsonArray({expected}));
    }

    // The last column tells whether the restart event goes out before the failure: the path checks
    // come ahead of it, the attempt to start comes after it.
    void failedHandOverKeepsRunning_data()
    {
        QTest::addColumn<QString>("installer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("announced");

        QTest::newRow("no path") << QString() << "install fininished,restart path is null" << false;
        QTest::newRow("missing installer") << "missing"
                                           << "%1, not exist" << false;
        QTest::newRow("not a program") << "not-executable"
                                       << "fail to start %1" << true;
        QTest::newRow("a folder") << "folder"
                                  << "fail to start %1" << true;
    }

    void failedHandOverKeepsRunning()
    {
        QFETCH(QString, installer);
        QFETCH(QString, message);
        QFETCH(bool, announced);
        Fixture f;
        QVERIFY(writeText(f.dir.filePath("not-executable"), "#!/bin/sh\nexit 0\n"));
        QVERIFY(QDir().mkpath(f.dir.filePath("folder")));
        // The empty row stays empty; filePath() would turn it into the fixture's folder.
        const QString path = installer.isEmpty() ? QString() : f.dir.filePath(installer);

        LdAppManager manager(f.options());
        QVERIFY(!manager.checkSingleInstance());
        LdTestEventSink sink;
        QVERIFY(!manager.updateRestartApp(path));
        // QString::arg() warns when there is no place marker, so the path is filled in only where
        // the message has one.
        QVERIFY(waitForError(sink, message.contains("%1") ? message.arg(path) : message));
        QCOMPARE(sink.countOf(10016), announced ? 1 : 0);
        QVERIFY(f.exits.isEmpty());
        // Still the one instance: a later start is refused.
        QVERIFY(manager.singleInstance()->isOwner());
        LdAppManager::Options options = f.options();
        options.singleInstance.answerWaitMs = 50;
        // A second manager on the same folder is turned away, so the lock is really held and not
        // just reported as held.
        QVERIFY(LdAppManager(options).checkSingleInstance());
    }

    void failedRestartKeepsRunning()
    {
        Fixture f;
        // Written without execute permission, so starting it fails.
        QVERIFY(writeText(f.dir.filePath("portal"), "not a program"));
        LdAppManager manager(f.options(f.dir.filePath("portal")));
        QVERIFY(!manager.checkSingleInstance());
        LdTestEventSink sink;
        QVERIFY(!manager.RestartApp());
        QVERIFY(waitForError(sink, "fail to start " + f.dir.filePath("portal")));
        QVERIFY(f.exits.isEmpty());
        // After the failed start this process must hold the lock again or still, or another
        // launcher could start beside it.
        QVERIFY(manager.singleInstance()->isOwner());
    }
};

// No window is needed, so only a QCoreApplication is created; QImage and the static
// quitOnLastWindowClosed() work without a GUI application.
QTEST_GUILESS_MAIN(TestAppManager)
#include "tst_appmanager.moc"
