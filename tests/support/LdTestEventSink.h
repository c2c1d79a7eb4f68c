#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>

// One message taken off an IPC channel.
struct LdTestMessage
{
    int type = 0;
    int subType = 0;
    QByteArray raw;
    // The body parsed as a JSON object; empty when it is not one (isObject false).
    QJsonObject object;
    bool isObject = false;

    int eventId() const { return object.value("event_id").toInt(-1); }
    QString eventName() const { return object.value("event_name").toString(); }
    bool hasCode() const { return object.contains("code"); }
    int code() const { return object.value("code").toInt(); }
    QString msg() const { return object.value("msg").toString(); }
    QString property(const QString& key) const { return object.value(key).toString(); }
};

// Captures the tracking events a test causes, from its construction on. It reads the channel the launcher
// sends on (by default the process-wide IPC manager's, which needs no helper program), so every event posted
// with LdTrackReportThread::pushReportTrackData or LdEventReport lands here. Only one sink may read
// a channel at a time. Waits pump the caller's event loop.
//
//     LdTestEventSink sink;
//     codeUnderTest();
//     QVERIFY(sink.waitForEvent(10006));
//     QCOMPARE(sink.last(10006).code(), 0);
//
// Events travel through a queued call on the IPC thread and a message file before they land here, so
// what a finished case posted may still be on its way when the next case begins. clear() is a barrier:
// it first takes in everything posted before it (sync()) and then forgets it. A test object that keeps
// one sink for all its cases clears it in init(), so no case reads what the case before caused.
//
// Every test process also gets a private XDG_RUNTIME_DIR at start, so the message queue of a test
// never meets that of another test or of a running launcher.
class LdIPCManager;

class LdTestEventSink
{
public:
    // sender: the IPC manager that sends on a private channel, so that sync() can wait for its queue;
    // the process-wide manager is used for the default channel.
    explicit LdTestEventSink(const QString& channel = QString(), LdIPCManager* sender = nullptr);
    ~LdTestEventSink();

    QString channel() const { return m_strChannel; }

    // Everything received so far, in order; events() keeps only tracking events (type 1017).
    QList<LdTestMessage> messages() const;
    QList<LdTestMessage> events() const;
    QList<LdTestMessage> eventsWithId(int eventId) const;
    int countOf(int eventId) const;
    // The newest event with that id; a default message (eventId() -1) when there is none.
    LdTestMessage last(int eventId) const;
    // Everything posted before the call, on the caller's thread or any other, has been received once
    // this returns true: the caller's pending queued calls are delivered, the sender's queue is
    // flushed, then a marker is sent through the channel and awaited. False after timeoutMs.
    bool sync(int timeoutMs = 20000);
    // sync(), then forgets everything received.
    void clear();

    bool waitForEvent(int eventId, int timeoutMs = 5000);
    bool waitForCount(int eventId, int count, int timeoutMs = 5000);
    bool waitForEvents(int count, int timeoutMs = 5000);

    // The helper program's event file in a "db_path" folder, read as one JSON object per line.
    // Lines that are not JSON objects are counted in *badLines.
    static QString eventFilePath(const QString& dbFolder);
    static QList<QJsonObject> readEventFile(const QString& path, int* badLines = nullptr);

    // The helper program built beside the launcher.
    static QString builtHelperPath();
    // Copies a program into folder under the helper's file name, so that killing stale helpers of
    // that path touches no other test's helper. Empty on failure.
    static QString copyHelperTo(const QString& folder, const QString& program = builtHelperPath());

private:
    void receiveLoop();
    void flushSender();
    template <typename Pred> bool waitFor(Pred pred, int timeoutMs);

    const QString m_strChannel;
    LdIPCManager* const m_pSender;
    mutable QMutex m_mutex;
    QWaitCondition m_arrived;
    QList<LdTestMessage> m_lstMessages;
    // The newest marker sent by sync() and the newest one received.
    quint32 m_nMarkerSent = 0;
    quint32 m_nMarkerSeen = 0;
    std::atomic_bool m_bStop{false};
    std::unique_ptr<QThread> m_pThread;
};
