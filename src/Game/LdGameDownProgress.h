#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

// The byte accounting of the whole-file route: the bytes of the current info tick, the speed over
// a window of ticks, and the progress shown in the panels (which also counts checked bytes while a
// check runs). Received bytes arrive from the download workers and checked bytes from the check
// workers; the info tick runs on the main thread. Owned by LdGameDownManager; every member is
// guarded, and times are handed in by the caller.
class LdGameDownProgress
{
public:
    struct Tick
    {
        qint64 bytes = 0;
        QString speedText;
    };
    struct View
    {
        float percent = 0.0f;
        qint64 progress = 0;
        QString restTime;
    };

    // windowMs: the span the speed is averaged over; at least 1.
    explicit LdGameDownProgress(quint32 windowMs) : m_nWindowMs(qMax<quint32>(windowMs, 1)) {}

    // size bytes received (nothing when not positive), moving the progress by progressDelta.
    void addReceived(qint64 size, qint64 progressDelta);
    // One info tick at now: the bytes since the last one, and the speed over the window, which
    // starts again once it is full or when nothing downloads.
    Tick tick(quint32 now, bool downloading);
    // No speed from now.
    void restartWindow(quint32 now);
    // Bytes per second over the last window.
    qint64 speed() const;
    // What the panels show for done of total bytes on disk: below 100 % until done reaches total.
    View view(qint64 done, qint64 total);

    // A check starts from zero and adds what it has checked; returns the progress.
    void resetProgress();
    qint64 addChecked(qint64 size);

private:
    const quint32 m_nWindowMs;
    mutable QMutex m_mutex;
    qint64 m_llTickBytes = 0;
    qint64 m_llWindowBytes = 0;
    qint64 m_llProgressBytes = 0;
    quint32 m_nWindowStart = 0;
    qint64 m_llSpeed = 0;
    QString m_strSpeed = QStringLiteral("0KB");
};
