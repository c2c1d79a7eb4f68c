#pragma once

#include "File/LdFileIdentity.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

class LdGameFileDataManager;
class LdGameFileMode;

// The check results kept across runs, so that a later whole-file check can trust a file without
// hashing it again. Two caches of the same form: the hash cache of ordinary checks and the repair
// cache of repairs, each as four files (one per worker index) in "ld_check_list". Whenever the
// results may be stale (another install folder, another version, a repair, a failed check) both
// caches and their files go.
class LdGameFileCheckCachedManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kFolderName = "ld_check_list";
    static constexpr const char* kHashCacheName = "ld_hash_check_list_cached.json";
    static constexpr const char* kRepairCacheName = "ld_repair_check_list_cached.json";
    // The key of an entry that holds the identity of the intact copy it vouches for.
    static constexpr const char* kFileIdKey = "fileId";
    static constexpr int kWorkerCount = 4;
    // Results of one worker index are written at most this often during a check.
    static constexpr quint32 kSaveIntervalMs = 2000;

    // What the files say about one destination.
    struct Entry
    {
        bool isNeedDownload = true;
        QString checkFileDir;
        QString md5;
        qint64 size = -1;
        // The file's identity when it was found intact ("fileId"); empty in files of older
        // launchers, which then vouch for nothing.
        QString fileId;
    };

    static LdGameFileCheckCachedManager* instance();

    // A private cache keeping its files in folder (empty: "ld_check_list" in the game cache folder)
    // and reading the versions from store (null: the process-wide store). The files found there are
    // loaded at once. Tests build one per scenario.
    explicit LdGameFileCheckCachedManager(const QString& folder = QString(),
                                          LdGameFileDataManager* store = nullptr, QObject* parent = nullptr);
    ~LdGameFileCheckCachedManager() override;

    // Records one result; -1 for a null record, else 0. Saves when this worker index has not saved
    // for 2000 ms. identity: the intact copy in checkFileDir as it was found.
    int addGameFileCheckItem(const LdGameFileMode* mode, bool isNeedDownload, const QString& checkFileDir,
                             int index, bool isPreDownload,
                             const LdFileIdentity& identity = LdFileIdentity());
    int addRepairGameFileCheckItem(const LdGameFileMode* mode, bool isNeedDownload,
                                   const QString& checkFileDir, int index,
                                   const LdFileIdentity& identity = LdFileIdentity());

    // What the loaded files say about dest; outputs keep the caller's values when they say nothing.
    void findCheckedItem(const QString& dest, bool& found, bool& isNeedDownload, QString& checkFileDir,
                         QString* md5 = nullptr, qint64* size = nullptr, QString* fileId = nullptr) const;
    void findRepairCheckedItem(const QString& dest, bool& found, bool& isNeedDownload, QString& checkFileDir,
                               QString* md5 = nullptr, qint64* size = nullptr,
                               QString* fileId = nullptr) const;

    // Loaded hash-cache entries that needed no download; loaded repair-cache entries.
    int countUnflaggedItems() const;
    int getCheckedCount() const;

    // Appends the pending results to the file of index.
    void saveGameFileItemToFile(int index, bool isPreDownload);
    void saveRepairGameItemToFile(int index);

    // Drops both caches when the switch is off or a stamp names another version than remoteVersion.
    void checkHashCacheAccSwitchAndIsCrossVersion(const QString& remoteVersion, bool hashCacheSwitch);

    // Forgets the results not yet written.
    void clearAllCheckItems();
    // Deletes the four hash-cache and the four repair-cache files and forgets what was loaded.
    void removeLocalCachedCheckFileAndRepairCheckFile();

    // The "check_game_version_info"."version" of one cache file; version is left as it is when the
    // file says nothing.
    void getGameCheckFileVerion(const char* baseName, int index, QString& version) const;

    // "<folder>/<n>_<base name>"; empty without a folder.
    QString cacheFilePath(const char* baseName, int index) const;

    // Test seam: the tick count behind the save spacing.
    void setTickSource(std::function<quint32()> tick) { m_fnTick = std::move(tick); }

private:
    struct Item
    {
        QString md5;
        QString sampleHash;
        QString dest;
        qint64 size = 0;
        bool isNeedDownload = true;
        QString checkFileDir;
        QString fileId;
    };
    struct Cache
    {
        const char* baseName;
        QMap<QString, QString> pendingSet;
        QList<Item> pending;
        QHash<QString, Entry> loaded;
    };

    QString folder() const;
    LdGameFileDataManager* store() const;
    quint32 tick() const;
    int addItem(Cache& cache, const LdGameFileMode* mode, bool isNeedDownload, const QString& checkFileDir,
                const LdFileIdentity& identity, int index, bool& save);
    void saveLocked(Cache& cache, int index, const QString& version);
    void loadLocked(Cache& cache, int index);
    void removeFilesLocked(const Cache& cache) const;
    void find(const Cache& cache, const QString& dest, bool& found, bool& isNeedDownload,
              QString& checkFileDir, QString* md5, qint64* size, QString* fileId) const;
    QString readVersionLocked(const char* baseName, int index) const;
    static void removeCachedFile(const QString& path);

    mutable QMutex m_mutex;
    const QString m_strFolderOverride;
    LdGameFileDataManager* const m_pStore;
    Cache m_hash{kHashCacheName, {}, {}, {}};
    Cache m_repair{kRepairCacheName, {}, {}, {}};
    QMap<int, quint32> m_mapLastSave;
    std::function<quint32()> m_fnTick;
};
