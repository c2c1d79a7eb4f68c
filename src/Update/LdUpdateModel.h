#pragma once

#include "ChunkDown/LdCDNData.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

#include <mutex>
#include <optional>

// What a download worker needs of one update package, copied on the main thread so that a new
// launcher index refilling the package cannot change anything under a running worker.
struct LdUpdatePackage
{
    QString version;
    QString installer;
    QString installerMD5;
    qint64 installerSize = 0;
    QList<LdCDNData> cdnList;
    // Empty when the installer's name is not a plain file name: nothing is then downloaded.
    QString cachePath;
    std::optional<LdCDNData> selectedCdn;
    // The package's fill count when the copy was made.
    quint64 generation = 0;

    // endpoint url followed directly by installer; empty for no endpoint.
    QString downloadUrl(const std::optional<LdCDNData>& endpoint) const;
    // The cache file exists and its MD5 equals installerMD5.
    bool cacheFileValid() const;
    bool deleteCacheFile() const;
};

// One launcher update package of the launcher index ("default" or "optional"). Used on the main
// thread; the endpoint list and the selected endpoint are guarded because the download workers
// store their selection from their own threads.
class LdUpdateModel
{
public:
    // Longest installer file name, in UTF-8 bytes.
    static constexpr int kMaxInstallerNameBytes = 255;
    // The installers' own folder in the game cache: whatever the index names, an installer never
    // lands on (or deletes) a file the launcher keeps beside it.
    static constexpr char kInstallerFolderName[] = "ld_installer";
    // The largest "installerSize" taken: a launcher installer is tens of megabytes, and the cache
    // must also hold the copy that runs. A larger one reads as no size.
    static constexpr qint64 kMaxInstallerBytes = qint64(2) << 30;

    LdUpdateModel() = default;
    LdUpdateModel(const LdUpdateModel&) = delete;
    LdUpdateModel& operator=(const LdUpdateModel&) = delete;

    // Refills the package from one update package object of the index; a null object changes nothing.
    void setData(const QJsonObject& object);

    QString version() const { return m_strVersion; }
    QString installer() const { return m_strInstaller; }
    QString changelog() const { return m_strChangelog; }
    QString installerMD5() const { return m_strInstallerMD5; }
    qint64 installerSize() const { return m_llInstallerSize; }
    QList<LdCDNData> cdnList() const;

    // The selected endpoint; else the first of the list; none for an empty list.
    std::optional<LdCDNData> getSelectedCdn() const;
    // Stores a copy of the endpoint as the selection.
    void setSelectedCdn(const std::optional<LdCDNData>& endpoint);
    // The same for a worker's choice: dropped when the package was refilled since the worker's copy
    // was made, since the choice then names an endpoint of an older list.
    bool setSelectedCdn(const std::optional<LdCDNData>& endpoint, quint64 generation);

    QString getDownloadUrl(const std::optional<LdCDNData>& endpoint) const;
    // "<game cache>/ld_installer/<installer's last name>", computed once and then kept; empty when
    // there is no game cache or the name is not a plain file name.
    QString getCachePath();
    bool checkCacheFileValid();
    bool deleteCacheFile();

    // The copy a download worker runs on (computes the cache path first).
    LdUpdatePackage snapshot();
    quint64 generation() const;

    // The last "/"-separated part of installer when it is a plain file name: not empty, not "." or
    // "..", no control characters, no backslash, bounded; empty otherwise.
    static QString installerFileName(const QString& installer, QString* reason = nullptr);
    // The installers' folder in the game cache folder given.
    static QString installerFolder(const QString& gameCache);
    // Deletes a cached installer: only a file in an installers' folder, never anything else.
    static bool removeInstallerFile(const QString& path);
    // Makes the folder of a cache path when it is missing (0700: only the launcher writes there).
    static bool makeInstallerFolder(const QString& cachePath);
    // Which game cache folder the installers' folder is made in; tests point it elsewhere. Empty:
    // the game cache folder.
    void setCacheFolderForTest(const QString& folder) { m_strCacheFolderOverride = folder; }

private:
    QString m_strVersion;
    QString m_strInstaller;
    QString m_strChangelog;
    QString m_strInstallerMD5;
    qint64 m_llInstallerSize = 0;

    // A standard mutex rather than QMutex, so that ThreadSanitizer sees the workers' accesses ordered.
    mutable std::mutex m_mutex;
    QList<LdCDNData> m_lstCdn;
    std::optional<LdCDNData> m_selectedCdn;
    quint64 m_ullGeneration = 0;

    QString m_strCachePath;
    QString m_strCacheFolderOverride;
};

// Carried by the endpoint test's queued didFinish.
Q_DECLARE_METATYPE(LdUpdateModel*)
