/*
 * Reads one message channel on a background thread and keeps what arrives for the test to query.
 * The receive loop sorts the arrivals: sync() markers only raise a counter, other messages join a
 * list, and one mutex and one wait condition serve both. Queries work on copies of the list, and
 * the event waits repeat them while pumping the event loop. A startup function gives the process
 * its own runtime folder when the application object is created, and a post routine removes it
 * when that object is destroyed.
 */
#include "LdTestEventSink.h"

#include "IPC/LdIPCManager.h"
#include "IPC/LdIPCProtocol.h"
#include "Platform/LdMessageQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <vector>

namespace {
constexpr int kPollWaitMs = 20;
// Type of the markers sync() sends through the channel; no launcher message uses it.
constexpr int kSyncMarkerType = 0x53594e43;
// Upper limit for one readEventFile() call; content beyond it is not read.
constexpr qint64 kMaxEventFileBytes = 64ll * 1024 * 1024;

QTemporaryDir* s_runtimeDir = nullptr;

void removeRuntimeDir()
{
    // A helper program that is just ending may still touch its channels: try a few times.
    if (s_runtimeDir && s_runtimeDir->isValid()) {
        // Removal is done by hand below, so the destructor must not try again. Twenty attempts
        // with 50 ms pauses add up to about one second of sleeping at most.
        s_runtimeDir->setAutoRemove(false);
        for (int attempt = 0; attempt < 20 && !QDir(s_runtimeDir->path()).removeRecursively(); ++attempt)
            QThread::msleep(50);
    }
    delete s_runtimeDir;
    s_runtimeDir = nullptr;
}

void privateRuntimeDir()
{
    s_runtimeDir = new QTemporaryDir();
    if (s_runtimeDir->isValid())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(s_runtimeDir->path()));
    qAddPostRoutine(removeRuntimeDir);
}
} // namespace

Q_COREAPP_STARTUP_FUNCTION(privateRuntimeDir)

LdTestEventSink::LdTestEventSink(const QString& channel, LdIPCManager* sender)
    : m_strChannel(channel.isEmpty() ? LdIPCManager::instance()->sendChannel() : channel),
      m_pSender(sender ? sender : (channel.isEmpty() ? LdIPCManager::instance() : nullptr))
{
    // Queued messages outlive their readers: what earlier code of this process left on the channel,
    // or still had on its way there, is not what the test that makes this sink caused.
    flushSender();
    // Comes after the flush and before the reader starts: removed any earlier, the channel could
    // still receive a late message from the flush.
    ldShmqRemoveChannel(m_strChannel);
    m_pThread.reset(QThread::create([this]() { receiveLoop(); }));
    m_pThread->start();
}

LdTestEventSink::~LdTestEventSink()
{
    // The thread tests the flag between receives. It uses the mutex, the list and the channel
    // name, so it must have ended before the members are destroyed.
    m_bStop.store(true);
    m_pThread->wait();
}

void LdTestEventSink::receiveLoop()
{
    std::vector<char> buffer(kLdShmqBufferSize);
    while (!m_bStop.load()) {
        // A receive that brings nothing, for whatever reason, just leads back to the stop flag.
        if (ldShmqReceive(m_strChannel, buffer.data(), kPollWaitMs) != LD_SHMQ_OK)
            continue;
        LdTestMessage message;
        if (!ldShmqParse(buffer.data(), &message.type, &message.subType, &message.raw))
            continue;
        // Markers never enter the list, so sync() leaves no trace in messages().
        if (message.type == kSyncMarkerType) {
            QMutexLocker locker(&m_mutex);
            m_nMarkerSeen = qMax(m_nMarkerSeen, quint32(message.subType));
            m_arrived.wakeAll();
            continue;
        }
        // Parsing is done before taking the lock, so queries are not held up by it. A body that is
        // not a JSON object is still kept, with isObject false.
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(message.raw, &error);
        message.isObject = error.error == QJsonParseError::NoError && doc.isObject();
        if (message.isObject)
            message.object = doc.object();
        QMutexLocker locker(&m_mutex);
        m_lstMessages.append(message);
        m_arrived.wakeAll();
    }
}

QList<LdTestMessage> LdTestEventSink::messages() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstMessages;
}

QList<LdTestMessage> LdTestEventSink::events() const
{
    QList<LdTestMessage> out;
    const QList<LdTestMessage> all = messages();
    for (const LdTestMessage& m : all) {
        if (m.type == LdIPC::kMsgTrackEvent)
            out.append(m);
    }
    return out;
}

QList<LdTestMessage> LdTestEventSink::eventsWithId(int eventId) const
{
    QList<LdTestMessage> out;
    const QList<LdTestMessage> all = events();
    for (const LdTestMessage& m : all) {
        // Events without a numeric "event_id" report -1, so asking for -1 finds exactly those and
        // any that carry -1 itself.
        if (m.eventId() == eventId)
            out.append(m);
    }
    return out;
}

int LdTestEventSink::countOf(int eventId) const
{
    return eventsWithId(eventId).size();
}

LdTestMessage LdTestEventSink::last(int eventId) const
{
    const QList<LdTestMessage> found = eventsWithId(eventId);
    return found.isEmpty() ? LdTestMessage() : found.last();
}

// The blocking call waits until the sender's thread has run it, so it is skipped when that thread
// is not running or is the caller, where it would never return. With a private channel and no
// sender given, m_pSender is null and only the caller's posted events are delivered.
void LdTestEventSink::flushSender()
{
    // Queued calls of the case that has just ended may still post events when they are delivered.
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        QCoreApplication::sendPostedEvents();
    // Sends are queued calls on the IPC thread, in order: once an empty call has run there, every
    // event posted before it is in the channel.
    if (m_pSender && m_pSender->isRunning() && QThread::currentThread() != m_pSender)
        QMetaObject::invokeMethod(
            m_pSender, [] {}, Qt::BlockingQueuedConnection);
}

bool LdTestEventSink::sync(int timeoutMs)
{
    flushSender();
    quint32 marker = 0;
    {
        QMutexLocker locker(&m_mutex);
        // Each call gets its own number, so a late marker cannot satisfy a newer call: if marker 1
        // timed out and arrives while marker 2 is awaited, m_nMarkerSeen becomes 1 and the wait
        // goes on.
        marker = ++m_nMarkerSent;
    }
    // The channel hands out messages in sending order, so the marker comes after everything above.
    if (ldShmqSend(m_strChannel, kSyncMarkerType, int(marker), nullptr, 0) != LD_SHMQ_OK) {
        qWarning("event sink: the sync marker could not be sent");
        return false;
    }
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&m_mutex);
    while (m_nMarkerSeen < marker) {
        if (deadline.hasExpired()) {
            qWarning("event sink: the sync marker did not arrive within %d ms", timeoutMs);
            return false;
        }
        // Releases the mutex while waiting, which lets the receive loop store the marker. Ordinary
        // messages wake it as well, hence the loop around it.
        m_arrived.wait(&m_mutex, deadline);
    }
    return true;
}

void LdTestEventSink::clear()
{
    sync();
    QMutexLocker locker(&m_mutex);
    m_lstMessages.clear();
}

// pred runs without m_mutex held, because the queries it calls lock that mutex themselves and it
// is not recursive. It is tested before the deadline, so even a timeout of 0 gets one check.
template <typename Pred> bool LdTestEventSink::waitFor(Pred pred, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (pred())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QMutexLocker locker(&m_mutex);
        // An arrival between the test of pred and this wait is not signalled again; the 10 ms
        // limit bounds that delay and keeps the event loop served.
        m_arrived.wait(&m_mutex, 10);
    }
}

bool LdTestEventSink::waitForEvent(int eventId, int timeoutMs)
{
    return waitForCount(eventId, 1, timeoutMs);
}

bool LdTestEventSink::waitForCount(int eventId, int count, int timeoutMs)
{
    // Counts from the last clear(), not from this call, so events already received can satisfy it
    // at once.
    return waitFor([&]() { return countOf(eventId) >= count; }, timeoutMs);
}

bool LdTestEventSink::waitForEvents(int count, int timeoutMs)
{
    return waitFor([&]() { return events().size() >= count; }, timeoutMs);
}

QString LdTestEventSink::eventFilePath(const QString& dbFolder)
{
    return QDir(dbFolder).filePath(QString::fromLatin1(LdIPC::kEventFileName));
}

QList<QJsonObject> LdTestEventSink::readEventFile(const QString& path, int* badLines)
{
    QList<QJsonObject> out;
    int bad = 0;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        // A final newline leaves an empty last piece, which is skipped. The content "{}\n[1]\n"
        // gives one object and one bad line, since an array is not an object.
        const QList<QByteArray> lines = file.read(kMaxEventFileBytes).split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty())
                continue;
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error == QJsonParseError::NoError && doc.isObject())
                out.append(doc.object());
            else
                ++bad;
        }
    }
    if (badLines)
        *badLines = bad;
    return out;
}

QString LdTestEventSink::builtHelperPath()
{
    const QString bin = QString::fromLocal8Bit(qgetenv("LD_TEST_BIN_DIR"));
    // An empty path makes copyHelperTo() give up before it touches the folder.
    if (bin.isEmpty())
        return QString();
    return QDir(bin).filePath(QString::fromLatin1(LdIPC::kHelperFileName));
}

QString LdTestEventSink::copyHelperTo(const QString& folder, const QString& program)
{
    if (program.isEmpty() || !QDir().mkpath(folder))
        return QString();
    const QString target = QDir(folder).filePath(QString::fromLatin1(LdIPC::kHelperFileName));
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(program, target))
        return QString();
    QFile::setPermissions(target, QFile::permissions(program) | QFile::ExeOwner);
    return target;
}
