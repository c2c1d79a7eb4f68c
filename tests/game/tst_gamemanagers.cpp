/*
 * Checks how the game managers turn index JSON, file-checking progress and signals into flags,
 * paths and text for the user interface. A test feeds a manager through its setters or through a
 * signal of the chunk engine, then reads the getters or counts signals with QSignalSpy. Signals
 * are delivered directly within one thread, so results are compared right after the call, with no
 * event loop. Many tests build private managers, but the start manager, the file manager, LdSystem
 * and LdUIManager are also used as process-wide instances, so what is set on those outlives a
 * test.
 */
#include "../chunk/ChunkTestLog.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameStartManager.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot of the same name. The order matters for startManagerCreatedOnce, which
// expects that no start manager instance exists yet.
class TestGameManagers : public QObject
{
    Q_OBJECT
private slots:
    void experimentFlags_data();
    void experimentFlags();
    void experimentFlagsResetByNextIndex();
    void metaTypesRegistered();
    void startManagerCreatedOnce();
    void startManagerReaders_data();
    void startManagerReaders();
    void fileManagerProvidesInstallFolder();
    void fileManagerSizesAndFingerprints();
    void checkedSizeProgress();
    void checkStamps();
    void checkProgressLoggedEvery5s();
    void chunkCheckProgress_data();
    void chunkCheckProgress();
    void checkedFilesCounted();
    void cancelAndAbortRelayed();
};

void TestGameManagers::experimentFlags_data()
{
    QTest::addColumn<QJsonObject>("root");
    QTest::addColumn<QList<bool>>("flags");

    auto rootWith = [](const QJsonObject& download) {
        return QJsonObject{{"experiment", QJsonObject{{"download", download}}}};
    };
    QTest::newRow("all on") << rootWith({{"dropNetworkError", 1},
                                         {"disabledCompressed", 1},
                                         {"dropWrongContentLength", 1},
                                         {"dropWrongContentEncoding", 1}})
                            << QList<bool>{true, true, true, true};
    // Two keys are left out here, and a missing key reads as off just like an explicit 0.
    QTest::newRow("mixed") << rootWith({{"dropNetworkError", 0}, {"disabledCompressed", 1}})
                           << QList<bool>{false, true, false, false};
    // The flag needs the JSON number 1. Text "1", the boolean true, 2 and 1.5 are each rejected,
    // so a reader that converts loosely to bool or truncates 1.5 to 1 would fail this row.
    QTest::newRow("text one does not count") << rootWith({{"dropNetworkError", "1"},
                                                          {"disabledCompressed", true},
                                                          {"dropWrongContentLength", 2},
                                                          {"dropWrongContentEncoding", 1.5}})
                                             << QList<bool>{false, false, false, false};
    QTest::newRow("no download object")
        << QJsonObject{{"experiment", QJsonObject{{"other", 1}}}} << QList<bool>{false, false, false, false};
    QTest::newRow("experiment not an object")
        << QJsonObject{{"experiment", 1}} << QList<bool>{false, false, false, false};
    QTest::newRow("empty root") << QJsonObject() << QList<bool>{false, false, false, false};
}

void TestGameManagers::experimentFlags()
{
    QFETCH(QJsonObject, root);
    QFETCH(QList<bool>, flags);
    LdGameDownManager manager;
    manager.UpdateDownloadExperiment(root);
    QCOMPARE((QList<bool>{manager.isDropNetworkError(), manager.isDisabledCompressed(),
                          manager.isDropWrongContentLength(), manager.isDropWrongContentEncoding()}),
             flags);
}

// One manager reads two indexes in a row. The second leaves out dropNetworkError, and the flag
// must fall back to off rather than keep its value from the first, while disabledCompressed stays
// on because it is named again.
void TestGameManagers::experimentFlagsResetByNextIndex()
{
    LdGameDownManager manager;
    manager.UpdateDownloadExperiment(QJsonObject{
        {"experiment",
         QJsonObject{{"download", QJsonObject{{"dropNetworkError", 1}, {"disabledCompressed", 1}}}}}});
    QVERIFY(manager.isDropNetworkError());
    manager.UpdateDownloadExperiment(
        QJsonObject{{"experiment", QJsonObject{{"download", QJsonObject{{"disabledCompressed", 1}}}}}});
    QVERIFY(!manager.isDropNetworkError());
    QVERIFY(manager.isDisabledCompressed());
    QVERIFY(LdGameDownManager::instance() == LdGameDownManager::instance());
}

void TestGameManagers::metaTypesRegistered()
{
    // The manager is not used afterwards, but it stands before the lookups so that whatever its
    // construction registers is in place. The lookups go by name, so the registered spelling must
    // match exactly.
    LdGameDownManager manager;
    QVERIFY(QMetaType::type("LdEXE::DOWNLOAD_RETRY_REASON") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("LdCDNData") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QList<LdCDNData>") != QMetaType::UnknownType);
}

void TestGameManagers::startManagerCreatedOnce()
{
    // Before createInstance, instance() gives null, so callers depend on the creation having come
    // first. A second createInstance keeps the existing object, and pointers already handed out
    // stay valid.
    QVERIFY(!LdGameStartManager::instance());
    LdGameStartManager::createInstance(nullptr);
    LdGameStartManager* first = LdGameStartManager::instance();
    QVERIFY(first);
    LdGameStartManager::createInstance(nullptr);
    QCOMPARE(LdGameStartManager::instance(), first);
}

void TestGameManagers::startManagerReaders_data()
{
    QTest::addColumn<QJsonObject>("root");
    QTest::addColumn<bool>("exeRunning");
    QTest::addColumn<bool>("keyFiles");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QJsonObject>("option");

    const QJsonArray options{QJsonObject{{"isShow", 0}, {"cmdOption", "-a"}},
                             QJsonObject{{"isShow", 1}, {"cmdOption", "-b"}}};
    // The key file list keeps non-empty strings only: the empty text and the number 5 are dropped
    // and the order is kept. Of the whole root, just the two RHI keys reach the option object,
    // with the options array unchanged, including the entry whose isShow is 0.
    QTest::newRow("all on") << QJsonObject{{"checkExeIsRunning", 1},
                                           {"keyFileCheckSwitch", 1},
                                           {"keyFileCheckList", QJsonArray{"/a.exe", "", 5, "/b.dll"}},
                                           {"RHIOptionSwitch", 1},
                                           {"RHIOptionList", options},
                                           {"other", 1}}
                            << true << true << QStringList{"/a.exe", "/b.dll"}
                            << QJsonObject{{"RHIOptionSwitch", 1}, {"RHIOptionList", options}};
    QTest::newRow("switches as text") << QJsonObject{{"checkExeIsRunning", "1"},
                                                     {"keyFileCheckSwitch", "1"},
                                                     {"keyFileCheckList", QJsonArray{"/a.exe"}}}
                                      << false << false << QStringList() << QJsonObject();
    // With the switch at 0 the file list is not taken over, even though it is present. The RHI
    // switch is copied whatever its value, and a missing RHIOptionList stays missing instead of
    // becoming an empty array.
    QTest::newRow("list read only when on")
        << QJsonObject{{"keyFileCheckSwitch", 0},
                       {"keyFileCheckList", QJsonArray{"/a.exe"}},
                       {"RHIOptionSwitch", 0}}
        << false << false << QStringList() << QJsonObject{{"RHIOptionSwitch", 0}};
    QTest::newRow("empty root") << QJsonObject() << false << false << QStringList() << QJsonObject();
}

void TestGameManagers::startManagerReaders()
{
    QFETCH(QJsonObject, root);
    QFETCH(bool, exeRunning);
    QFETCH(bool, keyFiles);
    QFETCH(QStringList, list);
    QFETCH(QJsonObject, option);

    LdGameStartManager manager;
    // An earlier index with everything on, so that each reader must also turn things off.
    manager.ReadCheckExeIsRunningConfig(QJsonObject{{"checkExeIsRunning", 1}});
    manager.ReadKeyFileCheckConfig(
        QJsonObject{{"keyFileCheckSwitch", 1}, {"keyFileCheckList", QJsonArray{"/old"}}});
    manager.UpdateServerConfig(QJsonObject{{"RHIOptionSwitch", 1}});

    // The three readers each take their own keys from the same root. The old values "/old" and
    // RHIOptionSwitch 1 must be gone afterwards, so the list and the option object are replaced
    // and not merged.
    manager.UpdateServerConfig(root);
    manager.ReadCheckExeIsRunningConfig(root);
    manager.ReadKeyFileCheckConfig(root);
    QCOMPARE(manager.isCheckExeIsRunningSwitchOn(), exeRunning);
    QCOMPARE(manager.isKeyFileCheckSwitchOn(), keyFiles);
    QCOMPARE(manager.keyFileList(), list);
    QCOMPARE(manager.serverOptionObject(), option);
}

void TestGameManagers::fileManagerProvidesInstallFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LdGameFileManager* manager = LdGameFileManager::instance();
    QCOMPARE(LdGameFileManager::instance(), manager);
    manager->setInstallDirectory(dir.path());
    // An empty path is ignored, so the folder set one line above stays. LdSystem then derives both
    // download folders from the file manager's process-wide instance.
    manager->setInstallDirectory(QString());
    QCOMPARE(manager->getInstallDirectory(), dir.path());
    QCOMPARE(LdSystem::instance()->getGameDirectoryPath(), dir.path() + "/launcherDownload/");
    QCOMPARE(LdSystem::instance()->getGamePreDownloadDirectoryPath(), dir.path() + "/launcherPreDownload/");

    // A private manager is nobody's install-folder source.
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    LdFilePreference preference(cache.path());
    LdChunkDownloadManager chunk;
    // Services carries plain pointers. The preference and the chunk engine are declared before the
    // manager, so they are destroyed after it.
    LdGameFileManager::Services services;
    services.preference = &preference;
    services.chunk = &chunk;
    LdGameFileManager other(services);
    other.setInstallDirectory(dir.path() + "/other");
    QCOMPARE(LdSystem::instance()->getGameDirectoryPath(), dir.path() + "/launcherDownload/");
}

void TestGameManagers::fileManagerSizesAndFingerprints()
{
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    LdFilePreference preference(cache.path());
    LdChunkDownloadManager chunk;
    LdGameFileManager::Services services;
    services.preference = &preference;
    services.chunk = &chunk;
    LdGameFileManager manager(services);
    QVERIFY(manager.getInstallDirectory().isEmpty());
    QVERIFY(manager.getLocalVersion().isEmpty());
    QCOMPARE(manager.getRemoteTotalSize(), qint64(0));
    // 5000000000 is above the 32-bit limit of 4294967295, so the size must stay 64 bits wide all
    // the way through.
    manager.setRemoteTotalSize(5000000000);
    manager.setPreDownloadTotalSize(7);
    manager.setFingerprints({"AB", "cd"});
    QCOMPARE(manager.getRemoteTotalSize(), qint64(5000000000));
    QCOMPARE(manager.getPreDownloadTotalSize(), qint64(7));
    QCOMPARE(manager.getFingerprints(), (QStringList{"AB", "cd"}));
}

namespace {
// Builds the expected text with the launcher's own formatter, so the tests don't depend on how
// units and decimals are written.
QString sizeText(qint64 done, qint64 total)
{
    QString a;
    QString b;
    LdFileUtil::formatSize(done, a);
    LdFileUtil::formatSize(total, b);
    return a + "/" + b;
}
} // namespace

void TestGameManagers::checkedSizeProgress()
{
    LdChunkDownloadManager chunk;
    LdGameDownManager manager(&chunk);
    QSignalSpy ui(&manager, &LdGameDownManager::updateDownloadUISpeed);
    // Sizes add up between calls. A size of 0 or -5 and a total of 0 are skipped without a signal
    // and without being added: 300 + 699 gives 999 of 1000, hence 99.9. The last two calls reach
    // 1000 and 1050, whose percentage is held at 99.999 while the text shows the real sum. Seven
    // calls therefore give four signals.
    manager.addCheckedSize(300, 1000);
    manager.addCheckedSize(0, 1000);
    manager.addCheckedSize(-5, 1000);
    manager.addCheckedSize(10, 0);
    manager.addCheckedSize(699, 1000);
    manager.addCheckedSize(1, 1000);
    manager.addCheckedSize(50, 1000);
    QCOMPARE(ui.count(), 4);
    QCOMPARE(ui.at(0).at(0).toFloat(), 30.0f);
    QCOMPARE(ui.at(0).at(1).toString(), QString("0KB"));
    QCOMPARE(ui.at(0).at(2).toString(), QString("--:--:--"));
    QCOMPARE(ui.at(0).at(3).toString(), sizeText(300, 1000));
    QCOMPARE(ui.at(1).at(0).toFloat(), 99.9f);
    // A check never shows 100 before its result.
    QCOMPARE(ui.at(2).at(0).toFloat(), 99.999f);
    QCOMPARE(ui.at(3).at(0).toFloat(), 99.999f);
    QCOMPARE(ui.at(3).at(3).toString(), sizeText(1050, 1000));

    manager.setCheckNeedDownload(true);
    // The reset clears both the sum and the "need download" flag. The next 100 of 1000 then reads
    // 10 percent; with the old 1050 still counted it would not.
    manager.resetCheckProgress();
    QVERIFY(!manager.isCheckNeedDownload());
    manager.addCheckedSize(100, 1000);
    QCOMPARE(ui.last().at(0).toFloat(), 10.0f);
}

void TestGameManagers::checkStamps()
{
    LdChunkDownloadManager chunk;
    LdGameDownManager manager(&chunk);
    // The start lies 296 ms before a 32-bit counter wraps, so adding 1500 leaves now at 1204.
    // Unsigned subtraction of the start still gives 1500, where a signed or widened difference
    // would be negative.
    quint32 now = 4294967000u;
    manager.setTickSource([&] { return now; });
    manager.markCheckStart();
    now += 1500;
    manager.markCheckEnd();
    QCOMPARE(manager.getCheckStartTick(), 4294967000u);
    // Across the wrap of the tick count.
    QCOMPARE(manager.getCheckElapsedTime(), qint64(1500));
    manager.setCheckNeedDownload(true);
    QVERIFY(manager.isCheckNeedDownload());
}

void TestGameManagers::checkProgressLoggedEvery5s()
{
    LdChunkDownloadManager chunk;
    LdGameDownManager manager(&chunk);
    quint32 now = 1000;
    manager.setTickSource([&] { return now; });
    QSignalSpy progress(&manager, &LdGameDownManager::updateCheckFilesProgressSignal);
    ChunkTestLog::Cursor cursor;
    // Progress signals go out on every call here, six in total, while log lines are spaced. The
    // direct calls fall at 1000, 1000, 5999 and 6000 ms: 4999 ms after the first is too early for
    // a second line and 5000 ms is enough. The two chunk calls at 5999 and 6000 ms are 1 ms apart
    // and leave one line.
    manager.setCheckProgress(3, 12.5f);
    manager.updateCheckProgress(20.0f);
    now += 4999;
    manager.updateCheckProgress(30.0f);
    manager.SlotUpdateCheckedFilesProgress(10, 100);
    now += 1;
    manager.updateCheckProgress(40.0f);
    manager.SlotUpdateCheckedFilesProgress(20, 100);
    QCOMPARE(progress.count(), 6);
    QCOMPARE(progress.at(0).at(0).toFloat(), 12.5f);
    QCOMPARE(progress.at(3).at(0).toFloat(), 10.0f);
    QCOMPARE(progress.at(4).at(0).toFloat(), 40.0f);
    const QList<QByteArray> lines = cursor.linesSinceStart();
    QCOMPARE(ChunkTestLog::Cursor::count(lines, "current updateCheckFilesProgressSignal: "), 2);
    // The chunk route's line has its own spacing.
    QCOMPARE(ChunkTestLog::Cursor::count(lines, "current chunk updateCheckFilesProgressSignal by chunk: "),
             1);
}

void TestGameManagers::chunkCheckProgress_data()
{
    QTest::addColumn<qulonglong>("done");
    QTest::addColumn<qulonglong>("total");
    QTest::addColumn<float>("percent");
    QTest::newRow("a quarter") << qulonglong(50) << qulonglong(200) << 25.0f;
    QTest::newRow("all") << qulonglong(200) << qulonglong(200) << 100.0f;
    // Cut to 32 bits both values would become 0. The next row has a real total of 0, which must
    // give 0 percent rather than the result of a division by zero.
    QTest::newRow("beyond 4 GiB") << (qulonglong(3) << 32) << (qulonglong(4) << 32) << 75.0f;
    QTest::newRow("empty list") << qulonglong(0) << qulonglong(0) << 0.0f;
}

void TestGameManagers::chunkCheckProgress()
{
    QFETCH(qulonglong, done);
    QFETCH(qulonglong, total);
    QFETCH(float, percent);
    LdChunkDownloadManager chunk;
    LdGameDownManager manager(&chunk);
    QSignalSpy progress(&manager, &LdGameDownManager::updateCheckFilesProgressSignal);
    // Emitting the engine's signal is enough, because the manager connected itself to the chunk
    // object passed to its constructor.
    emit chunk.SignalCheckedSizeUpdate(done, total);
    QCOMPARE(progress.count(), 1);
    QCOMPARE(progress.at(0).at(0).toFloat(), percent);
}

void TestGameManagers::checkedFilesCounted()
{
    LdChunkDownloadManager chunk;
    LdGameDownManager manager(&chunk);
    manager.addCheckedFile(10, false);
    // The file passed with true is not counted, so three calls give 2. The count is cleared by the
    // same reset as the checked size.
    manager.addCheckedFile(10, true);
    manager.addCheckedFile(10, false);
    QCOMPARE(manager.getCheckedFileCount(), qint64(2));
    manager.resetCheckProgress();
    QCOMPARE(manager.getCheckedFileCount(), qint64(0));
}

void TestGameManagers::cancelAndAbortRelayed()
{
    LdChunkDownloadManager chunk;
    LdGameDownManager manager(&chunk);
    LdUIManager* ui = LdUIManager::getInstance();
    QSignalSpy aborts(&chunk, &LdChunkDownloadManager::SignalAbortChunkDownload);
    QSignalSpy checkAborted(ui, &LdUIManager::SignalGameFileCheckingAborted);
    // The download manager stands between the two objects: a cancel from the UI becomes an abort
    // on the engine, and the engine's "aborted" comes back as a UI signal. Neither side is
    // connected to the other directly.
    emit ui->SignalCancelChecking();
    QCOMPARE(aborts.count(), 1);
    emit chunk.SignalCheckAborted();
    QCOMPARE(checkAborted.count(), 1);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestGameManagers)
#include "tst_gamemanagers.moc"
