/*
 * Checks the message queue by sending and receiving on named channels, whose messages are files in
 * a folder per channel below XDG_RUNTIME_DIR. That variable is pointed at a temporary folder
 * before the first test, which keeps the run apart from real channels. A message waits for its
 * reader, so many tests send and receive in turn on one thread. Those about waiting put the reader
 * on a second thread, either with ldShmqReceive() and a time limit or with LdShmqReader, which can
 * wait without one. Nearly every test takes a new channel name, so leftovers of one do not reach
 * the next.
 */
#include "Platform/LdMessageQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {
// Fills the bytes with steps of 7, cut to one byte: seed 3 gives 3, 10, 17 and so on. As 7 and 256
// share no factor, the pattern repeats only after 256 bytes, so a shifted or missing byte shows in
// a comparison.
QByteArray payload(int size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = char(seed + i * 7);
    return data;
}

// One received message with its result code. The other fields keep their defaults unless rc is
// LD_SHMQ_OK.
struct Received
{
    // -100 stands until the queue has answered; receive() below sets -101 for a message that
    // arrived but could not be parsed.
    int rc = -100;
    int type = 0;
    int subType = 0;
    QByteArray data;
};

// With the default of 0 it looks once and does not wait, so an empty channel gives
// LD_SHMQ_NO_MESSAGE at once.
Received receive(const QString& channel, int waitMs = 0)
{
    // The queue is not told the size of the buffer, so it must have the full size the queue asks
    // for.
    std::vector<char> buffer(kLdShmqBufferSize);
    Received r;
    r.rc = ldShmqReceive(channel, buffer.data(), waitMs);
    if (r.rc == LD_SHMQ_OK && !ldShmqParse(buffer.data(), &r.type, &r.subType, &r.data))
        r.rc = -101;
    return r;
}

// Takes the data before the sub-type, the other way round than ldShmqSend(), so that most calls
// can leave the sub-type out.
int send(const QString& channel, int type, const QByteArray& data, int subType = 0)
{
    return ldShmqSend(channel, type, subType, data.constData(), data.size());
}
} // namespace

class TestMessageQueue : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_runtime;
    int m_channelIndex = 0;
    // Numbers the names (LdTestChannel{1}, LdTestChannel{2}, ...), so each call gives a channel
    // not used before in this run.
    QString freshChannel() { return QString("LdTestChannel{%1}").arg(++m_channelIndex); }
    // Holds for names the queue takes over unchanged as a folder name, as it does with those of
    // freshChannel().
    QString channelFolder(const QString& channel) const { return m_runtime.path() + "/ld-shmq/" + channel; }

private slots:
    void initTestCase()
    {
        QVERIFY(m_runtime.isValid());
        // Must come before the first use of the queue, which keeps its channels below this folder.
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    }

    void roundTripKeepsTypeSubTypeAndBytes_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("small") << 37;
        // Exactly the limit; one byte more is refused, as oversizeMessageIsRefused() shows.
        QTest::newRow("largest accepted") << kLdShmqMaxDataSize;
    }
    void roundTripKeepsTypeSubTypeAndBytes()
    {
        QFETCH(int, size);
        const QString channel = freshChannel();
        const QByteArray data = payload(size, 3);
        QCOMPARE(send(channel, 1017, data, 5), int(LD_SHMQ_OK));
        const Received r = receive(channel);
        QCOMPARE(r.rc, int(LD_SHMQ_OK));
        QCOMPARE(r.type, 1017);
        QCOMPARE(r.subType, 5);
        QCOMPARE(r.data, data);
        // Receiving takes the message off the channel, so a second look finds nothing.
        QCOMPARE(receive(channel).rc, int(LD_SHMQ_NO_MESSAGE));
    }

    void messagesWaitForALateReaderInOrder()
    {
        const QString channel = freshChannel();
        for (int i = 0; i < 20; ++i)
            QCOMPARE(send(channel, 1000 + i, QByteArray::number(i)), int(LD_SHMQ_OK));
        // Nothing has read yet, so all 20 are waiting. Type and body both carry the number, and
        // the loop below sees any message out of order.
        QCOMPARE(ldShmqPendingCount(channel), 20);
        for (int i = 0; i < 20; ++i) {
            const Received r = receive(channel);
            QCOMPARE(r.rc, int(LD_SHMQ_OK));
            QCOMPARE(r.type, 1000 + i);
            QCOMPARE(r.data, QByteArray::number(i));
        }
        QCOMPARE(ldShmqPendingCount(channel), 0);
    }

    void oversizeMessageIsRefused()
    {
        const QString channel = freshChannel();
        const QByteArray big = payload(kLdShmqMaxDataSize + 1, 1);
        QCOMPARE(send(channel, 1017, big), int(LD_SHMQ_TOO_LARGE));
        const QByteArray huge = payload(10 * 1024 * 1024, 2);
        QCOMPARE(send(channel, 1017, huge), int(LD_SHMQ_TOO_LARGE));
        // A refused message leaves nothing behind that a reader could pick up.
        QCOMPARE(receive(channel).rc, int(LD_SHMQ_NO_MESSAGE));
        // The channel still works afterwards.
        QCOMPARE(send(channel, 1018, "ok"), int(LD_SHMQ_OK));
        QCOMPARE(receive(channel).data, QByteArray("ok"));
    }

    void badArgumentsAreRefused()
    {
        std::vector<char> buffer(kLdShmqBufferSize);
        QCOMPARE(ldShmqSend(QString(), 1, 0, "x", 1), int(LD_SHMQ_BAD_ARGUMENT));
        QCOMPARE(ldShmqSend(freshChannel(), 1, 0, "x", -1), int(LD_SHMQ_BAD_ARGUMENT));
        // A null pointer together with a length above zero.
        QCOMPARE(ldShmqSend(freshChannel(), 1, 0, nullptr, 4), int(LD_SHMQ_BAD_ARGUMENT));
        // One byte over the limit for a name: 'a' takes one byte in UTF-8, so characters and bytes
        // are the same number here.
        QCOMPARE(ldShmqSend(QString(kLdShmqMaxChannelBytes + 1, 'a'), 1, 0, "x", 1),
                 int(LD_SHMQ_BAD_ARGUMENT));
        QCOMPARE(ldShmqReceive(QString(), buffer.data(), 0), int(LD_SHMQ_BAD_ARGUMENT));
        QCOMPARE(ldShmqReceive(freshChannel(), nullptr, 0), int(LD_SHMQ_BAD_ARGUMENT));
    }

    void pendingMessagesAreBounded()
    {
        const QString channel = freshChannel();
        for (int i = 0; i < kLdShmqMaxPending; ++i)
            QCOMPARE(send(channel, 1, QByteArray::number(i)), int(LD_SHMQ_OK));
        // A full channel refuses the new message and keeps the old ones: the next receive still
        // gives "0", the first one sent.
        QCOMPARE(send(channel, 1, "one too many"), int(LD_SHMQ_FULL));
        QCOMPARE(receive(channel).data, QByteArray("0"));
        QCOMPARE(send(channel, 1, "room again"), int(LD_SHMQ_OK));
        // Drops the messages still waiting. Reading the removed channel is no error; it is simply
        // empty.
        QCOMPARE(ldShmqRemoveChannel(channel), int(LD_SHMQ_OK));
        QCOMPARE(receive(channel).rc, int(LD_SHMQ_NO_MESSAGE));
    }

    void receiveWaitIsBounded()
    {
        const QString channel = freshChannel();
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(receive(channel, 100).rc, int(LD_SHMQ_NO_MESSAGE));
        const qint64 elapsed = timer.elapsed();
        // 10 ms below the wait asked for, to allow for rounding of the timers; the upper limit is
        // wide for loaded machines.
        QVERIFY2(elapsed >= 90, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
    }

    void waitingReceiverWakesOnSend()
    {
        const QString channel = freshChannel();
        std::atomic<int> rc{-100};
        // A plain variable is enough: it is read only after wait() has returned, when the reader
        // thread has finished.
        QByteArray got;
        std::unique_ptr<QThread> reader(QThread::create([&]() {
            const Received r = receive(channel, kLdShmqMaxWaitMs);
            got = r.data;
            rc.store(r.rc);
        }));
        reader->start();
        // Gives the reader time to begin its wait. If it is slower, the message waits in the
        // channel and the test still passes.
        QThread::msleep(50);
        QCOMPARE(send(channel, 7, "wake"), int(LD_SHMQ_OK));
        QVERIFY(reader->wait(5000));
        QCOMPARE(rc.load(), int(LD_SHMQ_OK));
        QCOMPARE(got, QByteArray("wake"));
    }

    // A reader that waits without limit gets every message, in order, whether it was sent before
    // the reader existed, before it began to wait or while it waited.
    void endlessReaderGetsEveryMessage()
    {
        const QString channel = freshChannel();
        QCOMPARE(send(channel, 1, "early"), int(LD_SHMQ_OK));
        LdShmqReader reader(channel);
        QStringList got;
        std::atomic<int> errors{0};
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            std::vector<char> buffer(kLdShmqBufferSize);
            // Four messages: the early one and the three sent after the thread's start. An error
            // ends the loop, as it could otherwise go on forever.
            while (got.size() < 4) {
                if (reader.receive(buffer.data(), -1) != LD_SHMQ_OK) {
                    ++errors;
                    return;
                }
                QByteArray data;
                ldShmqParse(buffer.data(), nullptr, nullptr, &data);
                got << QString::fromLatin1(data);
            }
        }));
        thread->start();
        for (const char* text : {"one", "two", "three"})
            QCOMPARE(send(channel, 1, text), int(LD_SHMQ_OK));
        QVERIFY(thread->wait(20000));
        QCOMPARE(errors.load(), 0);
        QCOMPARE(got, (QStringList{"early", "one", "two", "three"}));
        QCOMPARE(ldShmqPendingCount(channel), 0);
    }

    // interrupt() ends a wait without limit, and one that has not begun yet.
    void interruptEndsAnEndlessWait()
    {
        const QString channel = freshChannel();
        LdShmqReader reader(channel);
        std::atomic<int> rc{-100};
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            std::vector<char> buffer(kLdShmqBufferSize);
            rc.store(reader.receive(buffer.data(), -1));
        }));
        thread->start();
        // May come before or after the thread has entered receive(); both must end the wait with
        // LD_SHMQ_NO_MESSAGE.
        reader.interrupt();
        QVERIFY(thread->wait(20000));
        QCOMPARE(rc.load(), int(LD_SHMQ_NO_MESSAGE));

        // Used up by that wait: the next one gets the next message.
        QCOMPARE(send(channel, 3, "after"), int(LD_SHMQ_OK));
        std::vector<char> buffer(kLdShmqBufferSize);
        QCOMPARE(reader.receive(buffer.data(), -1), int(LD_SHMQ_OK));
    }

    // A descriptor given as an extra wake-up ends a wait without limit once it is readable, and a
    // message that lands before that is still received.
    void extraWakeEndsAnEndlessWait()
    {
        const QString channel = freshChannel();
        LdShmqReader reader(channel);
        int pipeFds[2] = {-1, -1};
        QCOMPARE(::pipe(pipeFds), 0);
        // The reader only watches the descriptor. The test still owns it and closes it at the end,
        // when no wait is using it.
        reader.setExtraWake(pipeFds[0]);
        QCOMPARE(send(channel, 5, "first"), int(LD_SHMQ_OK));
        std::vector<char> buffer(kLdShmqBufferSize);
        // The pipe is not readable yet, so the message is what ends this wait.
        QCOMPARE(reader.receive(buffer.data(), -1), int(LD_SHMQ_OK));

        std::atomic<int> rc{-100};
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            std::vector<char> own(kLdShmqBufferSize);
            rc.store(reader.receive(own.data(), -1));
        }));
        thread->start();
        // The other end closed, as a watched process ends: the wait is over.
        ::close(pipeFds[1]);
        // Closing the only write end puts the read end at end of file, which counts as readable,
        // so the reader returns without a message.
        QVERIFY(thread->wait(20000));
        QCOMPARE(rc.load(), int(LD_SHMQ_NO_MESSAGE));
        ::close(pipeFds[0]);
    }

    // The channel's folder removed under a waiting reader (as the helper does when its launcher is
    // gone) is made again, and later messages still arrive.
    void readerOutlivesItsFolder()
    {
        const QString channel = freshChannel();
        LdShmqReader reader(channel);
        // Removed after the reader was made and before it waits, so the reader cannot rely on the
        // folder it started with.
        QCOMPARE(ldShmqRemoveChannel(channel), int(LD_SHMQ_OK));
        std::atomic<int> rc{-100};
        std::unique_ptr<QThread> thread(QThread::create([&]() {
            std::vector<char> buffer(kLdShmqBufferSize);
            rc.store(reader.receive(buffer.data(), -1));
        }));
        thread->start();
        QCOMPARE(send(channel, 4, "again"), int(LD_SHMQ_OK));
        QVERIFY(thread->wait(20000));
        QCOMPARE(rc.load(), int(LD_SHMQ_OK));
    }

    // Each name is paired with one it could be confused with once unusual characters are replaced.
    // 2e is the hexadecimal code of the dot, so "." and "x2e" are tried both ways round.
    void channelNamesStayInsideTheQueueFolder_data()
    {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("lookalike");
        QTest::newRow("slash") << "a/b"
                               << "a_b";
        QTest::newRow("dot dot") << "../escape"
                                 << "escape";
        QTest::newRow("dot") << "."
                             << "x2e";
        QTest::newRow("unicode") << QString::fromUtf8("通道") << "x";
        QTest::newRow("hex lookalike") << "x2e"
                                       << ".";
    }
    void channelNamesStayInsideTheQueueFolder()
    {
        QFETCH(QString, channel);
        QFETCH(QString, lookalike);
        // The top level of the runtime folder must look the same afterwards: a name like
        // "../escape" may not create anything beside the queue's own folder.
        const QStringList before = QDir(m_runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QCOMPARE(send(channel, 9, "mine"), int(LD_SHMQ_OK));
        // The look-alike must be a separate channel, so the message is not found there.
        QCOMPARE(receive(lookalike).rc, int(LD_SHMQ_NO_MESSAGE));
        QCOMPARE(receive(channel).data, QByteArray("mine"));
        QCOMPARE(QDir(m_runtime.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    void corruptFilesAreSkipped()
    {
        const QString channel = freshChannel();
        // The first message makes the channel's folder, into which the broken files are then
        // placed by hand.
        QCOMPARE(send(channel, 1, "first"), int(LD_SHMQ_OK));
        QCOMPARE(receive(channel).data, QByteArray("first"));
        // Names that sort before any real message.
        const QString dir = channelFolder(channel);
        QFile garbage(dir + "/00000000000000000000-garbage.msg");
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        garbage.write("not a message at all");
        garbage.close();
        QFile lying(dir + "/00000000000000000001-lying.msg");
        QVERIFY(lying.open(QIODevice::WriteOnly));
        QByteArray header("LDQ1");
        // Type, sub-type and a length of 999999, while only the five bytes of "short" follow. With
        // the four letters before them they form a header of 16 bytes that looks right but
        // promises too much.
        const qint32 fields[3] = {1017, 0, 999999};
        header.append(reinterpret_cast<const char*>(fields), sizeof fields);
        lying.write(header + "short");
        lying.close();
        QCOMPARE(send(channel, 2, "second"), int(LD_SHMQ_OK));
        // A single call must pass over both broken files and return the real message behind them.
        const Received r = receive(channel);
        QCOMPARE(r.rc, int(LD_SHMQ_OK));
        QCOMPARE(r.type, 2);
        QCOMPARE(r.data, QByteArray("second"));
        QCOMPARE(ldShmqPendingCount(channel), 0);
    }

    void concurrentSendersLoseNothing()
    {
        const QString channel = freshChannel();
        constexpr int kThreads = 4;
        constexpr int kPerThread = 100;
        std::vector<std::unique_ptr<QThread>> senders;
        std::atomic<int> failures{0};
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value, since t changes while the threads run; the
            // counter and the channel are shared by reference.
            senders.emplace_back(QThread::create([&, t]() {
                for (int i = 0; i < kPerThread; ++i) {
                    const QByteArray body = QByteArray::number(t) + ":" + QByteArray::number(i);
                    if (send(channel, 1017, body) != LD_SHMQ_OK)
                        failures.fetch_add(1);
                }
            }));
            senders.back()->start();
        }
        // The number expected next from each sender, 0 for one not heard of yet. Order is checked
        // per sender only, as messages of different threads may mix freely.
        QHash<int, int> nextPerThread;
        QSet<QByteArray> seen;
        QElapsedTimer timer;
        timer.start();
        // Ends when all 400 bodies have been seen, or after 30 s, so that a lost message fails the
        // count below and does not hang the test.
        while (seen.size() < kThreads * kPerThread && timer.elapsed() < 30000) {
            const Received r = receive(channel, 100);
            if (r.rc != LD_SHMQ_OK)
                continue;
            QVERIFY(!seen.contains(r.data));
            seen.insert(r.data);
            const QList<QByteArray> parts = r.data.split(':');
            QCOMPARE(parts.size(), 2);
            const int t = parts[0].toInt();
            // For the body "2:17" the entry of thread 2 must be 17 and then becomes 18; a lost or
            // overtaken message breaks the row.
            QCOMPARE(parts[1].toInt(), nextPerThread.value(t));
            nextPerThread[t] = parts[1].toInt() + 1;
        }
        for (auto& s : senders)
            QVERIFY(s->wait(10000));
        QCOMPARE(failures.load(), 0);
        QCOMPARE(seen.size(), kThreads * kPerThread);
    }
};

// Each test program has its own main(), which this macro supplies, so the two test files are built
// as separate programs.
QTEST_GUILESS_MAIN(TestMessageQueue)
#include "tst_messagequeue.moc"
