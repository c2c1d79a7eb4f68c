#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class LdAppInfo;
class LdChunkDownloadManager;
class LdFilePreference;
class LdFileWriteBehind;
class LdGameFileCheckCachedManager;
class LdGameFileDataManager;

// Facts about the installed game that the rest of the launcher asks for: the install folder (kept
// in the preferences and in "ld_starter_game.json"), the installed version, the sizes of the last
// check and the signer thumbprints a game executable may carry. It also commits a downloaded
// version and warns when the disk runs out during a download.
class LdGameFileManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kGameExeName = "Glimmer Reach.exe";
    static constexpr const char* kStarterGameFileName = "ld_starter_game.json";
    static constexpr quint32 kDiskCheckIntervalMs = 10000;
    // Left free on the install volume whatever the download needs.
    static constexpr qint64 kDiskReserveBytes = 104857600;

    // What the manager works with; a null entry means the process-wide object.
    struct Services
    {
        LdFilePreference* preference = nullptr;
        LdChunkDownloadManager* chunk = nullptr;
        LdAppInfo* appInfo = nullptr;
        LdGameFileDataManager* store = nullptr;
        LdGameFileCheckCachedManager* checkCache = nullptr;
    };

    // The process-wide manager; the first call also makes it the install-folder source of LdSystem
    // and the installed-version source of the tracking events.
    static LdGameFileManager* instance();

    // A private manager, known to nobody else, filled from its preferences at once. Tests build one
    // per scenario.
    explicit LdGameFileManager(QObject* parent = nullptr);
    explicit LdGameFileManager(const Services& services, QObject* parent = nullptr);
    // Writes "ld_starter_game.json" when a change is still pending.
    ~LdGameFileManager() override;

    // Connects the install-folder announcement to the chunk engine and reads the install folder and
    // the installed version from the preferences (again, when called again), as a start does.
    void initializeData();
    // The installed version the preferences record: "currentVersion", or empty when nothing is
    // recorded or when the install folder recorded with it is gone (a game deleted by hand is not
    // installed; the record stays, for a folder that comes back with its drive).
    static QString recordedLocalVersion(LdFilePreference* preference);

    QString getInstallDirectory() const;
    // Creates the folder when needed, announces it and keeps it in both stores; empty does nothing.
    // Both files are written behind, off the calling thread.
    void setInstallDirectory(const QString& path);
    // Puts a pending "ld_starter_game.json" on disk now: 0, or -1 when that write failed.
    int flushFiles();
    // Accepts a folder chosen by the user when it holds a genuine game executable.
    bool SetInstallDirectoryWithCheck(const QString& dirPath, bool& isNeedDownload, QString& error);
    // The file is "Glimmer Reach.exe" and its first signer's thumbprint is an allowed one.
    bool CheckExeIsValid(const QString& exePath);

    // The result of a finished check; emits the result signals.
    void setLocalSize(qint64 total, qint64 local, bool isPreDownload);
    // Commits the remote version as the installed one after a completed download and move.
    void updateGameConfigInfo();
    // Warns, at most once per 10 s over all threads, when the rest of the download no longer fits.
    void DiskSpaceCheck(bool isPreDownload);

    QString getLocalVersion() const;
    qint64 getLocalSize() const;
    qint64 getTotalSize() const;
    qint64 getLeftSize() const;
    // Adds a positive amount; zero or negative amounts are ignored.
    void addLocalSize(qint64 size);

    qint64 getRemoteTotalSize() const;
    void setRemoteTotalSize(qint64 size);
    qint64 getPreDownloadTotalSize() const;
    void setPreDownloadTotalSize(qint64 size);

    QStringList getFingerprints() const;
    void setFingerprints(const QStringList& fingerprints);

    // The two thumbprints every build accepts.
    static QStringList builtInThumbprints();

    // Test seams: the free bytes of a path's volume and the tick count of the disk test.
    void setFreeSpaceProbe(std::function<qint64(const QString&)> probe) { m_fnFreeSpace = std::move(probe); }
    void setTickSource(std::function<quint32()> tick) { m_fnTick = std::move(tick); }

signals:
    void checkGameFilesResult(bool isNeedUpdate);
    void checkGameFinished();
    void SignalUpdateGameInfoSucceed(QString version);
    void SignalCheckPreDownloadGameFileResult(bool isNeedUpdate);
    void SignalInstallDirectoryChanged(QString path);

private:
    LdFilePreference* preference() const;
    LdChunkDownloadManager* chunk() const;
    LdAppInfo* appInfo() const;
    LdGameFileDataManager* store() const;
    LdGameFileCheckCachedManager* checkCache() const;
    void writeStarterGameFile(const QString& folder);

    const Services m_services;
    // "ld_starter_game.json"; its sync to disk would otherwise hold up the click that chose the folder.
    const std::unique_ptr<LdFileWriteBehind> m_pStarterWriter;
    mutable QMutex m_mutex;
    qint64 m_llLocalSize = 0;
    qint64 m_llTotalSize = 0;
    qint64 m_llLeftSize = 0;
    QString m_strInstallDir;
    QString m_strLocalVersion;
    qint64 m_llRemoteTotalSize = 0;
    qint64 m_llPreDownloadTotalSize = 0;
    // Guards only the spacing of the disk test, so that two threads cannot both pass it.
    QMutex m_diskMutex;
    bool m_bDiskTested = false;
    quint32 m_nLastDiskTest = 0;
    QStringList m_lstFingerprints;
    std::function<qint64(const QString&)> m_fnFreeSpace;
    std::function<quint32()> m_fnTick;
};
