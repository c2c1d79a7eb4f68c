#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameStartManager.h"
#include "System/LdSystem.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QTemporaryDir>
#include <QtTest>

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
    QTest::newRow("mixed") << rootWith({{"dropNetworkError", 0}, {"disabledCompressed", 1}})
                           << QList<bool>{false, true, false, false};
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
    LdGameDownManager manager;
    QVERIFY(QMetaType::type("LdEXE::DOWNLOAD_RETRY_REASON") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("LdCDNData") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("QList<LdCDNData>") != QMetaType::UnknownType);
}

void TestGameManagers::startManagerCreatedOnce()
{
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
    manager->setInstallDirectory(QString());
    QCOMPARE(manager->getInstallDirectory(), dir.path());
    QCOMPARE(LdSystem::instance()->getGameDirectoryPath(), dir.path() + "/launcherDownload/");
    QCOMPARE(LdSystem::instance()->getGamePreDownloadDirectoryPath(), dir.path() + "/launcherPreDownload/");

    // A private manager is nobody's install-folder source.
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    LdFilePreference preference(cache.path());
    LdChunkDownloadManager chunk;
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
    manager.setRemoteTotalSize(5000000000);
    manager.setPreDownloadTotalSize(7);
    manager.setFingerprints({"AB", "cd"});
    QCOMPARE(manager.getRemoteTotalSize(), qint64(5000000000));
    QCOMPARE(manager.getPreDownloadTotalSize(), qint64(7));
    QCOMPARE(manager.getFingerprints(), (QStringList{"AB", "cd"}));
}

QTEST_GUILESS_MAIN(TestGameManagers)
#include "tst_gamemanagers.moc"
