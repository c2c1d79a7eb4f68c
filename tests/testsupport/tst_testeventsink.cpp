#include "IPC/LdIPCManager.h"
#include "IPC/LdIPCProtocol.h"
#include "LdTestEventSink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

QByteArray eventBody(int id)
{
    return QJsonDocument(QJsonObject{{"event_id", id}, {"event_name", "sink_test"}}).toJson();
}

// Keeps the IPC thread busy for a while, as a loaded machine does: sends queued behind it wait.
void stallSender(LdIPCManager& ipc, int ms)
{
    QMetaObject::invokeMethod(
        &ipc, [ms] { QThread::msleep(ulong(ms)); }, Qt::QueuedConnection);
}

} // namespace

class TestTestEventSink : public QObject
{
    Q_OBJECT
private slots:
    void syncTakesInWhatWasPosted()
    {
        LdIPCManager ipc{LdIPCManager::Options()};
        LdTestEventSink sink(ipc.sendChannel(), &ipc);
        stallSender(ipc, 100);
        QCOMPARE(ipc.sendMessage(LdIPC::kMsgTrackEvent, 0, eventBody(1)), 0);
        QCOMPARE(ipc.sendMessage(LdIPC::kMsgTrackEvent, 0, eventBody(2)), 0);
        QVERIFY(sink.sync());
        QCOMPARE(sink.events().size(), 2);
        QCOMPARE(sink.events().at(0).eventId(), 1);
        QCOMPARE(sink.events().at(1).eventId(), 2);
        // The markers themselves are never listed.
        QVERIFY(sink.sync());
        QCOMPARE(sink.messages().size(), 2);
    }

    // What an earlier case posted and the sender had not sent yet is gone after clear(), also when
    // it reaches the channel only later.
    void clearIsABarrier()
    {
        LdIPCManager ipc{LdIPCManager::Options()};
        LdTestEventSink sink(ipc.sendChannel(), &ipc);
        stallSender(ipc, 100);
        QCOMPARE(ipc.sendMessage(LdIPC::kMsgTrackEvent, 0, eventBody(10048)), 0);
        sink.clear();
        QVERIFY(sink.sync());
        QCOMPARE(sink.countOf(10048), 0);

        QCOMPARE(ipc.sendMessage(LdIPC::kMsgTrackEvent, 0, eventBody(10049)), 0);
        QVERIFY(sink.waitForEvent(10049));
        QCOMPARE(sink.events().size(), 1);
    }

    // Queued calls still waiting on the caller's thread may post events; they are delivered first.
    void clearDeliversQueuedCalls()
    {
        LdIPCManager ipc{LdIPCManager::Options()};
        LdTestEventSink sink(ipc.sendChannel(), &ipc);
        QObject receiver;
        QMetaObject::invokeMethod(
            &receiver, [&ipc] { ipc.sendMessage(LdIPC::kMsgTrackEvent, 0, eventBody(7)); },
            Qt::QueuedConnection);
        sink.clear();
        QVERIFY(sink.sync());
        QCOMPARE(sink.countOf(7), 0);
    }

    // The default sink reads the process-wide manager's channel and flushes that manager.
    void defaultChannelFollowsProcessManager()
    {
        LdTestEventSink sink;
        LdIPCManager* ipc = LdIPCManager::instance();
        QCOMPARE(sink.channel(), ipc->sendChannel());
        stallSender(*ipc, 100);
        QCOMPARE(ipc->sendMessage(LdIPC::kMsgTrackEvent, 0, eventBody(3)), 0);
        QVERIFY(sink.sync());
        QCOMPARE(sink.countOf(3), 1);
    }
};

QTEST_MAIN(TestTestEventSink)
#include "tst_testeventsink.moc"
