#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

// The check results kept across runs, so that a later whole-file check can trust a file without
// hashing it again. For now only the drops: whenever the results may be stale (another install
// folder, a repair, a failed check) both caches and their files go.
class LdGameFileCheckCachedManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char* kFolderName = "ld_check_list";
    static constexpr const char* kHashCacheName = "ld_hash_check_list_cached.json";
    static constexpr const char* kRepairCacheName = "ld_repair_check_list_cached.json";
    static constexpr int kWorkerCount = 4;

    static LdGameFileCheckCachedManager* instance();

    // A private cache keeping its files in folder (empty: "ld_check_list" in the game cache folder).
    // Tests build one per scenario.
    explicit LdGameFileCheckCachedManager(const QString& folder = QString(), QObject* parent = nullptr);

    // Forgets the results not yet written.
    void clearAllCheckItems();
    // Deletes the four hash-cache and the four repair-cache files.
    void removeLocalCachedCheckFileAndRepairCheckFile();

    // "<folder>/<n>_<base name>"; empty without a folder.
    QString cacheFilePath(const char* baseName, int index) const;

private:
    QString folder() const;
    static void removeCachedFile(const QString& path);

    mutable QMutex m_mutex;
    const QString m_strFolderOverride;
};
