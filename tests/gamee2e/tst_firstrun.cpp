// A first run: the launcher, pointed at a generated game by "LdConfig.json" in the game cache folder
// beside the program, asks nginx on 127.0.0.1 for the game index and the resource list.
#include "LdTestLauncherConfig.h"
#include "LdTestNginx.h"
#include "LdTestPublisherCdn.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The pattern must cover the whole line, which is why callers end theirs with ".*".
bool hasLine(const QStringList& log, const QString& pattern)
{
    const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
    for (const QString& line : log) {
        if (re.match(line).hasMatch())
            return true;
    }
    return false;
}

bool copyProgram(const QString& from, const QString& to)
{
    // QFile::copy fails if the target exists. The owner's read and execute rights are added so
    // that the copy can be started whatever the source allowed.
    return QFile::copy(from, to) &&
           QFile::setPermissions(to, QFile::permissions(from) | QFile::ExeOwner | QFile::ReadOwner);
}
} // namespace

class TestFirstRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!LdTestNginx::isAvailable())
            QSKIP("nginx is not installed");
    }

    void launcherAsksTheGeneratedCdn()
    {
        // Declared first and so removed last, after the launcher and nginx that work inside it are
        // gone.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        LdTestNginx nginx(dir.path() + "/cdn");
        QVERIFY(QDir().mkpath(dir.path() + "/cdn"));
        QVERIFY2(nginx.start(), qPrintable(nginx.errorText()));
        LdTestPublisherCdn cdn(dir.path() + "/cdn");
        QString error;
        QVERIFY2(cdn.write(nginx.url("/"), LdTestPublisherCdn::Switches(), &error), qPrintable(error));

        // The program runs from a folder of its own, so its game cache is this test's.
        const QString app = dir.path() + "/app";
        QVERIFY(QDir().mkpath(app + "/ld_game_cache"));
        QVERIFY(copyProgram(LD_PORTAL_PROGRAM, app + "/portal"));
        QVERIFY(copyProgram(LD_HELPER_PROGRAM, app + "/" + QFileInfo(LD_HELPER_PROGRAM).fileName()));
        // Must be in place before the launcher starts, since it is what points the program at
        // nginx.
        QVERIFY2(LdTestLauncherConfig()
                     .game(nginx.url("/" + LdTestPublisherCdn::indexPath()))
                     .write(app + "/ld_game_cache", &error),
                 qPrintable(error));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* sub : {"data", "config", "runtime", "tmp"})
            QVERIFY(QDir().mkpath(dir.path() + "/" + sub));
        // The XDG rules require the runtime folder to be accessible to its owner alone.
        QFile::setPermissions(dir.path() + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Data, settings and temporary files go below the test's folder, so the user's own neither
        // influence the run nor get changed by it.
        env.insert("XDG_DATA_HOME", dir.path() + "/data");
        env.insert("XDG_CONFIG_HOME", dir.path() + "/config");
        env.insert("XDG_RUNTIME_DIR", dir.path() + "/runtime");
        env.insert("TMPDIR", dir.path() + "/tmp");
        // Lets the program run on a machine without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The program is stopped from outside; what it holds at that moment is no leak.
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        // If a check below fails and returns early, the destructor kills the process, so no
        // launcher is left running.
        QProcess launcher;
        launcher.setProcessEnvironment(env);
        launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        launcher.setStandardOutputFile(QProcess::nullDevice());
        launcher.start(app + "/portal", QStringList());
        QVERIFY2(launcher.waitForStarted(30000), qPrintable(launcher.errorString()));

        // Polls the access log while events are processed. The index comes first because it names
        // the CDNs; "cdn2?" then accepts the resource list from either.
        QTRY_VERIFY_WITH_TIMEOUT(hasLine(nginx.accessLog(), "GET /game/index\\.json 200 .*"), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(hasLine(nginx.accessLog(), "GET /cdn2?/1/resource\\.json 200 .*"), 120000);
        // Guards against a launcher that made both requests and then exited or crashed.
        QCOMPARE(launcher.state(), QProcess::Running);

        // Asks for a normal end first and kills only after 30 seconds. How the program exits is
        // not part of the test.
        launcher.terminate();
        if (!launcher.waitForFinished(30000)) {
            launcher.kill();
            launcher.waitForFinished(30000);
        }
    }
};

QTEST_GUILESS_MAIN(TestFirstRun)
#include "tst_firstrun.moc"
