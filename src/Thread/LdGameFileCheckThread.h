#pragma once

#include "Thread/LdGameWorkerRegistry.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <atomic>

class LdGameDownManager;
class LdGameFileCheckCachedManager;
class LdGameFileDataManager;
class LdGameFileManager;
class LdGameFileSampleHashCheckThread;
class LdGameListDiffManager;

// The whole-file check of the installed game against one remote resource list: four workers
// decide for every file whether it is present, partly present or to be downloaded; the run then
// deletes staged files of another version, stamps the staging folder, tests the disk space and
// hands the result on. One check runs at a time in the process.
class LdGameFileCheckThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kWorkerCount = 4;
    static constexpr const char* kDownInfoFileName = "download_info.json";
    // Progress reaches the interface at most this often.
    static constexpr qint64 kProgressIntervalMs = 16;

    // What the check works with; a null entry means the process-wide object.
    struct Services
    {
        LdGameFileDataManager* store = nullptr;
        LdGameFileManager* files = nullptr;
        LdGameFileCheckCachedManager* cache = nullptr;
        LdGameDownManager* down = nullptr;
        LdGameListDiffManager* diff = nullptr;
    };

    LdGameFileCheckThread(const QList<QVariantMap>& fileList, bool bForceFullHashCheck, int eCheckFrom,
                          bool bPreDownloadSwitch, QObject* parent = nullptr);
    LdGameFileCheckThread(const QList<QVariantMap>& fileList, bool bForceFullHashCheck, int eCheckFrom,
                          bool bPreDownloadSwitch, const Services& services, QObject* parent = nullptr);
    ~LdGameFileCheckThread() override;

    const QList<QVariantMap>& fileList() const { return m_lstFiles; }
    bool isForceFullHashCheck() const { return m_bForceFullHashCheck; }
    int checkFrom() const { return m_nCheckFrom; }
    bool isPreDownloadSwitchOn() const { return m_bPreDownloadSwitch; }
    bool isPreDownload() const { return m_bIsPreDownload; }

    // Whether a whole-file check runs in this process.
    static bool isCheckRunning();

    static QJsonDocument readJsonFile(const QString& path, QString& error);
    static bool writeJsonFile(const QByteArray& bytes, const QString& path, QString& error);

protected:
    void run() override;

private:
    LdGameFileDataManager* store() const;
    LdGameFileManager* files() const;
    LdGameFileCheckCachedManager* cache() const;
    LdGameDownManager* down() const;
    LdGameListDiffManager* diff() const;

    void onCheckSize(qlonglong size);
    void abortCheck();
    void dropWorkLists();
    static void setRunning(bool running);
    static QString readFolderVersion(const QString& folder, bool preDownloadFolder);

    // The steps of run(), in the order it takes them.
    struct RunState;
    static bool claimRun();
    void startCheck(RunState& state);
    void resolveFolders(RunState& state);
    void resetCheckState(RunState& state);
    void loadRecords();
    void readSampleSettings(RunState& state);
    void resolveVersions(RunState& state);
    QList<LdGameFileSampleHashCheckThread*> startWorkers(const RunState& state);
    void joinWorkers(QList<LdGameFileSampleHashCheckThread*>& workers);
    bool removeWrongVersionFiles(const RunState& state);
    void writeFolderStamp(const RunState& state);
    void reportResult(const RunState& state);

    const Services m_services;
    qint64 m_llTotalSize = 0;
    const QList<QVariantMap> m_lstFiles;
    const bool m_bForceFullHashCheck;
    const int m_nCheckFrom;
    const bool m_bPreDownloadSwitch;
    const bool m_bIsPreDownload;
    std::atomic_bool m_bAbort{false};

    // The progress sum and its spacing belong to the thread that owns this object.
    std::atomic<qint64> m_llProgressSum{0};
    qint64 m_llLastProgressMs = 0;
    // Set while this run takes progress reports; the shown percent never goes back.
    std::atomic_bool m_bTakesProgress{false};
    std::atomic<float> m_fShownPercent{0.0f};

    // The workers of the running check; the cancel handler reaches them only through this list.
    QMutex m_workersMutex;
    QList<LdGameFileSampleHashCheckThread*> m_lstWorkers;

    // Staged files of another version, appended by the workers as they find them.
    QMutex m_wrongMutex;
    QList<QPair<QString, QString>> m_lstWrongVersion;

    // A quitting launcher aborts the check and waits for it.
    LdGameWorkerRegistry::Registration m_registration{this, [this] { abortCheck(); }};
};
