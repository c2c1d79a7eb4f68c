#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

// When the CDN switch statistics of a download are reported: once when the download first retries
// on another CDN, then every interval while it runs (paused while it is stopped), and no more once
// its files are done. Also lays the statistics out as the event carries them. The report itself
// is sent by the owner's callback. Owned by LdGameDownManager; runs on the manager's thread (its
// timer is a child of the manager, so that it moves with it).
class LdCdnSwitchReport
{
public:
    // One record per CDN: a count per retry reason, by the reason's name.
    using RetryRecord = QMap<QString, QString>;

    // owner: the object whose thread the timer lives on (null: the calling thread).
    LdCdnSwitchReport(int intervalMs, std::function<void()> send, QObject* owner = nullptr);
    ~LdCdnSwitchReport();
    LdCdnSwitchReport(const LdCdnSwitchReport&) = delete;
    LdCdnSwitchReport& operator=(const LdCdnSwitchReport&) = delete;

    // The first retry: sends now and then every interval. Nothing when already reporting.
    void begin();
    void downloadStarted();
    void downloadStopped();
    void filesDone();
    bool isActive() const { return m_bActive; }
    bool isTimerActive() const { return m_pTimer->isActive(); }

    // The counts of every retry reason per record (missing ones "0"), and the log line that
    // lists them after eventId.
    static QList<QVariantMap> entries(const QList<RetryRecord>& records, const QString& eventId,
                                      QString& line);

private:
    const int m_nIntervalMs;
    const std::function<void()> m_fnSend;
    QTimer* const m_pTimer;
    bool m_bActive = false;
};
