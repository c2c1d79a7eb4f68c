#pragma once

#include "File/LdFileIdentity.h"

#include <QElapsedTimer>
#include <QPair>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class LdGameDownManager;
class LdGameFileCheckCachedManager;
class LdGameFileDataManager;
class LdGameFileManager;
class LdGameFileMode;

// One of the four workers of a whole-file check: takes records from the store's sample-hash list
// until it is empty and decides for each whether the file is intact in the install, staging or
// pre-download folder, partly downloaded, or to be downloaded.
class LdGameFileSampleHashCheckThread : public QThread
{
    Q_OBJECT
public:
    // What the worker works with; a null entry means the process-wide object.
    struct Services
    {
        LdGameFileDataManager* store = nullptr;
        LdGameFileManager* files = nullptr;
        LdGameFileCheckCachedManager* cache = nullptr;
        LdGameDownManager* down = nullptr;
    };

    // What the check cache says about one file.
    struct CacheHint
    {
        bool found = false;
        bool isNeedDownload = true;
        QString folder;
        QString md5;
        qint64 size = -1;
        // The copy's identity when it was found intact; the hint vouches only while it holds.
        QString fileId;
    };

    // {bytes still to download, whether a download is needed}
    using Result = QPair<qint64, bool>;

    LdGameFileSampleHashCheckThread(int index, bool hashCacheSwitch, bool sampleHashSwitch, double sampleNum,
                                    qint64 sampleBlockMaxSize, qint64 recordCount, qint64 totalSize,
                                    const QString& checkVersion, const QString& cacheDirVersion,
                                    const QString& preDownloadDirVersion, int eCheckFrom,
                                    bool preDownloadSwitch, const Services& services,
                                    QObject* parent = nullptr);

    // Stops the worker at its next record; safe from any thread.
    void Abort();
    // Before the start: the pre-download folder holds the version being checked (the index has
    // switched to it), so intact files there are taken whatever the pre-download switch says.
    void setTakesFromPreDownloadFolder(bool takes) { m_bTakesFromPreDownload = takes; }

    int index() const { return m_nIndex; }
    LdFileIdentity lastFoundIdentity() const { return m_lastFoundIdentity; }
    QString threadName() const { return m_strThreadName; }

    // The decision for one record; foundDir receives the folder of an intact copy.
    Result CheckNeedDownFileModel(LdGameFileMode* mode, const CacheHint& hint, QString& foundDir);
    // Whether folder holds dest intact; reports size bytes of progress in all. On true, the copy's
    // identity as it was found is kept for the cache (lastFoundIdentity).
    bool checkFile(const QString& folder, const QString& dest, qint64 size, const QString& md5,
                   const QString& sampleHash, const CacheHint& hint);

signals:
    void signalFileCheckFinished(QString strThreadId);
    void SignalFileCheckAborted();
    void signalFileCheckSize(qlonglong size);
    void signalAddWrongVersionFile(QString dir, QString destPath);

protected:
    void run() override;

private:
    void handleCheckSampleHashFile();
    // The full MD5 of the file at path against md5; before: its identity as looked at first. On a
    // match, a copy unchanged while it was read is kept as lastFoundIdentity.
    bool fullMd5Matches(const QString& path, qint64 size, const QString& md5, const LdFileIdentity& before);
    // Progress goes out summed, at most once per kReportIntervalMs, and the rest when the run
    // ends: a signal per file would cost the small files more than their reads.
    void report(qint64 size);
    void flushReport();

    LdGameFileDataManager* store() const;
    LdGameFileManager* files() const;
    LdGameFileCheckCachedManager* cache() const;
    LdGameDownManager* down() const;

    const Services m_services;
    const QString m_strThreadName;
    const int m_nIndex;
    const double m_dSampleNum;
    const qint64 m_llSampleBlockMaxSize;
    const qint64 m_llRecordCount;
    const qint64 m_llTotalSize;
    const QString m_strCheckVersion;
    const QString m_strCacheDirVersion;
    const QString m_strPreDownloadDirVersion;
    int m_nCheckedCount = 0;
    bool m_bSampleHashSwitch;
    const bool m_bHashCacheSwitch;
    const int m_nCheckFrom;
    const bool m_bPreDownloadSwitch;
    const bool m_bIsPreDownload;
    bool m_bTakesFromPreDownload = false;
    std::atomic_bool m_bAbort{false};

    // Folders of this run, read once when it starts.
    QString m_strInstallDir;
    QString m_strCacheDir;
    QString m_strPreDownloadDir;
    QString m_strInstalledVersion;
    LdFileIdentity m_lastFoundIdentity;
    // Reused for every file this worker reads.
    std::unique_ptr<char[]> m_hashBuffer;
    qint64 m_llUnreported = 0;
    QElapsedTimer m_reportClock;
};
