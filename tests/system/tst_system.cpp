/*
 * Checks the folders LdSystem hands out: those below the program folder, those below the user's
 * data folder, and the staging folders inside a game's install folder. Most tests build their own
 * LdSystem over a temporary folder; where paths depend on the game, an LdAppInfo is built on that
 * system and then handed back through setAppInfo. Many getters also create the folder they name,
 * so the tests look at the disk as well as the text. Successful cache and data paths are kept,
 * while staging paths follow the install folder of the moment.
 */
#include "LdTestHome.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

class TstSystem : public QObject
{
    Q_OBJECT
private slots:
    void processWideInstanceUsesTestProgramFolder();
    void folderGetters();
    void unusableProgramFolderGivesNoCache();
    void stagingFolders();
    void stagingFromProvider();
    void imageFoldersWithoutGameId();
    void concurrentFirstCalls();
};

void TstSystem::processWideInstanceUsesTestProgramFolder()
{
    QCOMPARE(LdSystem::instance()->getAppDirPath(), LdTestHome::processAppDir());
    QCOMPARE(LdSystem::instance()->getGameCachePath(), LdTestHome::processAppDir() + "/ld_game_cache");
}

void TstSystem::folderGetters()
{
    LdTestHome home;
    QTemporaryDir app;
    LdSystem system(app.path());
    // The two objects refer to each other: the info is built on the system, and the system takes
    // the game and app ids for its per-game paths from the info.
    LdAppInfo info(&system);
    system.setAppInfo(&info);

    const QString cache = app.path() + "/ld_game_cache";
    const QString data = home.dataHome() + "/RaDodevuru";
    const QString perGame = data + "/G153/C50004";

    QCOMPARE(system.getAppDirPath(), app.path());
    QCOMPARE(system.getGameCachePath(), cache);
    QCOMPARE(system.getAnimateBgResPath(), cache + "/animate_bg");
    QCOMPARE(system.getLauncherDataPath(), data);
    QCOMPARE(system.getCarouselImageDirectoryPath(), perGame + "/images/carousel");
    QCOMPARE(system.getIssueImageDirectoryPath(), perGame + "/images/issue");
    QCOMPARE(system.getSocialImageDirectoryPath(), perGame + "/images/social");
    QCOMPARE(system.getExternalProcessPath(), app.path() + "/LdInstallExternal");
    QCOMPARE(info.getCachePathWithGameIdAppId(), perGame);
    // Asking for these paths must have created them. The external process path is left out, as it
    // is compared only as text.
    for (const QString& folder : {cache, cache + "/animate_bg", data, perGame + "/images/carousel",
                                  perGame + "/images/issue", perGame + "/images/social"})
        QVERIFY2(QDir(folder).exists(), qPrintable(folder));

    // Kept once made: a later change of the data home does not move them.
    LdTestHome other;
    QCOMPARE(system.getLauncherDataPath(), data);
    QCOMPARE(system.getCarouselImageDirectoryPath(), perGame + "/images/carousel");
}

void TstSystem::unusableProgramFolderGivesNoCache()
{
    QTemporaryDir dir;
    // A plain file stands where the program folder should be, so no folder can be created below
    // it.
    const QString notAFolder = dir.path() + "/program";
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // If an empty cache path were joined with "/animate_bg", the folder would appear at the root
    // of the disk. Its earlier state is noted so that an existing one does no harm.
    const bool rootFolderBefore = QFileInfo::exists("/animate_bg");
    LdSystem system(notAFolder);
    QVERIFY(system.getGameCachePath().isEmpty());
    QVERIFY(system.getAnimateBgResPath().isEmpty());
    QCOMPARE(QFileInfo::exists("/animate_bg"), rootFolderBefore);

    // The next call tries again.
    QVERIFY(file.remove());
    QVERIFY(QDir().mkpath(notAFolder));
    QCOMPARE(system.getGameCachePath(), notAFolder + "/ld_game_cache");
    QCOMPARE(system.getAnimateBgResPath(), notAFolder + "/ld_game_cache/animate_bg");
}

void TstSystem::stagingFolders()
{
    QTemporaryDir dir;
    LdSystem system(dir.path());
    const QString install = dir.path() + "/Games/X";

    QCOMPARE(system.getGameDirectoryPath(install), install + "/launcherDownload/");
    QCOMPARE(system.getGamePreDownloadDirectoryPath(install), install + "/launcherPreDownload/");
    QVERIFY(QDir(install + "/launcherDownload").exists());
    QVERIFY(QDir(install + "/launcherPreDownload").exists());

    // A messy spelling of the same folder gives the same path.
    QCOMPARE(system.getGameDirectoryPath(dir.path() + "/Games/./X/"), install + "/launcherDownload/");

    // Changing to another install folder and back shows that the result depends on the argument,
    // not on the first call.
    const QString moved = dir.path() + "/Other";
    QCOMPARE(system.getGameDirectoryPath(moved), moved + "/launcherDownload/");
    QCOMPARE(system.getGameDirectoryPath(install), install + "/launcherDownload/");

    // An empty install folder must give an empty path; "/launcherDownload/" would point at the
    // root of the disk.
    QVERIFY(system.getGameDirectoryPath(QString()).isEmpty());
    QVERIFY(system.getGamePreDownloadDirectoryPath(QString()).isEmpty());
}

void TstSystem::stagingFromProvider()
{
    QTemporaryDir dir;
    LdSystem system(dir.path());
    QVERIFY(system.getGameDirectoryPath().isEmpty());

    QString install = dir.path() + "/A";
    // The lambda reads the variable by reference, so each later change to it shows whether the
    // provider is asked again on the next call.
    system.setInstallDirectoryProvider([&install] { return install; });
    QCOMPARE(system.getGameDirectoryPath(), install + "/launcherDownload/");
    install = dir.path() + "/B";
    QCOMPARE(system.getGamePreDownloadDirectoryPath(), install + "/launcherPreDownload/");
    install.clear();
    QVERIFY(system.getGameDirectoryPath().isEmpty());
}

void TstSystem::imageFoldersWithoutGameId()
{
    LdTestHome home;
    QTemporaryDir app;
    LdSystem system(app.path());
    // getGameCachePath() creates the folder, so the file can be opened in it. The config has to be
    // complete before the LdAppInfo below is built.
    QFile config(system.getGameCachePath() + "/LdConfig.json");
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(R"({"gameId":""})");
    config.close();
    LdAppInfo info(&system);
    system.setAppInfo(&info);

    QVERIFY(info.getGameId().isEmpty());
    // The empty game id drops out of the path together with its slash: "RaDodevuru/C50004", not
    // "RaDodevuru//C50004".
    QCOMPARE(system.getCarouselImageDirectoryPath(), home.dataHome() + "/RaDodevuru/C50004/images/carousel");
}

void TstSystem::concurrentFirstCalls()
{
    LdTestHome home;
    QTemporaryDir app;
    LdSystem system(app.path());
    LdAppInfo info(&system);
    system.setAppInfo(&info);

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    // The vector gets its full size before any thread starts. Each thread then writes just its own
    // entry, and the entries are read after the joins.
    QVector<QStringList> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The threads wait for each other here, so the getters run for the first time in
            // several threads at once.
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            results[t] << system.getAppDirPath() << system.getGameCachePath() << system.getAnimateBgResPath()
                       << system.getLauncherDataPath() << system.getCarouselImageDirectoryPath()
                       << system.getIssueImageDirectoryPath() << system.getSocialImageDirectoryPath()
                       << info.getCachePathWithGameIdAppId();
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        // All threads must see the same eight paths as thread 0, whichever of them created the
        // folders.
        QCOMPARE(results[t], results[0]);
        for (const QString& path : results[t])
            QVERIFY(!path.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TstSystem)
#include "tst_system.moc"
