// Over a thousand lines on purpose: one file's chunk requests, their checks, the CDN rotation and the
// retry rounds share the process's queue and timers on the job's thread; they are one state machine
// and read best together.

#include "ChunkDown/LdChunkDownProcess.h"

#include "ChunkDown/LdChunkCdnTest.h"
#include "ChunkDown/LdChunkFolderSet.h"
#include "ChunkDown/LdChunkLog.h"
#include "ChunkDown/LdChunkProcessUtil.h"
#include "ChunkDown/LdChunkRequestRates.h"
#include "ChunkDown/LdSpeedLimiter.h"
#include "Network/LdPlainHttpAccessManager.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The handlers share the thread of the job, so one that takes longer than this delays the other
// files' requests too. Passing it is logged and changes nothing else.
constexpr qint64 kSlowHandlerMs = 20;

// Gives 0 while the reply has no status yet. HttpMetaDataChanged takes that as not known so far,
// whereas ReadChunkData and FinishChunk treat it like any other status that is not 206.
int httpStatus(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Takes the list by value, so sorting leaves the caller's order alone; 7, 1, 4 becomes "(1, 4,
// 7)".
QString indexList(QList<int> indexes)
{
    std::sort(indexes.begin(), indexes.end());
    QStringList parts;
    for (int i : indexes)
        parts << QString::number(i);
    return QStringLiteral("(") + parts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// A reply that already carries an error ends by itself; aborting it then would set a second error.
void abortQuietly(QNetworkReply* reply)
{
    if (reply->isRunning() && reply->error() == QNetworkReply::NoError)
        reply->abort();
}

// A base needs a host and one of the two web schemes; a file url or a bare folder path is refused.
bool usableBase(const QString& base)
{
    const QUrl url(base);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
} // namespace

// Keeps the addresses of cdnList, resourceBasePath and http2Allowed instead of copies. The caller
// must keep all three alive as long as the process, and a change to them takes effect with the
// next request. A bad model does not fail here: the reason is stored, and the first NextDownload
// reports it.
LdChunkDownProcess::LdChunkDownProcess(const LdChunkDownModel& model, const QList<LdCDNData>& cdnList,
                                       const QString& resourceBasePath, const QString& chunkDir,
                                       const QList<int>& indexes, const bool& http2Allowed, QObject* parent)
    : QObject(parent), m_model(model), m_pCdnList(&cdnList), m_pResourceBasePath(&resourceBasePath),
      m_chunkDir(QDir::cleanPath(chunkDir)), m_pHttp2Allowed(&http2Allowed)
{
    m_spPoolHandle->process = this;
    registerMetaTypes();

    QString reason;
    if (!LdChunkProcessUtil::checkModel(m_model, &reason)) {
        m_strRefusal = QStringLiteral("chunk download refused: %1, path: %2")
                           .arg(reason, LdInputValidator::printable(m_model.destPath));
    } else if (m_chunkDir.isEmpty()) {
        m_strRefusal = QStringLiteral("chunk download refused: no chunk folder, path: ") + m_model.destPath;
    }
    if (m_strRefusal.isEmpty()) {
        QSet<int> seen;
        for (int index : indexes) {
            // Each index has one record in m_chunkDownData, so a second request for the same index
            // would overwrite the first one's reply. With five chunks, the list 2, 2, 9 leaves
            // just 2 in the queue.
            if (index < 0 || index >= m_model.chunkInfos.size() || seen.contains(index)) {
                LD_CHUNK_LOGW("chunk index %d dropped, chunks: %d, path: %s", index,
                              m_model.chunkInfos.size(), qUtf8Printable(m_model.destPath));
                continue;
            }
            seen.insert(index);
            m_pendingIndexes.append(index);
        }
    } else {
        LD_CHUNK_LOGW("%s", qUtf8Printable(m_strRefusal));
        // Together with the stored refusal this keeps the process closed for good;
        // ResetRetryCounter clears the flag only when there is no refusal.
        m_bRetryLimitReached = true;
    }

    // Private objects to begin with, replaced by the job's shared ones through the setters. Since
    // those setters ignore null, the three pointers can be used without a check.
    m_spLimiter = std::make_shared<LdSpeedLimiter>();
    m_spRates = std::make_shared<LdChunkRequestRates>();
    m_spFolders = std::make_shared<LdChunkFolderSet>();
    m_clock.start();
    // The timers are made when first needed: a job makes a process for every file it lacks, and
    // only the few at the head of its list ever request anything at a time.
}

// Reads the interval from the limits when it is made, and setLimits updates it afterwards, so
// either order of calls gives the right interval.
QTimer* LdChunkDownProcess::CheckTimer()
{
    if (!m_pCheckTimer) {
        m_pCheckTimer = new QTimer(this);
        m_pCheckTimer->setInterval(m_limits.checkIntervalMs);
        connect(m_pCheckTimer, &QTimer::timeout, this, &LdChunkDownProcess::ActiveCheck);
    }
    return m_pCheckTimer;
}

QTimer* LdChunkDownProcess::ReadTimer()
{
    if (!m_pReadTimer) {
        m_pReadTimer = new QTimer(this);
        // Qt's default coarse timers may be about five percent off, which would show in the pace
        // of limited reads.
        m_pReadTimer->setTimerType(Qt::PreciseTimer);
        m_pReadTimer->setInterval(m_limits.readIntervalMs);
        connect(m_pReadTimer, &QTimer::timeout, this, &LdChunkDownProcess::SpeedLimitRead);
    }
    return m_pReadTimer;
}

QTimer* LdChunkDownProcess::BackoffTimer()
{
    if (!m_pBackoffTimer) {
        m_pBackoffTimer = new QTimer(this);
        m_pBackoffTimer->setSingleShot(true);
        // Firing starts no request. It tells the listeners that NextDownload will be answered
        // again, unless the queue has emptied or the process has given up during the wait.
        connect(m_pBackoffTimer, &QTimer::timeout, this, [this]() {
            if (!m_bRetryLimitReached && !m_pendingIndexes.isEmpty()) {
                emit SignalReadyToDownload();
                if (m_upListener)
                    m_upListener->readyToDownload(this);
            }
        });
    }
    return m_pBackoffTimer;
}

bool LdChunkDownProcess::IsActive(const QTimer* timer)
{
    return timer && timer->isActive();
}

void LdChunkDownProcess::Stop(QTimer* timer)
{
    if (timer)
        timer->stop();
}

LdChunkDownProcess::~LdChunkDownProcess()
{
    // Takes this process's share out of the job's common counts first; without it they would keep
    // counting requests that no longer exist.
    setFlightCounts(nullptr);
    {
        // Waits for a pool task that is just posting its answer. After this block a task finds no
        // process and drops its result, while the chunk it wrote stays on disk.
        std::lock_guard<std::mutex> lock(m_spPoolHandle->mutex);
        m_spPoolHandle->process = nullptr;
    }
    StopTimers();
    Stop(m_pBackoffTimer);
    // None of the replies' last signals may reach this half-destroyed object; those of a shared
    // manager are ended here, those of our own die with it.
    for (ChunkData* data : qAsConst(m_chunkDownData)) {
        if (!data || !data->reply)
            continue;
        EndMeasured(data, LdChunkCdnTest::RequestEnd::Aborted);
        QNetworkReply* reply = data->reply;
        disconnect(reply, nullptr, this, nullptr);
        if (reply->manager() != m_pOwnNam) {
            abortQuietly(reply);
            reply->deleteLater();
        }
    }
    delete m_pOwnNam;
    m_pOwnNam = nullptr;
    qDeleteAll(m_chunkDownData);
    m_chunkDownData.clear();
}

void LdChunkDownProcess::registerMetaTypes()
{
    // Qt finds the types of queued signal arguments by the name as written, so the enum is
    // registered under its short and its qualified name. The static initialiser runs this once,
    // also when several threads build a process at the same time.
    static const bool registered = [] {
        qRegisterMetaType<LdChunkDownProcess::ChunkDownError>("ChunkDownError");
        qRegisterMetaType<LdChunkDownProcess::ChunkDownError>("LdChunkDownProcess::ChunkDownError");
        return true;
    }();
    Q_UNUSED(registered)
}

void LdChunkDownProcess::setLimits(const Limits& limits)
{
    m_limits = limits;
    m_limits.checkIntervalMs = qMax(1, m_limits.checkIntervalMs);
    m_limits.readIntervalMs = qMax(1, m_limits.readIntervalMs);
    m_limits.noDataTicks = qMax(0, m_limits.noDataTicks);
    m_limits.retryBaseDelayMs = qMax(0, m_limits.retryBaseDelayMs);
    // Must follow the line above, because the base delay is the lower bound of the longest one: a
    // base of 500 with a maximum of 200 gives 500 for both.
    m_limits.retryMaxDelayMs = qMax(m_limits.retryBaseDelayMs, m_limits.retryMaxDelayMs);
    m_limits.retryRounds = qMax(1, m_limits.retryRounds);
    m_limits.lowSpeedBytesPerSecond = qMax<qint64>(0, m_limits.lowSpeedBytesPerSecond);
    m_limits.lowSpeedWindowMs = qMax(1, m_limits.lowSpeedWindowMs);
    if (m_pCheckTimer)
        m_pCheckTimer->setInterval(m_limits.checkIntervalMs);
    if (m_pReadTimer)
        m_pReadTimer->setInterval(m_limits.readIntervalMs);
}

// Returns how long to wait after failureStreak failures in a row, or -1 to give up. With 3 CDNs, 4
// rounds, a base of 1000 ms and a maximum of 5000 ms, streaks 1 and 2 give 0, streaks 3, 4 and 5
// give 1000, 2000 and 4000, streaks 6 to 11 give 5000, and 12 gives -1.
int LdChunkDownProcess::RetryDelayMs(int failureStreak, int cdnCount, const Limits& limits)
{
    const int cdns = qMax(1, cdnCount);
    const qint64 limit = qint64(qMax(1, limits.retryRounds)) * cdns;
    if (failureStreak >= limit)
        return -1;
    // No wait until each CDN had its turn, since the next one may well work.
    if (failureStreak < cdns)
        return 0;
    // The cap keeps the shift within 64 bits: an int base moved by 30 places still fits, and the
    // maximum delay cuts the value down afterwards.
    const int doublings = qMin(failureStreak - cdns, 30);
    const qint64 delay = qint64(limits.retryBaseDelayMs) << doublings;
    return int(qMin<qint64>(delay, limits.retryMaxDelayMs));
}

QUrl LdChunkDownProcess::BuildChunkUrl(const QString& base, const QString& resourceBasePath,
                                       const QString& destPath)
{
    // Encodes each part by itself, so the slashes stay separators while a space, "#", "?" or "%"
    // in a name cannot start a query or a fragment: "/v1" and "/a b#1.pak" become
    // "/v1/a%20b%231.pak". No slash is added between the two paths, and base goes in as it is.
    QStringList segments = (resourceBasePath + destPath).split(QLatin1Char('/'));
    for (QString& segment : segments)
        segment = QString::fromLatin1(QUrl::toPercentEncoding(segment));
    return QUrl(base + segments.join(QLatin1Char('/')));
}

// An empty result means that no chunk file path could be made from the MD5; callers test for it
// before they touch the disk.
QString LdChunkDownProcess::KeptReceivedPath(const QString& chunkDir, const QString& md5)
{
    const QString chunkFile = LdChunkProcessUtil::chunkFilePath(chunkDir, md5);
    return chunkFile.isEmpty() ? QString() : chunkFile + QStringLiteral(".received");
}

bool LdChunkDownProcess::IsBackingOff() const
{
    return IsActive(m_pBackoffTimer);
}

// Counts records that have a reply. A record without one belongs to a chunk that is queued again
// or is being stored on the pool.
int LdChunkDownProcess::RepliesInFlight() const
{
    int count = 0;
    for (const ChunkData* data : m_chunkDownData) {
        if (data && data->reply)
            ++count;
    }
    return count;
}

QList<int> LdChunkDownProcess::WaitingIndexes() const
{
    // An index may be in both sets, when a limited reply has finished before all its data was
    // read; the union lists it once.
    QList<int> indexes = (m_needReadIndexes + m_needFinishedIndexes).values();
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

void LdChunkDownProcess::setNetworkAccessManager(QNetworkAccessManager* shared)
{
    m_pSharedNam = shared;
    // A manager owns its replies and deletes them with itself. With requests still in flight the
    // old one therefore stays, and just the new requests go to the shared one.
    if (shared && m_pOwnNam && RepliesInFlight() == 0) {
        delete m_pOwnNam;
        m_pOwnNam = nullptr;
    }
}

QNetworkAccessManager* LdChunkDownProcess::NetworkAccessManager()
{
    if (m_pSharedNam)
        return m_pSharedNam;
    // The same kind as the job's shared managers: a plain-http answer's head stays bounded and
    // is read on this thread. Qt's own stack takes any number of header lines on a thread of
    // the manager's, which the next no-data cut, deleting the manager, could only leave behind.
    if (!m_pOwnNam)
        m_pOwnNam = new LdPlainHttpAccessManager(this);
    return m_pOwnNam;
}

void LdChunkDownProcess::DropNetworkManager()
{
    if (m_pSharedNam) {
        // The job's other processes keep theirs; this one goes on alone.
        m_pSharedNam = nullptr;
        return;
    }
    // Deletes the replies the manager still owns as well, so the records must have let go of
    // theirs before. Abort and ActiveCheck clear them first. The next request makes a fresh
    // manager.
    delete m_pOwnNam;
    m_pOwnNam = nullptr;
}

void LdChunkDownProcess::setSpeedLimiter(const std::shared_ptr<LdSpeedLimiter>& limiter)
{
    if (limiter)
        m_spLimiter = limiter;
}

void LdChunkDownProcess::setRequestRates(const std::shared_ptr<LdChunkRequestRates>& rates)
{
    if (rates)
        m_spRates = rates;
}

void LdChunkDownProcess::setFolderSet(const std::shared_ptr<LdChunkFolderSet>& folders)
{
    if (folders)
        m_spFolders = folders;
}

void LdChunkDownProcess::setWholeFileDestination(const QString& destPath)
{
    // Cleared before the checks, so a call that does not qualify also switches an earlier
    // destination off, and the chunk is then stored as a chunk file.
    m_strWholeFileDest.clear();
    if (destPath.isEmpty() || !m_strRefusal.isEmpty() || m_model.chunkInfos.size() != 1)
        return;
    const ChunkInfo& chunk = m_model.chunkInfos.first();
    // Only then are the chunk's checked bytes the file's.
    if (chunk.offset == 0 && chunk.size == m_model.size && chunk.md5.toLower() == m_model.md5.toLower())
        m_strWholeFileDest = destPath;
}

// A copy of all that storing needs, made on the process's thread. A pool task works with it alone
// and can finish after the process is gone.
LdChunkDownProcess::StoreTarget LdChunkDownProcess::Target() const
{
    return StoreTarget{m_chunkDir, m_strWholeFileDest, m_spFolders, m_spChunkDirMade};
}

qint64 LdChunkDownProcess::ReadBufferSize() const
{
    return m_spLimiter->rate() / kSpeedDivisor;
}

bool LdChunkDownProcess::Limited() const
{
    return m_spLimiter->rate() > 0;
}

// Brings the read timer in line with the limiter, whose rate may have been changed by another user
// of it. Does nothing when the two already agree.
void LdChunkDownProcess::FollowLimit()
{
    if (!Limited()) {
        if (IsActive(m_pReadTimer)) {
            // Stopped before the rest is read: finishing chunks calls listeners, and one that
            // comes back here through NextDownload must not start the same pass again.
            m_pReadTimer->stop();
            ReadSpeedLimitRestData();
        }
    } else if (!IsActive(m_pReadTimer)) {
        ReadTimer()->start();
    }
}

// The lower bound matters at small rates: the integer division in ReadBufferSize can give 0, and a
// QNetworkReply takes a buffer size of 0 as unlimited.
qint64 LdChunkDownProcess::EffectiveReadBuffer() const
{
    // Bounds what a reply holds for us: the rest waits in the socket, so the sender slows down.
    return qMax(ReadBufferSize(), kMinReadBuffer);
}

// Leaves the backoff timer out, so a wait that was running at an Abort still ends with its ready
// signal. The destructor stops that timer by itself.
void LdChunkDownProcess::StopTimers()
{
    Stop(m_pCheckTimer);
    Stop(m_pReadTimer);
    Stop(m_pKeepTimer);
}

// Moves this process's share from one set of common counts to another: what was added to the old
// set is taken out before the same amounts go into the new one. Null withdraws the share and
// counts for this process alone.
void LdChunkDownProcess::setFlightCounts(const std::shared_ptr<FlightCounts>& counts)
{
    if (m_spFlightCounts) {
        m_spFlightCounts->running -= m_nRunning;
        m_spFlightCounts->storing -= m_nStoring;
        m_spFlightCounts->storingBytes -= m_llStoringBytes;
        m_spFlightCounts->unreadBytes -= m_llUnread;
    }
    m_spFlightCounts = counts;
    if (m_spFlightCounts) {
        m_spFlightCounts->running += m_nRunning;
        m_spFlightCounts->storing += m_nStoring;
        m_spFlightCounts->storingBytes += m_llStoringBytes;
        m_spFlightCounts->unreadBytes += m_llUnread;
    }
}

void LdChunkDownProcess::SetUnread(ChunkData* data, qint64 bytes)
{
    // Works with the difference, so that the record, the process and the job's common count stay
    // in step: going from 1000 to 400 takes 600 from all three. A negative byte count is taken as
    // 0.
    const qint64 delta = qMax<qint64>(0, bytes) - data->unread;
    data->unread += delta;
    m_llUnread += delta;
    if (m_spFlightCounts)
        m_spFlightCounts->unreadBytes += delta;
}

// Looks at the chunk that NextDownload would take next, without taking it; 0 when the queue is
// empty.
qint64 LdChunkDownProcess::NextChunkSize() const
{
    if (m_pendingIndexes.isEmpty())
        return 0;
    return qint64(m_model.chunkInfos.at(m_pendingIndexes.first()).size);
}

// Changes to the number of running requests go through here. A change to just one of the two
// counters would leave a wrong share behind when setFlightCounts withdraws it.
void LdChunkDownProcess::ChangeRunning(int delta)
{
    m_nRunning += delta;
    if (m_spFlightCounts)
        m_spFlightCounts->running += delta;
}

void LdChunkDownProcess::ChangeStoring(int delta, qint64 bytes)
{
    m_nStoring += delta;
    m_llStoringBytes += bytes;
    if (m_spFlightCounts) {
        m_spFlightCounts->storing += delta;
        m_spFlightCounts->storingBytes += bytes;
    }
}

void LdChunkDownProcess::DecrementRunning()
{
    // A negative count would let NextDownload start more requests than its caller allows, so a
    // surplus call is logged and dropped.
    if (m_nRunning > 0) {
        ChangeRunning(-1);
        return;
    }
    LD_CHUNK_LOGW("running request count already 0, path: %s", qUtf8Printable(m_model.destPath));
}

QString LdChunkDownProcess::PickBase(const QString& baseUrl)
{
    // A base named by the caller is used or refused, without falling back to the CDN list.
    if (!baseUrl.isEmpty()) {
        if (usableBase(baseUrl))
            return baseUrl;
        LD_CHUNK_LOGW("base url refused: %s", qUtf8Printable(LdInputValidator::printable(baseUrl)));
        return QString();
    }
    const int count = m_pCdnList->size();
    // The retry count picks the CDN: with 3 CDNs and a count of 4 the second one is used, and if
    // its url is refused the count becomes 5 and the third is tried. One look at each entry at
    // most; an empty list skips the loop, and with it a division by zero.
    for (int tries = 0; tries < count; ++tries) {
        const QString& url = m_pCdnList->at(m_nRetryTimes % count).url;
        if (usableBase(url))
            return url;
        // A CDN that could only make us read something else than http(s) is passed over.
        LD_CHUNK_LOGW("cdn url refused: %s", qUtf8Printable(LdInputValidator::printable(url)));
        ++m_nRetryTimes;
    }
    LD_CHUNK_LOGW("no usable cdn for %s", qUtf8Printable(m_model.destPath));
    return QString();
}

// Starts at most one request and returns why it did or did not, so a caller repeats it until the
// answer is something other than NextStarted. mostInFlight limits this process's own requests and
// counts as at least 1.
int LdChunkDownProcess::NextDownload(qint64 speedLimit, const QString& baseUrl, int mostInFlight)
{
    const int parallel = qMax(1, mostInFlight);
    // Once finished, the process has nothing left to watch, and ChunkSucceeded has stopped the
    // timer; a late call must not start it again.
    if (!IsActive(m_pCheckTimer) && !m_bFinished)
        CheckTimer()->start();
    if (!m_strRefusal.isEmpty()) {
        // Said once, although each further call is answered with NextRetryLimitReached.
        if (!m_bRetryLimitReported) {
            m_bRetryLimitReported = true;
            emit SignalRetryLimitReached(kCodeRefused, m_strRefusal);
            if (m_upListener)
                m_upListener->retryLimitReached(this, kCodeRefused, m_strRefusal);
        }
        return NextRetryLimitReached;
    }
    if (m_pendingIndexes.isEmpty())
        return NextNothingPending;
    if (m_nRunning >= parallel)
        return NextParallelFull;
    if (m_bRetryLimitReached)
        return NextRetryLimitReached;
    if (IsActive(m_pBackoffTimer))
        return NextBackingOff;
    const QString base = PickBase(baseUrl);
    if (base.isEmpty())
        return NextNoUsableCdn;

    if (speedLimit != m_llSpeedLimit) {
        LD_CHUNK_LOGD("speed limit(%lld -> %lld) changed for %s index %d",
                      static_cast<long long>(m_llSpeedLimit), static_cast<long long>(speedLimit),
                      qUtf8Printable(m_model.destPath), m_pendingIndexes.first());
    }
    // The limiter may be shared by the whole job, so the new rate then holds for the other files
    // as well. 0 or less means no limit.
    m_llSpeedLimit = qMax<qint64>(0, speedLimit);
    m_spLimiter->setRate(m_llSpeedLimit);
    FollowLimit();
    // Reading the rest may have finished chunks and queued failed ones again.
    if (m_pendingIndexes.isEmpty())
        return NextNothingPending;
    if (m_nRunning >= parallel)
        return NextParallelFull;
    if (m_bRetryLimitReached)
        return NextRetryLimitReached;
    if (IsActive(m_pBackoffTimer))
        return NextBackingOff;

    // Chunks that failed or were aborted are appended to the queue, so the ones not tried yet come
    // first.
    const int index = m_pendingIndexes.takeFirst();
    DownloadChunk(index, base);
    ChangeRunning(1);
    // Only a request to a CDN the job named is part of the measurement.
    ChunkData* data = m_chunkDownData.value(index);
    if (data)
        data->measureId = !baseUrl.isEmpty() && m_spCdnTest ? m_spCdnTest->requestStarted(base) : -1;
    // Sent once in the life of the process, also when it is aborted and taken up again.
    if (!m_bStarted) {
        m_bStarted = true;
        emit SignalStart();
        if (m_upListener)
            m_upListener->started(this);
    }
    // The count belongs to the file, not to the chunk. After one change of CDN this goes out with
    // each later start, also for a chunk that is asked for the first time, until
    // ResetRetryCounter.
    if (m_nRetryTimes > 0) {
        emit SignalRetryDownload(m_nRetryTimes);
        if (m_upListener)
            m_upListener->retryDownload(this, m_nRetryTimes);
    }
    return NextStarted;
}

void LdChunkDownProcess::DownloadChunk(int index, const QString& baseUrl)
{
    const ChunkInfo& chunk = m_model.chunkInfos.at(index);
    // A failed or aborted request leaves its record in the map, and the next request for that
    // chunk reuses it. Each field that describes a request is therefore set anew in this method.
    ChunkData*& data = m_chunkDownData[index];
    if (!data)
        data = new ChunkData;
    data->data.clear();
    // Room for the whole chunk at once, so reading does not move the buffer each time it grows.
    data->data.reserve(int(chunk.size));
    // With a pool the whole chunk is hashed there, in one pass.
    data->md5.reset(m_fnPoolRunner ? nullptr : new LdMd5);
    // What an earlier request of this chunk received is not asked for again.
    const qint64 kept = LoadKept(index, data);

    const QUrl url = BuildChunkUrl(baseUrl, *m_pResourceBasePath, m_model.destPath);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, *m_pHttp2Allowed);
    // A redirect is an answer other than 206, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The end of an HTTP range is inclusive, hence the minus one. A chunk at offset 1000 with size
    // 500 and 200 kept bytes asks for bytes 1200-1499.
    request.setRawHeader("Range", QStringLiteral("bytes=%1-%2")
                                      .arg(chunk.offset + quint64(kept))
                                      .arg(chunk.offset + chunk.size - 1)
                                      .toLatin1());
    // Ranges count bytes of the representation as stored; a compressed answer would not match them.
    request.setRawHeader("Accept-Encoding", "identity");

    const QString urlText = url.toString();
    // All chunks of a file come from the same url, so the log gets a line when the CDN changes and
    // not for each chunk.
    if (urlText != m_strLastUrl) {
        LD_CHUNK_LOGI("download url changed: %s", qUtf8Printable(urlText));
        m_strLastUrl = urlText;
    }

    QNetworkReply* reply = NetworkAccessManager()->get(request);
    if (Limited())
        reply->setReadBufferSize(EffectiveReadBuffer());
    // The handlers capture the index and look the record up again, because it may have been
    // removed by the time a signal is handled.
    connect(reply, &QNetworkReply::finished, this, [this, index]() { HttpFinished(index); });
    connect(reply, &QIODevice::readyRead, this, [this, index]() { HttpReadyRead(index); });
    connect(reply, &QNetworkReply::metaDataChanged, this,
            [this, index, reply]() { HttpMetaDataChanged(index, reply); });
    // For the log alone. The failure itself is handled when the reply finishes, so that it is
    // counted once.
    connect(reply, &QNetworkReply::errorOccurred, this, [reply](QNetworkReply::NetworkError code) {
        LD_CHUNK_LOGW("network error occur: %d, errString: %s", int(code),
                      qUtf8Printable(reply->errorString()));
    });

    data->reply = reply;
    // Remembers which turn of the CDN rotation the request went out in; FailChunk compares it to
    // tell a fresh failure from a late one.
    data->cdnTurn = m_nRetryTimes;
    data->noDataTicks = 0;
    // Just what is still to come: the kept bytes are already in the buffer.
    SetUnread(data, qint64(chunk.size) - kept);
    // Start of the request's age, which decides when its bytes are kept on disk and how fast it
    // counts as having been. The low-speed span begins at the same moment.
    data->sentMs = m_clock.elapsed();
    data->slowSpanStartMs = data->sentMs;
    data->bytesThisTick = 0;
    data->heldBack = false;
    data->slowTicks.clear();
}

bool LdChunkDownProcess::EnsureChunkDir() const
{
    // The flag is shared with the copies that Target hands out, so a folder made here need not be
    // made again by a store on the pool, and the other way round.
    if (m_spChunkDirMade->load())
        return true;
    // Its parents once for all files, the folder itself once for the file.
    const int slash = m_chunkDir.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !m_spFolders->ensure(m_chunkDir.left(slash)))
        return false;
    if (::mkdir(QFile::encodeName(m_chunkDir).constData(), 0777) != 0 && errno != EEXIST)
        return false;
    m_spChunkDirMade->store(true);
    return true;
}

// Writes what the buffer holds beyond keptBytes to the chunk's ".received" file, from which a
// later request goes on. With 4096 bytes kept and 10000 received, bytes 4096 to 9999 are added.
// Failing is harmless to the download: the method returns, and the bytes stay in memory.
void LdChunkDownProcess::KeepReceived(int index, ChunkData* data)
{
    const qint64 have = data->data.size();
    if (have <= data->keptBytes)
        return;
    const QString path = KeptReceivedPath(m_chunkDir, m_model.chunkInfos.at(index).md5);
    if (path.isEmpty() || !EnsureChunkDir())
        return;
    // Opened without following a symbolic link at that name and without cutting the file, because
    // the bytes kept so far are to stay.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return;
    // Tells LoadKept that a look at the disk may be worth it; until then it returns at once.
    m_bMayHaveKept = true;
    qint64 from = data->keptBytes;
    struct stat info;
    // The file holds what was kept of this request so far; anything else is written anew.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != from) {
        from = 0;
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return;
        }
    }
    qint64 done = from;
    // pwrite may store less than asked or be interrupted by a signal, so it goes on from the last
    // byte that was written.
    while (done < have) {
        const ssize_t n = ::pwrite(fd, data->data.constData() + done, size_t(have - done), off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
    // A short write leaves a file of another size: the next keep writes it anew.
    data->keptBytes = done == have ? have : 0;
}

// Fills the buffer with the bytes an earlier request left on disk and returns their number, 0 when
// the chunk must be asked for from its start. The bytes are not checked here; the MD5 over the
// whole chunk does that at the end.
qint64 LdChunkDownProcess::LoadKept(int index, ChunkData* data)
{
    data->resumedFrom = 0;
    data->keptBytes = 0;
    if (!m_bMayHaveKept)
        return 0;
    const ChunkInfo& chunk = m_model.chunkInfos.at(index);
    const QString path = KeptReceivedPath(m_chunkDir, chunk.md5);
    if (path.isEmpty())
        return 0;
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting should a pipe lie at that name; the check for a
    // regular file then turns it away.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat info;
    qint64 size = -1;
    // The kept part must be shorter than the chunk. For offset 1000 and size 500, a full 500 bytes
    // would give the range 1500-1499, which asks for nothing.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        quint64(info.st_size) < chunk.size) {
        size = info.st_size;
        data->data.resize(int(size));
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, data->data.data() + done, size_t(size - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        // The file ended before the size it had a moment ago, so none of it is used.
        if (done != size) {
            data->data.clear();
            size = -1;
        }
    }
    ::close(fd);
    if (size <= 0) {
        // Nothing usable: it goes, and the chunk is asked for whole.
        ::unlink(name.constData());
        return 0;
    }
    // The running digest must see the kept bytes before the new ones, or the result would cover
    // just the second half of the chunk. With a pool there is no running digest, and the whole
    // buffer is hashed later.
    if (data->md5)
        data->md5->addData(data->data.constData(), std::size_t(size));
    data->resumedFrom = size;
    data->keptBytes = size;
    LD_CHUNK_LOGI("chunk resumed from %lld kept bytes, index: %d, path: %s", static_cast<long long>(size),
                  index, qUtf8Printable(m_model.destPath));
    return size;
}

void LdChunkDownProcess::RemoveKept(const StoreTarget& target, const QString& kept,
                                    const LdFileIdentity& storedFile)
{
    ::unlink(QFile::encodeName(kept).constData());
    // A file stored whole had its chunk folder made only for the kept bytes.
    if (storedFile.isValid())
        ::rmdir(QFile::encodeName(target.chunkDir).constData());
}

void LdChunkDownProcess::DropKept(int index, ChunkData* data)
{
    // No file was read or written for this request, so the disk is left alone.
    if (data->resumedFrom <= 0 && data->keptBytes <= 0)
        return;
    const QString path = KeptReceivedPath(m_chunkDir, m_model.chunkInfos.at(index).md5);
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
    data->resumedFrom = 0;
    data->keptBytes = 0;
}

// Finds the record for a handler, or logs the handler's name and gives null. Callers treat null as
// a signal that came too late and simply return.
LdChunkDownProcess::ChunkData* LdChunkDownProcess::record(int index, const char* handler) const
{
    const auto it = m_chunkDownData.constFind(index);
    if (it == m_chunkDownData.constEnd()) {
        LD_CHUNK_LOGW("%s index(%d) not in m_chunkDownData", handler, index);
        return nullptr;
    }
    if (!it.value()) {
        LD_CHUNK_LOGE("index %d chunkData is nullptr", index);
        return nullptr;
    }
    return it.value();
}

void LdChunkDownProcess::HttpMetaDataChanged(int index, QNetworkReply* reply)
{
    // Looks the record up by hand instead of through record(): a header signal of a reply that has
    // been replaced is nothing to log.
    const auto it = m_chunkDownData.constFind(index);
    if (it == m_chunkDownData.constEnd() || !it.value() || it.value()->reply != reply)
        return;
    const ChunkInfo& chunk = m_model.chunkInfos.at(index);
    const int status = httpStatus(reply);
    // Fails the request as soon as the header is known, before a body of the wrong kind is read. A
    // 200 is wrong too: it brings the whole file instead of the range.
    if (status != 0 && status != 206) {
        FailChunk(
            index, ChunkHttpCodeError, kCodeHttp + status,
            QStringLiteral("httpCode wrong: %1, chunkData->data.size(): %2, bytesAvailable: %3, url: %4")
                .arg(status)
                .arg(it.value()->data.size())
                .arg(reply->bytesAvailable())
                .arg(reply->url().toString()));
        return;
    }
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    // A request that resumed kept bytes asked for the rest only.
    const quint64 asked = chunk.size - quint64(it.value()->resumedFrom);
    if (status == 206 && length.isValid() && length.toULongLong() != asked) {
        FailChunk(index, ChunkSizeError, kCodeSize,
                  QStringLiteral("size not correct: Content-Length(%1) != chunkInfo.size(%2), url: %3")
                      .arg(length.toULongLong())
                      .arg(asked)
                      .arg(reply->url().toString()));
    }
}

void LdChunkDownProcess::HttpReadyRead(int index)
{
    QElapsedTimer timer;
    timer.start();
    ChunkData* data = record(index, "HttpReadyRead");
    if (!data || !data->reply)
        return;
    data->noDataTicks = 0;
    if (!Limited()) {
        // Lifts the bound a limited start had put on this reply; with no limit the data is taken
        // out at once.
        data->reply->setReadBufferSize(0);
        ReadChunkData(index);
    } else {
        data->reply->setReadBufferSize(EffectiveReadBuffer());
        // Under a limit the data is not read here. The index is noted, and SpeedLimitRead takes
        // the bytes as the allowance permits.
        m_needReadIndexes.insert(index);
        FollowLimit();
    }
    if (timer.elapsed() > kSlowHandlerMs)
        LD_CHUNK_LOGW("http ready read elapsed too long: %lld", static_cast<long long>(timer.elapsed()));
}

void LdChunkDownProcess::ReadChunkData(int index)
{
    QElapsedTimer timer;
    timer.start();
    ChunkData* data = record(index, "ReadChunkData");
    if (!data)
        return;
    // Reset here as well as on arrival, because limited data is read later than it came, and a
    // request that waits for the limiter is not silent.
    data->noDataTicks = 0;
    QNetworkReply* reply = data->reply;
    if (!reply) {
        m_needReadIndexes.remove(index);
        return;
    }
    const ChunkInfo& chunk = m_model.chunkInfos.at(index);
    const int status = httpStatus(reply);
    if (status != 206) {
        const QString message = QStringLiteral("httpCode wrong: %1, bytesAvailable: %2, err: %3, url: %4")
                                    .arg(status)
                                    .arg(reply->bytesAvailable())
                                    .arg(reply->errorString(), reply->url().toString());
        // Nothing of a wrong answer is kept; waiting for its end would buffer it without bound.
        FailChunk(index, ChunkHttpCodeError, kCodeHttp + status, message);
        return;
    }
    const qint64 available = reply->bytesAvailable();
    // Checked before reading, so the buffer cannot outgrow the chunk: with 900 bytes held, 200
    // waiting and a size of 1000, the sum of 1100 fails the request. Kept bytes are part of the
    // 900.
    if (quint64(data->data.size()) + quint64(qMax<qint64>(available, 0)) > chunk.size) {
        FailChunk(index, ChunkSizeError, kCodeSize,
                  QStringLiteral("size not correct: data.size(%1) != chunkInfo.size(%2), url: %3")
                      .arg(qint64(data->data.size()) + available)
                      .arg(chunk.size)
                      .arg(reply->url().toString()));
        return;
    }
    qint64 toRead = available;
    if (Limited()) {
        // The limiter may grant less than asked, even nothing. The index then stays in the set for
        // the next tick, and heldBack tells CutIfTooSlow that the pace was not the server's.
        toRead = m_spLimiter->take(available);
        if (toRead >= available)
            m_needReadIndexes.remove(index);
        else
            data->heldBack = true;
    }
    if (toRead > 0) {
        // Straight into the chunk's buffer (reserved at the chunk size), no copy in between.
        const int old = data->data.size();
        data->data.resize(old + int(toRead));
        // A read error gives -1, which counts as nothing read; the resize below cuts the buffer
        // back to the bytes that really came.
        const qint64 n = qMax<qint64>(0, reply->read(data->data.data() + old, toRead));
        data->data.resize(old + int(n));
        if (data->md5)
            data->md5->addData(data->data.constData() + old, std::size_t(n));
        data->bytesThisTick += n;
        if (data->measureId >= 0 && m_spCdnTest)
            m_spCdnTest->bytesRead(data->measureId, n);
        SetUnread(data, data->unread - n);
        // A request that takes its time keeps what it received as it goes; a young one is looked
        // at again once it is no longer young (answers may come in bursts with pauses between).
        if (data->data.size() - data->keptBytes >= kKeepEveryBytes) {
            // Answers that complete quickly are not written to disk twice. Once a request has
            // reached the age of kKeepAfterMs, each further kKeepEveryBytes are kept as they come.
            const qint64 age = m_clock.elapsed() - data->sentMs;
            if (age >= kKeepAfterMs)
                KeepReceived(index, data);
            else
                StartKeepTimer(kKeepAfterMs - age);
        }
        emit SignalDownloadBytes(int(n));
        if (m_upListener)
            m_upListener->downloadBytes(this, int(n));
    }
    if (timer.elapsed() > kSlowHandlerMs)
        LD_CHUNK_LOGW("read chunk elapsed too long: %lld", static_cast<long long>(timer.elapsed()));
}

// Under a limit the reply may end while part of its data is still unread, so finishing waits until
// SpeedLimitRead has taken the rest.
void LdChunkDownProcess::HttpFinished(int index)
{
    if (Limited()) {
        m_needFinishedIndexes.insert(index);
        FollowLimit();
    } else {
        FinishChunk(index);
    }
}

void LdChunkDownProcess::SpeedLimitRead()
{
    if (!IsActive(m_pReadTimer)) {
        LD_CHUNK_LOGI("No more processing after the timer stops");
        return;
    }
    if (!Limited()) {
        // The limit was lifted for the whole job: what waits is read now.
        FollowLimit();
        return;
    }
    // Goes through a copy of the set and asks again before each read, since a read can fail its
    // chunk and a listener can abort others, both of which change the set.
    if (m_spLimiter->available() > 0) {
        const QList<int> reads = m_needReadIndexes.values();
        for (int index : reads) {
            if (m_needReadIndexes.contains(index))
                ReadChunkData(index);
        }
    }
    // Also done without any allowance left. A finished reply with unread data is passed over;
    // closing it now would fail the chunk for its size.
    const QList<int> finishes = m_needFinishedIndexes.values();
    for (int index : finishes) {
        if (m_needFinishedIndexes.contains(index) && !m_needReadIndexes.contains(index))
            FinishChunk(index);
    }
}

// Runs when the limit has gone: reads all that was held back, then finishes the replies that had
// ended meanwhile. Reading comes first, because FinishChunk does not fetch what is left in a
// reply.
void LdChunkDownProcess::ReadSpeedLimitRestData()
{
    LD_CHUNK_LOGI("read rest data, m_needReadIndexes: %d, m_needFinishedIndexes: %d, destPath: %s",
                  m_needReadIndexes.size(), m_needFinishedIndexes.size(), qUtf8Printable(m_model.destPath));
    const QList<int> reads = m_needReadIndexes.values();
    for (int index : reads) {
        if (m_needReadIndexes.contains(index))
            ReadChunkData(index);
    }
    // Without a limit ReadChunkData does not take a read index out of the set, so it is done here
    // for all of them.
    m_needReadIndexes.clear();
    const QList<int> finishes = m_needFinishedIndexes.values();
    for (int index : finishes) {
        if (m_needFinishedIndexes.contains(index))
            FinishChunk(index);
    }
    m_needFinishedIndexes.clear();
}

// Writes the checked bytes either straight to the file's destination or as a chunk file, and fills
// code and message when both ways fail. It works on its arguments alone, since it also runs on a
// pool thread, where the process may be gone. storedFile is valid afterwards only when the file
// was written whole.
bool LdChunkDownProcess::StoreChunk(const StoreTarget& target, const ChunkInfo& chunk, const QByteArray& data,
                                    int& code, QString& message, LdFileIdentity& storedFile)
{
    storedFile = LdFileIdentity();
    if (!target.wholeFileDest.isEmpty()) {
        // The file's folder is made once for all its files.
        const int slash = target.wholeFileDest.lastIndexOf(QLatin1Char('/'));
        QString error;
        // Starts as failed, so a folder that cannot be made takes the same way on to the chunk
        // file as a failed write.
        LdChunkProcessUtil::WholeFileWrite written = LdChunkProcessUtil::WholeFileFailed;
        if (slash > 0 && target.folders->ensure(target.wholeFileDest.left(slash))) {
            written = LdChunkProcessUtil::writeWholeFile(target.wholeFileDest, data, &storedFile, &error);
        } else {
            error = QStringLiteral("no folder");
        }
        if (written == LdChunkProcessUtil::WholeFileWritten)
            return true;
        // A write that did not succeed must not leave an identity behind: callers take a valid one
        // as proof that the file is in place.
        storedFile = LdFileIdentity();
        // As a chunk file after all; its merge then says what is wrong with the destination.
        if (written == LdChunkProcessUtil::WholeFileFailed)
            LD_CHUNK_LOGW("store as file failed, stored as chunk: %s, path: %s", qUtf8Printable(error),
                          qUtf8Printable(target.wholeFileDest));
    }

    const QString path = LdChunkProcessUtil::chunkFilePath(target.chunkDir, chunk.md5);
    const auto makeChunkDir = [&target] {
        // Its parents once for all files, the folder itself once for the file.
        const int slash = target.chunkDir.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !target.folders->ensure(target.chunkDir.left(slash)))
            return false;
        if (::mkdir(QFile::encodeName(target.chunkDir).constData(), 0777) != 0 && errno != EEXIST)
            return false;
        target.chunkDirMade->store(true);
        return true;
    };
    // The flag saves a system call for each further chunk of the file, at the price that the
    // folder may have vanished since; the second attempt below covers that.
    if (!target.chunkDirMade->load() && !makeChunkDir()) {
        code = kCodeChunkDir;
        message = QStringLiteral("create m_chunkDir failed: ") + target.chunkDir;
        return false;
    }
    QString error;
    qint64 written = -1;
    LdChunkProcessUtil::ChunkWrite result = LdChunkProcessUtil::writeChunkFile(path, data, &error, &written);
    // The folder went away (or a file took its name) since it was made.
    if (result == LdChunkProcessUtil::ChunkOpenFailed) {
        // The shared set still lists the parent as made, so it is told to forget it; otherwise
        // later files would trust an entry that is no longer true.
        target.folders->forget(target.chunkDir.left(qMax(0, target.chunkDir.lastIndexOf(QLatin1Char('/')))));
        if (!QDir().mkpath(target.chunkDir)) {
            code = kCodeChunkDir;
            message = QStringLiteral("create m_chunkDir failed: ") + target.chunkDir;
            return false;
        }
        result = LdChunkProcessUtil::writeChunkFile(path, data, &error, &written);
    }
    switch (result) {
    case LdChunkProcessUtil::ChunkWritten:
        return true;
    case LdChunkProcessUtil::ChunkOpenFailed:
        code = kCodeChunkOpen;
        message = QStringLiteral("open chunk file failed, err: %1, path: %2").arg(error, path);
        return false;
    case LdChunkProcessUtil::ChunkWriteFailed:
        code = kCodeChunkWrite;
        message = QStringLiteral("write size incorrect: wSize(%1) != data.size(%2), err: %3, path: %4")
                      .arg(QString::number(written), QString::number(data.size()), error, path);
        return false;
    // Leaves the switch for the common ending below, which reports the failed rename.
    case LdChunkProcessUtil::ChunkRenameFailed:
        break;
    }
    code = kCodeChunkCommit;
    message = QStringLiteral("file helper commit failed, err: %1, path: %2").arg(error, path);
    return false;
}

// Closes one request. The checks run from the outside in: reply error, status, size, MD5, then
// storing. Each one presumes those before it, and the first that fails gives the error that
// FailChunk reports.
void LdChunkDownProcess::FinishChunk(int index)
{
    QElapsedTimer timer;
    timer.start();
    ChunkData* data = record(index, "FinishChunk");
    if (!data)
        return;
    QNetworkReply* reply = data->reply;
    if (!reply) {
        m_needFinishedIndexes.remove(index);
        return;
    }
    const ChunkInfo& chunk = m_model.chunkInfos.at(index);
    const QString url = reply->url().toString();
    const int status = httpStatus(reply);

    ChunkDownError err = ChunkNoError;
    int code = 0;
    QString message;
    LdFileIdentity storedFile;
    // Qt sets a reply error for statuses such as 404, so those count as request errors here. The
    // status branch is left with answers that Qt takes as fine, such as a 200 or a redirect that
    // was not followed.
    if (reply->error() != QNetworkReply::NoError) {
        err = ChunkRequestError;
        code = kCodeNetwork + int(reply->error());
        message = QStringLiteral("reply error: %1, url: %2").arg(reply->errorString(), url);
    } else if (status != 206) {
        err = ChunkHttpCodeError;
        code = kCodeHttp + status;
        message =
            QStringLiteral("httpCode wrong: %1, chunkData->data.size(): %2, bytesAvailable: %3, url: %4")
                .arg(status)
                .arg(data->data.size())
                .arg(reply->bytesAvailable())
                .arg(url);
        if (!data->data.isEmpty()) {
            LD_CHUNK_LOGD("http data(0-1024): %s", qUtf8Printable(LdInputValidator::printable(
                                                       QString::fromUtf8(data->data.left(1024)), 1024)));
        }
    } else {
        if (reply->bytesAvailable() > 0)
            LD_CHUNK_LOGW("http finished bytesAvailable(): %lld",
                          static_cast<long long>(reply->bytesAvailable()));
        // Bytes still unread in the reply are not fetched any more; they make the buffer too short
        // and so end here as a size error.
        if (quint64(data->data.size()) != chunk.size) {
            err = ChunkSizeError;
            code = kCodeSize;
            message = QStringLiteral("size not correct: data.size(%1) != chunkInfo.size(%2), url: %3")
                          .arg(data->data.size())
                          .arg(chunk.size)
                          .arg(url);
        } else {
            // A whole body arrived: how fast it came counts for the lowest-rate rule.
            m_spRates->add(qint64(chunk.size), m_clock.elapsed() - data->sentMs);
            // From here the chunk goes on in VerifyAndStoreOnPool and comes back through
            // ChunkStored. data->md5 is null in this case, so the code below must not be reached.
            if (m_fnPoolRunner) {
                VerifyAndStoreOnPool(index, data);
                return;
            }
            const QString finalMd5 = QString::fromLatin1(data->md5->resultHex());
            // The listed MD5 may be in upper case, so it is lowered before it is compared with the
            // digest.
            if (finalMd5 != chunk.md5.toLower()) {
                err = ChunkMd5Error;
                code = kCodeMd5;
                message = QStringLiteral("chunk md5 is not same, finalMd5(%1) != chunkInfo.md5(%2)")
                              .arg(finalMd5, chunk.md5);
            } else if (!StoreChunk(Target(), chunk, data->data, code, message, storedFile)) {
                err = ChunkFileError;
            } else if (data->resumedFrom > 0 || data->keptBytes > 0) {
                RemoveKept(Target(), KeptReceivedPath(m_chunkDir, chunk.md5), storedFile);
            }
        }
    }

    if (err == ChunkNoError) {
        if (storedFile.isValid())
            m_storedFile = storedFile;
        ChunkSucceeded(index);
    } else {
        FailChunk(index, err, code, message);
    }
    if (timer.elapsed() > kSlowHandlerMs) {
        LD_CHUNK_LOGW("http finish elapsed too long: %lld, index: %d",
                      static_cast<long long>(timer.elapsed()), index);
    }
}

// Ends a chunk for good. Its record leaves the map, which afterwards holds just chunks that are in
// flight, being stored or queued again after a failure.
void LdChunkDownProcess::ChunkSucceeded(int index)
{
    ChunkData* data = m_chunkDownData.take(index);
    if (data) {
        EndMeasured(data, LdChunkCdnTest::RequestEnd::Received);
        SetUnread(data, 0);
    }
    if (data && data->reply) {
        // Disconnected before the delayed deletion, since the reply lives until the event loop
        // runs and could still send a signal for this index.
        disconnect(data->reply, nullptr, this, nullptr);
        data->reply->deleteLater();
    }
    delete data;
    m_needReadIndexes.remove(index);
    m_needFinishedIndexes.remove(index);
    // Worked out before any signal goes out: a listener may call NextDownload from one, and that
    // call relies on the flag to leave the check timer off.
    m_bFinished = m_pendingIndexes.isEmpty() && m_chunkDownData.isEmpty();
    if (m_bFinished)
        StopTimers();
    DecrementRunning();
    // A success ends the run of failures but leaves m_nRetryTimes as it is, so the next request
    // stays with the CDN that has just worked.
    m_nFailStreak = 0;
    const qulonglong chunkSize = m_model.chunkInfos.at(index).size;
    emit SignalPerChunkDownloadSucceed(chunkSize);
    if (m_upListener)
        m_upListener->chunkSucceeded(this, chunkSize);
    // Comes after the chunk's own success signal, so a listener that adds up bytes has the full
    // sum when it hears of the end.
    if (m_bFinished) {
        emit SignalChunkDownProcessFinished();
        if (m_upListener)
            m_upListener->finished(this);
    }
}

void LdChunkDownProcess::VerifyAndStoreOnPool(int index, ChunkData* data)
{
    // The request is over and no longer counts as in flight; the chunk is storing (its record
    // kept) until the answer is back, so neither the process nor the job takes it for done.
    // Its bytes are all in: the request's time ends here, its check may still fail it.
    if (data->measureId >= 0 && m_spCdnTest)
        m_spCdnTest->requestEnded(data->measureId, LdChunkCdnTest::RequestEnd::Received);
    QNetworkReply* reply = data->reply;
    // Without a reply the record is passed over by the no-data and low-speed checks and by Abort,
    // so storing is neither timed out nor cancelled.
    data->reply = nullptr;
    SetUnread(data, 0);
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    m_needReadIndexes.remove(index);
    m_needFinishedIndexes.remove(index);
    // Shares the buffer instead of copying it, and the next line gives up the record's hold, so
    // the memory is freed when the pool task is done with it.
    const QByteArray bytes = data->data;
    data->data = QByteArray();
    data->storing = true;
    data->storingBytes = bytes.size();
    // Moves the chunk from the running count to the storing one, which lets NextDownload start
    // another request while this chunk is hashed and written.
    DecrementRunning();
    ChangeStoring(1, data->storingBytes);
    // The chunk and the target are copied for the task, which may not touch any member of the
    // process from its thread.
    const ChunkInfo chunk = m_model.chunkInfos.at(index);
    const StoreTarget target = Target();
    // Once stored, the bytes kept of the chunk go.
    const QString kept =
        data->resumedFrom > 0 || data->keptBytes > 0 ? KeptReceivedPath(m_chunkDir, chunk.md5) : QString();
    // The answer goes to the process only while it lives (a posted call dies with its receiver);
    // the handle is cleared under its lock when the process is deleted.
    const std::shared_ptr<PoolHandle> handle = m_spPoolHandle;
    m_fnPoolRunner([handle, index, bytes, chunk, target, kept] {
        ChunkDownError err = ChunkNoError;
        int code = 0;
        QString message;
        LdFileIdentity storedFile;
        LdMd5 md5;
        md5.addData(bytes);
        const QString finalMd5 = QString::fromLatin1(md5.resultHex());
        if (finalMd5 != chunk.md5.toLower()) {
            err = ChunkMd5Error;
            code = kCodeMd5;
            message = QStringLiteral("chunk md5 is not same, finalMd5(%1) != chunkInfo.md5(%2)")
                          .arg(finalMd5, chunk.md5);
        } else if (!StoreChunk(target, chunk, bytes, code, message, storedFile)) {
            err = ChunkFileError;
        } else if (!kept.isEmpty()) {
            RemoveKept(target, kept, storedFile);
        }
        // Held until the call is posted, so the destructor cannot finish between the test of the
        // pointer and its use.
        std::lock_guard<std::mutex> lock(handle->mutex);
        if (LdChunkDownProcess* process = handle->process) {
            QMetaObject::invokeMethod(
                process,
                [process, index, err, code, message, storedFile] {
                    process->ChunkStored(index, err, code, message, storedFile);
                },
                Qt::QueuedConnection);
        }
    });
    // The chunk is not done yet, but its place among the running requests is free, and the owner
    // can fill it.
    emit SignalChunkReceived();
    if (m_upListener)
        m_upListener->chunkReceived(this);
}

void LdChunkDownProcess::ChunkStored(int index, ChunkDownError err, int code, const QString& message,
                                     const LdFileIdentity& storedFile)
{
    ChunkData* data = record(index, "ChunkStored");
    // Accepts an answer just for a record that is still storing and has no reply, so it cannot be
    // mistaken for the end of another request.
    if (!data || data->reply || !data->storing)
        return;
    data->storing = false;
    ChangeStoring(-1, -data->storingBytes);
    data->storingBytes = 0;
    // Ended as a request that was in flight until now: success and failure count it out.
    ChangeRunning(1);
    if (err == ChunkNoError && storedFile.isValid())
        m_storedFile = storedFile;
    if (err == ChunkNoError)
        ChunkSucceeded(index);
    else
        FailChunk(index, err, code, message);
}

// The common way out for a request that went wrong: puts the chunk back into the queue, moves on
// to the next CDN, counts the failure and tells the listeners. The process gives up once
// NoteFailure says so.
void LdChunkDownProcess::FailChunk(int index, ChunkDownError err, int code, const QString& message,
                                   bool abort)
{
    LD_CHUNK_LOGW("%s", qUtf8Printable(message));
    // A request sent before an earlier failure moved this file on to the next CDN still ends on the
    // CDN left behind: its failure neither moves on once more (two requests failing on one CDN
    // would otherwise lead straight back to it) nor counts towards the retry limit.
    ChunkData* data = m_chunkDownData.value(index);
    // Two requests go out at count 4. The first failure raises the count to 5; the second still
    // carries 4, so it is queued again without another step. A missing record counts as current.
    const bool currentTurn = !data || data->cdnTurn == m_nRetryTimes;
    // An answer that did not fit (its status, length or MD5) may be the kept bytes' fault: the
    // chunk is asked for whole next time. A lost connection says nothing against them.
    if (data && err != ChunkRequestError && err != ChunkNoDataError)
        DropKept(index, data);
    // A disk that refuses the chunk file says nothing about the CDN.
    if (data)
        EndMeasured(data, err == ChunkFileError ? LdChunkCdnTest::RequestEnd::Aborted
                                                : LdChunkCdnTest::RequestEnd::Failed);
    // From the reply's own signals a reply that is deleted while it runs ends its request, without
    // the second error an abort would set on a reply whose end is already queued.
    HandleRetryChunk(index, currentTurn, abort);
    m_needReadIndexes.remove(index);
    m_needFinishedIndexes.remove(index);
    DecrementRunning();
    // Counted before the signals, so a listener that calls NextDownload at once already meets the
    // backoff or the retry limit.
    const bool limitReached = currentTurn && NoteFailure();
    m_bLastFailureCounted = currentTurn;
    emit SignalRetryFile(m_model.destPath, m_nRetryTimes, err);
    if (m_upListener)
        m_upListener->retryFile(this, m_model.destPath, m_nRetryTimes, err);
    emit SignalPerChunkDownloadFailed(err, code, message);
    if (m_upListener)
        m_upListener->chunkFailed(this, err, code, message);
    // Last, so the listeners know the failure of the chunk itself before they hear that the whole
    // file is given up.
    if (limitReached)
        ReportRetryLimit(err, message);
}

// Resets the record for another request and appends the chunk to the queue. countRetry moves on to
// the next CDN; abort ends a running reply explicitly before it is deleted.
void LdChunkDownProcess::HandleRetryChunk(int index, bool countRetry, bool abort)
{
    ChunkData* data = record(index, "HandleRetryChunk");
    if (!data)
        return;
    if (countRetry)
        ++m_nRetryTimes;
    SetUnread(data, 0);
    if (data->reply) {
        QNetworkReply* reply = data->reply;
        // Cleared before the abort, so that nothing run by it can find the reply through the
        // record.
        data->reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        if (abort)
            abortQuietly(reply);
        reply->deleteLater();
    }
    // An empty array in place of clear(), so the chunk-sized buffer is not held by a chunk that
    // waits.
    data->data = QByteArray();
    data->md5.reset();
    data->noDataTicks = 0;
    // Only the numbers are reset. A ".received" file that DropKept did not remove stays on disk,
    // and the next LoadKept picks it up.
    data->resumedFrom = 0;
    data->keptBytes = 0;
    m_pendingIndexes.append(index);
}

// Adds one failure to the streak and sets the consequence: go on at once, wait, or give up. True
// is returned just for the failure that makes the process give up, so that late ones do not report
// it again.
bool LdChunkDownProcess::NoteFailure()
{
    ++m_nFailStreak;
    const int delay = RetryDelayMs(m_nFailStreak, m_pCdnList->size(), m_limits);
    if (delay < 0) {
        // A wait that is still running would announce a process that will not start anything any
        // more.
        Stop(m_pBackoffTimer);
        const bool first = !m_bRetryLimitReached;
        m_bRetryLimitReached = true;
        return first;
    }
    if (delay > 0)
        BackoffTimer()->start(delay);
    return false;
}

void LdChunkDownProcess::ReportRetryLimit(ChunkDownError err, const QString& message)
{
    // A second guard beside the result of NoteFailure: the refusal in NextDownload uses the same
    // flag.
    if (m_bRetryLimitReported)
        return;
    m_bRetryLimitReported = true;
    const QString text =
        QStringLiteral("chunk download gave up after %1 failures in a row over %2 cdns, path: %3, "
                       "last error: %4")
            .arg(m_nFailStreak)
            .arg(m_pCdnList->size())
            .arg(m_model.destPath, message);
    LD_CHUNK_LOGE("%s", qUtf8Printable(text));
    emit SignalRetryLimitReached(kCodeRetryLimit + int(err), text);
    if (m_upListener)
        m_upListener->retryLimitReached(this, kCodeRetryLimit + int(err), text);
}

// Ends a request whose rate over the last window stayed below the floor, and returns true when it
// did. Called once per check tick, which is why the bytes since the last tick are taken and set
// back to 0 first.
bool LdChunkDownProcess::CutIfTooSlow(int index, ChunkData* data, qint64 now)
{
    const qint64 bytes = data->bytesThisTick;
    data->bytesThisTick = 0;
    // Reads that waited for the speed limit: the pace was ours, not the server's.
    if (data->heldBack || m_needReadIndexes.contains(index)) {
        data->heldBack = false;
        data->slowTicks.clear();
        data->slowSpanStartMs = now;
        return false;
    }
    // The floor comes from the configured lowest rate and the rates that whole chunks reached. 0
    // or less switches the rule off, and the span starts afresh in case it comes back.
    const qint64 floor = m_spRates->floorFor(m_limits.lowSpeedBytesPerSecond);
    if (floor <= 0) {
        data->slowTicks.clear();
        data->slowSpanStartMs = now;
        return false;
    }
    data->slowTicks.append(qMakePair(now, bytes));
    // The shortest span of whole ticks that still covers the window.
    const qint64 window = m_limits.lowSpeedWindowMs;
    // With a window of 10000 ms and ticks every 5000 ms from 0, the third tick at 15000 drops the
    // one at 5000 and moves the start there. The span is then 10000 ms and covers the ticks at
    // 10000 and 15000. A request is not judged before its span reaches the window.
    while (data->slowTicks.size() > 1 && now - data->slowTicks.first().first >= window) {
        data->slowSpanStartMs = data->slowTicks.first().first;
        data->slowTicks.removeFirst();
    }
    const qint64 span = now - data->slowSpanStartMs;
    if (span < window)
        return false;
    qint64 received = 0;
    for (const auto& tick : qAsConst(data->slowTicks))
        received += tick.second;
    // Cross-multiplied to stay in whole numbers: a floor of 1000 bytes/s over 10000 ms asks for
    // 10000 bytes, so 9999 is too slow.
    if (received * 1000 >= floor * span)
        return false;
    const QString message = QStringLiteral("too slow: %1 bytes in %2 ms, lowest rate %3 bytes/s, url: %4")
                                .arg(received)
                                .arg(span)
                                .arg(floor)
                                .arg(data->reply->url().toString());
    // Aborts explicitly, because this comes from the check timer and not from a signal of the
    // reply.
    FailChunk(index, ChunkNoDataError, kCodeTooSlow, message, true);
    return true;
}

void LdChunkDownProcess::StartKeepTimer(qint64 afterMs)
{
    if (!m_pKeepTimer) {
        m_pKeepTimer = new QTimer(this);
        m_pKeepTimer->setSingleShot(true);
        connect(m_pKeepTimer, &QTimer::timeout, this, [this] { KeepAllReceived(); });
    }
    // The earliest wanted time wins; whatever is still young when it fires sets it again.
    const int ms = int(qBound<qint64>(1, afterMs, kKeepAfterMs));
    if (!m_pKeepTimer->isActive() || m_pKeepTimer->remainingTime() > ms)
        m_pKeepTimer->start(ms);
}

void LdChunkDownProcess::KeepAllReceived()
{
    const qint64 now = m_clock.elapsed();
    qint64 nextMs = -1;
    for (auto it = m_chunkDownData.begin(); it != m_chunkDownData.end(); ++it) {
        ChunkData* data = it.value();
        if (!data || !data->reply)
            continue;
        // A request past the age has whatever is new written, however little; KeepReceived itself
        // skips one without new bytes.
        const qint64 age = now - data->sentMs;
        if (age >= kKeepAfterMs) {
            KeepReceived(it.key(), data);
        } else if (data->data.size() - data->keptBytes >= kKeepEveryBytes) {
            // A burst that came to a young request while the timer was set for an older one: with
            // nothing more arriving, only this look keeps it before the next check.
            const qint64 wait = kKeepAfterMs - age;
            nextMs = nextMs < 0 ? wait : qMin(nextMs, wait);
        }
    }
    if (nextMs >= 0)
        StartKeepTimer(nextMs);
}

void LdChunkDownProcess::ActiveCheck()
{
    // A trickle between two reads is kept too.
    KeepAllReceived();
    QList<int> noted;
    bool stalled = false;
    for (auto it = m_chunkDownData.begin(); it != m_chunkDownData.end(); ++it) {
        ChunkData* data = it.value();
        if (!data || !data->reply)
            continue;
        noted.append(it.key());
        // With a limit of 3 ticks, the fourth check in a row without data marks a stall. One
        // silent request is enough to cut all that are in flight, because they share the
        // connections of one manager.
        if (++data->noDataTicks > quint32(m_limits.noDataTicks))
            stalled = true;
    }
    // Without a stall, each request is held against the lowest rate instead. Index order makes the
    // outcome independent of the order in the hash.
    if (!stalled) {
        const qint64 now = m_clock.elapsed();
        std::sort(noted.begin(), noted.end());
        for (int index : qAsConst(noted)) {
            // A cut request's failure may have changed what is in flight.
            ChunkData* data = m_chunkDownData.value(index);
            if (data && data->reply)
                CutIfTooSlow(index, data, now);
        }
        return;
    }

    std::sort(noted.begin(), noted.end());
    QStringList urls;
    for (int index : noted) {
        ChunkData* data = m_chunkDownData.value(index);
        const QString url = data->reply->url().toString();
        if (!urls.contains(url))
            urls << url;
        EndMeasured(data, LdChunkCdnTest::RequestEnd::Failed);
        // Does not count the retry, since several requests may be cut here and the file is to move
        // on by one CDN, not by one for each. The single step follows after the loop, which is why
        // the signals name the count plus one.
        HandleRetryChunk(index, false, true);
        emit SignalRetryFile(m_model.destPath, m_nRetryTimes + 1, ChunkNoDataError);
        if (m_upListener)
            m_upListener->retryFile(this, m_model.destPath, m_nRetryTimes + 1, ChunkNoDataError);
        DecrementRunning();
        m_needReadIndexes.remove(index);
        m_needFinishedIndexes.remove(index);
    }
    ++m_nRetryTimes;
    // A manager whose connections went silent may keep handing out the same dead connections.
    DropNetworkManager();
    LD_CHUNK_LOGW("reset network access manager because of no data, indexes: %s, urls: %s",
                  qUtf8Printable(indexList(noted)), qUtf8Printable(urls.join(QStringLiteral(", "))));
    // The whole stall is one failure in the streak, however many requests it took with it.
    const bool limitReached = NoteFailure();
    emit SignalChunkDownloadFailed(ChunkNoDataError, noted.size());
    if (m_upListener)
        m_upListener->requestsFailed(this, ChunkNoDataError, noted.size());
    if (limitReached)
        ReportRetryLimit(ChunkNoDataError, QStringLiteral("no data"));
}

void LdChunkDownProcess::Abort()
{
    // The replies and timers belong to the process's thread, and Qt does not allow them to be used
    // from another one; such a call changes nothing.
    if (QThread::currentThread() != thread()) {
        LD_CHUNK_LOGW("LdChunkDownProcess::Abort download request cannot abort from another thread");
        return;
    }
    StopTimers();
    // Hash keys come in no fixed order; sorted, the chunks go back into the queue by index. Chunks
    // that are being stored have no reply and are left to finish.
    QList<int> indexes = m_chunkDownData.keys();
    std::sort(indexes.begin(), indexes.end());
    int count = 0;
    for (int index : indexes) {
        ChunkData* data = m_chunkDownData.value(index);
        if (!data || !data->reply)
            continue;
        DropRequest(index, data);
        ++count;
    }
    if (count > 0 && !m_pSharedNam) {
        // A request aborted early can leave its connection wedged inside Qt (seen on plain http with
        // HTTP/2 allowed, while the protocol upgrade is pending): every later request of this
        // manager would then wait on it until the no-data rule. The next requests get a new one.
        // A shared manager is renewed by its owner once all its users have aborted.
        DropNetworkManager();
    }
    // Sent also when nothing was in flight, with 0, so a caller can wait for it in either case.
    emit SignalDownloadAborted(count);
    if (m_upListener)
        m_upListener->aborted(this, count);
}

// Takes a request back without blaming the CDN: unlike FailChunk it changes neither the retry
// count nor the failure streak.
void LdChunkDownProcess::DropRequest(int index, ChunkData* data)
{
    // What arrived is kept for the request that takes the chunk up again.
    KeepReceived(index, data);
    // Needs the reply to be in place still, as EndMeasured reports the end of a request only for a
    // record that has one.
    EndMeasured(data, LdChunkCdnTest::RequestEnd::Aborted);
    QNetworkReply* reply = data->reply;
    data->reply = nullptr;
    SetUnread(data, 0);
    disconnect(reply, nullptr, this, nullptr);
    abortQuietly(reply);
    reply->deleteLater();
    m_needReadIndexes.remove(index);
    m_needFinishedIndexes.remove(index);
    data->data = QByteArray();
    data->md5.reset();
    data->noDataTicks = 0;
    data->resumedFrom = 0;
    data->keptBytes = 0;
    DecrementRunning();
    m_pendingIndexes.append(index);
}

// Ends just the requests with one of the given measurement ids and returns how many there were.
// The timers keep running for the others, and the cut chunks go back into the queue to be resumed
// from what was kept.
int LdChunkDownProcess::AbortMeasuredRequests(const QSet<int>& ids)
{
    if (ids.isEmpty())
        return 0;
    QList<int> indexes = m_chunkDownData.keys();
    std::sort(indexes.begin(), indexes.end());
    int count = 0;
    for (int index : indexes) {
        ChunkData* data = m_chunkDownData.value(index);
        if (!data || !data->reply || data->measureId < 0 || !ids.contains(data->measureId))
            continue;
        DropRequest(index, data);
        ++count;
    }
    if (count > 0) {
        emit SignalDownloadAborted(count);
        if (m_upListener)
            m_upListener->aborted(this, count);
    }
    return count;
}

void LdChunkDownProcess::EndMeasured(ChunkData* data, LdChunkCdnTest::RequestEnd end)
{
    // The id is taken out first, so an end is reported once. When the pool took a chunk over, its
    // end was already reported but the id was left: a later failure of its check finds no reply
    // and is passed on as requestFailed, while a success adds nothing.
    const int id = data->measureId;
    data->measureId = -1;
    if (id < 0 || !m_spCdnTest)
        return;
    if (data->reply)
        m_spCdnTest->requestEnded(id, end);
    else if (end == LdChunkCdnTest::RequestEnd::Failed)
        m_spCdnTest->requestFailed(id);
}

// Goes back to the first CDN and a clean streak. A running wait is stopped without its ready
// signal, so the caller has to call NextDownload itself.
void LdChunkDownProcess::ResetRetryCounter()
{
    m_nRetryTimes = 0;
    m_nFailStreak = 0;
    Stop(m_pBackoffTimer);
    // A refused model stays refused, as no number of retries changes its paths or names.
    if (m_strRefusal.isEmpty()) {
        m_bRetryLimitReached = false;
        m_bRetryLimitReported = false;
    }
}
