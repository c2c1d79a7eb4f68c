#pragma once

#include "Update/LdAnimateBgManager.h"
#include "Update/LdAnimateBgModel.h"
#include "Update/LdBoundedDownload.h"

#include <QString>
#include <QThread>

#include <atomic>

class QObject;

// Fetches the animated background archive of one record and unpacks it, one attempt after the
// other on the next endpoint, pausing 1, 2, 3, 4, 1... seconds between attempts. A cached archive
// with the right MD5 is used without a download. Network failures are retried until it works or
// is aborted; wrong archives (an MD5 that differs, an archive that does not unpack or passes its
// size cap) only twice per endpoint. An archive with the right MD5 that unpacks but fails its
// folder check is the publisher's: its folder and archive are removed, its MD5 is remembered (so
// it is not fetched again until the index names another) and the run ends. A record of more frames
// than LdAnimateBgManager allows is refused before any download. Ends with one downloadFinshed.
class LdAnimateBgUpdateThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kPauseUnitMs = 1000;
    static constexpr int kPauseSteps = 4;
    static constexpr int kWrongArchivesPerEndpoint = 2;
    static constexpr int kExtraArchiveEntries = LdAnimateBgManager::kExtraArchiveEntries;
    static constexpr qint64 kMaxEntryBytes = 64 * 1024 * 1024;
    // The archive's download stops here; its entries together may not hold more either.
    static constexpr qint64 kMaxArchiveBytes = qint64(512) * 1024 * 1024;

    explicit LdAnimateBgUpdateThread(const LdAnimateBgModel& model, QObject* parent = nullptr);
    // Aborts and waits for the worker.
    ~LdAnimateBgUpdateThread() override;

    // The manager whose folder and checks are used (the process-wide one unless set). Before start.
    void setAnimateBgManager(LdAnimateBgManager* manager)
    {
        if (manager)
            m_pManager = manager;
    }
    // The pause unit, 1000 ms in production. Before start.
    void setPauseUnitMs(int ms) { m_nPauseUnitMs = ms; }
    // The archive's download cap; tests lower it. Before start.
    void setMaxArchiveBytes(qint64 bytes) { m_llMaxArchiveBytes = bytes; }

    const LdAnimateBgModel& model() const { return m_model; }

    // The pause after an attempt, in units: 1, 2, 3, 4, then 1 again.
    static int nextPauseSteps(int previous) { return previous % kPauseSteps + 1; }

    // From any thread: no further attempt starts, a pause ends and a download in flight is
    // cancelled. The thread then ends with downloadFinshed(false, ...) unless it had succeeded.
    void abort();
    bool isAborted() const { return m_bAbort.load(); }

signals:
    void downloadFinshed(bool bSuccess, QString strFilePath, int nFrameRate, int nDurationInSecond);

protected:
    void run() override;

private:
    // 0 when the attempt went on (a download was made, or the cached archive was used); -1 when
    // nothing can be fetched (bad record, no address).
    int handleDownloadFile(QString& folder);
    bool handleUnCompressZipFile(const QString& archive, const QString& folder);
    void onDownloadFinished();
    // Removes the unpacked folder and the archive of the record; one that unpacked but failed its
    // check (checkFailed) is also remembered and reported, any other counts as a wrong archive.
    void discardArchive(bool checkFailed);
    int wrongArchiveLimit() const;

    const LdAnimateBgModel m_model;
    LdAnimateBgManager* m_pManager = nullptr;
    bool m_bSuccess = false;
    int m_nCdnIndex = 0;
    QString m_strZipFilePath;
    QString m_strUnCompressFold;
    int m_nFrameRate = 0;
    int m_nDurationInSecond = 0;
    int m_nAttemptCount = 0;
    std::atomic_bool m_bAbort{false};

    int m_nPauseUnitMs = kPauseUnitMs;
    qint64 m_llMaxArchiveBytes = kMaxArchiveBytes;
    int m_nWrongArchives = 0;
    // The archive is remembered as failed: no further attempt.
    bool m_bGiveUp = false;
    LdBoundedDownload m_download;
};
