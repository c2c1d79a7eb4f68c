#pragma once

#include <QMutex>
#include <QtGlobal>

// The bookkeeping of a game file check as LdGameDownManager reports it: when the check started
// and ended (ticks), how many files it has checked, whether it found something to download, and
// the spacing of the progress log lines of each route. Times are handed in by the caller. Owned
// by LdGameDownManager; the check thread and its workers call it, so every member is guarded.
class LdGameCheckProgress
{
public:
    // Check progress is logged at most this often.
    static constexpr quint32 kLogIntervalMs = 5000;
    enum class Route
    {
        WholeFile,
        Chunk
    };

    void markStart(quint32 now);
    void markEnd(quint32 now);
    quint32 startTick() const;
    // End minus start, modulo 2^32 (ticks wrap).
    qint64 elapsed() const;
    // A new check: nothing checked, nothing to download.
    void reset();
    void addFile();
    qint64 fileCount() const;
    void setNeedDownload(bool needDownload);
    bool needDownload() const;
    // True when a progress line of route is due at now; then now is the time of the last one.
    bool logDue(Route route, quint32 now);

private:
    mutable QMutex m_mutex;
    quint32 m_nStartTick = 0;
    quint32 m_nEndTick = 0;
    bool m_bNeedDownload = false;
    qint64 m_llFiles = 0;
    bool m_bLogged[2] = {false, false};
    quint32 m_nLastLog[2] = {0, 0};
};
