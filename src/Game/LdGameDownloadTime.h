#pragma once

#include <QMutex>
#include <QtGlobal>

#include <functional>

class LdGameDownloadParams;

// The time the whole-file route has spent downloading, kept as "downloadTime" in the download
// parameters so that it adds up over pauses and restarts. Counts the time between calls; while
// downloading it writes every few calls, while stopped only when flushed. Owned by
// LdGameDownManager and called on the main thread; the value may be read from any thread.
class LdGameDownloadTime
{
public:
    // While downloading the time is written after this many calls.
    static constexpr int kWriteCalls = 30;

    // params: null means the process-wide download parameters.
    explicit LdGameDownloadTime(LdGameDownloadParams* params = nullptr) : m_pParams(params) {}

    // The clock, ms since the epoch; tests set their own.
    void setClock(std::function<qint64()> clock) { m_fnClock = std::move(clock); }
    // Takes the stored value when nothing has been counted yet.
    void loadStored();
    // Adds the time since the last call. reset only restarts the count from now.
    void update(bool downloading, bool flush, bool reset);
    qint64 value() const;

private:
    LdGameDownloadParams* params() const;
    qint64 now() const;

    LdGameDownloadParams* const m_pParams;
    std::function<qint64()> m_fnClock;
    mutable QMutex m_mutex;
    qint64 m_llTime = 0;
    // The last stamp (0 before first use) and the calls since the last write.
    qint64 m_llLastStamp = 0;
    int m_nCalls = 0;
};
