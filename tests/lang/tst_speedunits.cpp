// Download speeds on every panel that shows one: "MB/S" in the Chinese the texts are written in,
// "MB/s" in every translation.
#include "ChunkDown/LdChunkDownloadManager.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Widget/Home/Game/LdDownloadGame.h"
#include "Widget/Home/Game/LdStartupGame.h"
#include "Widget/Setting/LdDownloadBottomWidget.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

// Each data row pairs a language code with the exact speed text expected. The test installs that
// language's translator first and builds the widgets after it, because a text is looked up in the
// translators installed at that moment.
class TestSpeedUnits : public QObject
{
    Q_OBJECT

private slots:
    void speedsReadPerSecondInTheLanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("unit");
        QList<LdlanguageManager::LanguagePair> offered;
        LdlanguageManager(QString()).getSupportLanguageList(offered);
        // A short list would leave languages untested while the remaining rows still passed.
        QVERIFY(offered.size() >= 7);
        // Codes are lower-cased because they become part of a resource name, and resource paths
        // are case-sensitive.
        for (const auto& pair : offered)
            QTest::newRow(qPrintable(pair.first)) << pair.first.toLower() << "2.35MB/s";
        QTest::newRow("zh-Hans") << "zh-hans"
                                 << "2.35MB/S";
        // No translation installed: the texts as written.
        QTest::newRow("source") << QString() << "2.35MB/S";
    }

    void speedsReadPerSecondInTheLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, unit);
        // Declared before the widgets, so it outlives them. Its destructor also uninstalls it, so
        // a failed check that returns early leaves no language behind for the next row.
        QTranslator translator;
        if (!code.isEmpty()) {
            QVERIFY(translator.load(QStringLiteral(":/ld/lanague/lanague_%1.qm").arg(code)));
            QVERIFY(QCoreApplication::installTranslator(&translator));
        }

        LdDownloadGame download;
        // The amount goes in without a time unit: "2.35MB" must come out as "2.35MB/s" or
        // "2.35MB/S".
        download.setSpeed(QStringLiteral("2.35MB"));
        const QString panel = download.findChild<QLabel*>(QStringLiteral("speedLabel"))->text();
        // The separator before the speed is part of the check: a space, a full-width colon or a
        // plain colon, depending on the language.
        QVERIFY2(panel.endsWith(QLatin1String(" ") + unit) ||
                     panel.endsWith(QString::fromUtf8("：") + unit) ||
                     panel.endsWith(QLatin1String(":") + unit),
                 qPrintable(panel));

        LdDownloadBottomWidget bar(LdDownloadBottomWidget::Downloading, false);
        bar.setProgress(40.0f, QStringLiteral("78.13MB/195.31MB"), QStringLiteral("00:00:03"),
                        QStringLiteral("2.35MB"));
        QVERIFY2(bar.speedLabel()->text().endsWith(unit), qPrintable(bar.speedLabel()->text()));
        // The bar must show a caption too: the speed is 8 characters, so the label needs at least
        // 9.
        QVERIFY(bar.speedLabel()->text().length() > unit.length());

        // The pre-download row shows the speed alone.
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + "/prefs");
        // These objects point to one another, so each is declared after the ones it uses and
        // destroyed before them.
        LdFilePreference preference(dir.path() + "/prefs");
        LdChunkDownloadManager chunk;
        LdGameFileDataManager store(&chunk);
        LdGameFileManager::Services fileServices;
        fileServices.preference = &preference;
        fileServices.chunk = &chunk;
        fileServices.store = &store;
        LdGameFileManager files(fileServices);
        LdUIManager ui;
        LdStartupGame::Services services;
        services.ui = &ui;
        services.fileManager = &files;
        services.dataManager = &store;
        LdStartupGame startup(true, services);
        startup.SetPreDownloadEnable(true);
        startup.setPreDownloadDownloading();
        startup.setPreDownloadProgress(40.0f, QStringLiteral("1.28GB/3.20GB"), QStringLiteral("2.35MB"));
        // An exact comparison, so a caption in front of the speed fails here.
        QCOMPARE(startup.findChild<QLabel*>(QStringLiteral("m_downloadingSpeedLabel"))->text(), unit);

        // On the "source" row nothing was installed, and this call changes nothing.
        QCoreApplication::removeTranslator(&translator);
    }
};

QTEST_MAIN(TestSpeedUnits)
#include "tst_speedunits.moc"
