#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class LdChunkDownloadManager;

// Starts, pauses and stops the game download and turns download and check progress into what the
// panels show. For now: the check progress of both routes and the download experiment flags of
// the game index.
class LdGameDownManager : public QObject
{
    Q_OBJECT
public:
    // Check progress is logged at most this often.
    static constexpr quint32 kCheckLogIntervalMs = 5000;

    static LdGameDownManager* instance();

    // A private manager listening to chunk (null: the process-wide chunk engine). Tests build one
    // per scenario.
    explicit LdGameDownManager(LdChunkDownloadManager* chunk = nullptr, QObject* parent = nullptr);

    // Reads "experiment"."download" of the game index's root object; every flag starts off.
    void UpdateDownloadExperiment(const QJsonObject& root);

    // Copied into every download client when it is made.
    bool isDropNetworkError() const { return m_bDropNetworkError.load(); }
    bool isDisabledCompressed() const { return m_bDisabledCompressed.load(); }
    bool isDropWrongContentLength() const { return m_bDropWrongContentLength.load(); }
    bool isDropWrongContentEncoding() const { return m_bDropWrongContentEncoding.load(); }

    // Check progress of the whole-file check thread and its workers.
    void markCheckStart();
    void markCheckEnd();
    quint32 getCheckStartTick() const;
    qint64 getCheckElapsedTime() const;
    void setCheckProgress(qint64 count, float percent);
    void updateCheckProgress(float percent);
    void resetCheckProgress();
    void addCheckedSize(qint64 size, qint64 total);
    void addCheckedFile(qint64 size, bool skipCount);
    void setCheckNeedDownload(bool needDownload);
    bool isCheckNeedDownload() const;
    qint64 getCheckedFileCount() const;

    // Test seam: the tick count behind the check stamps and the log spacing.
    void setTickSource(std::function<quint32()> tick) { m_fnTick = std::move(tick); }

public slots:
    // Check progress of the chunk route.
    void SlotUpdateCheckedFilesProgress(qulonglong llCheckDoneSize, qulonglong llTotalSize);

signals:
    void updateDownloadUISpeed(float progressValue, QString speed, QString leftTime, QString sizeValue);
    void updateCheckFilesProgressSignal(float progressValue);

private:
    quint32 tick() const;
    // True when a progress line is due; then keeps now as the time of the last one.
    bool logDue(quint32& last, bool& logged);

    // Written on the main thread when an index arrives, read by the download threads.
    std::atomic_bool m_bDropNetworkError{false};
    std::atomic_bool m_bDisabledCompressed{false};
    std::atomic_bool m_bDropWrongContentLength{false};
    std::atomic_bool m_bDropWrongContentEncoding{false};

    mutable QMutex m_mutex;
    qint64 m_llProgressBytes = 0;
    quint32 m_nCheckStartTick = 0;
    quint32 m_nCheckEndTick = 0;
    bool m_bCheckNeedDownload = false;
    qint64 m_llCheckedFiles = 0;
    bool m_bCheckLogged = false;
    quint32 m_nLastCheckLog = 0;
    bool m_bChunkCheckLogged = false;
    quint32 m_nLastChunkCheckLog = 0;
    std::function<quint32()> m_fnTick;
};
