/*
 * Runs a ranged transfer as a small state machine on Qt signals and two timers. startDownloadFile
 * prepares the file and sends the request; clientReadyRead then either writes at once or, under a
 * rate limit, leaves the data to the speed timer. The check timer closes silent replies, which
 * leads back through clientFinished into finishTransfer. Terminal signals pass through emitError
 * or emitFinished, where m_bEnded and m_bCancelled let at most one out. The file mutex is released
 * before a signal is emitted, because slots may call back into this object.
 */
#include "Network/LdClientDownload.h"

#include "Common/LdLog.h"
#include "Report/LdEventReport.h"
#include "Utils/LdCommonUtil.h"
#include "Utils/LdInputValidator.h"

#include <QFile>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>
#include <QUrl>

// Shared by all downloads in the process, so idle ticks of parallel transfers add up in one
// counter and data arriving in one of them resets it for the rest.
std::atomic_int LdClientDownload::s_nNoDataCount{0};
std::atomic_bool LdClientDownload::s_bEmptyLengthReported{false};

namespace {
constexpr int kEqualReadLogEvery = 50;
constexpr int kNoDataLogEvery = 50;

void reportSelfError(const QString& message, int code)
{
    LdEventReport::reportSelfErrorMessage(message.toUtf8().constData(), code);
}

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

LdClientDownload::LdClientDownload(const QString& url, QObject* parent)
    : QObject(parent), m_strUrl(url), m_pManager(new QNetworkAccessManager(this)),
      m_pCheckTimer(new QTimer(this)), m_pSpeedTimer(new QTimer(this))
{
    m_pCheckTimer->setInterval(kDefaultCheckIntervalMs);
    // A coarse timer may tick 5 % early, so a limit of two intervals would be met a whole tick late.
    m_pCheckTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pCheckTimer, &QTimer::timeout, this, &LdClientDownload::onCheckTimer);
    m_pSpeedTimer->setInterval(kSpeedTimerMs);
    m_pSpeedTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pSpeedTimer, &QTimer::timeout, this, &LdClientDownload::processSpeedLimitTimer);
}

LdClientDownload::~LdClientDownload()
{
    m_bCancelled = true;
    m_pCheckTimer->stop();
    m_pSpeedTimer->stop();
    if (m_pReply) {
        // Disconnecting first keeps abort() from delivering finished() into an object that is
        // already being torn down.
        m_pReply->disconnect(this);
        if (m_pReply->isRunning())
            m_pReply->abort();
    }
    QMutexLocker lock(&m_fileMutex);
    closeFileLocked();
    delete m_pFile;
    m_pFile = nullptr;
    m_index = 0;
    m_offsetSize = 0;
}

// The flags of the previous transfer are reset and its reply discarded before any check, so a call
// that fails still ends whatever was running. An empty url and a null path return -1 without a
// signal, so the caller has to look at the return value as well.
int LdClientDownload::startDownloadFile(qint64 offset, const QString& path, qint64 end)
{
    m_bCancelled = false;
    m_bEnded = false;
    m_bAnomalyFound = false;
    m_bFirstDataClosed = false;
    m_bStallClosed = false;
    m_bDrainPending = false;
    m_bFinishStalled = false;
    discardReply();

    if (m_strUrl.isEmpty())
        return -1;
    const QUrl url = QUrl::fromUserInput(m_strUrl);
    if (!url.isValid()) {
        emitError(-1, url.errorString().isEmpty() ? QStringLiteral("invalid url") : url.errorString());
        return -1;
    }
    // Servers only: a file or other scheme would copy something local.
    if (!LdInputValidator::isWebUrl(url)) {
        emitError(-1, QStringLiteral("not an http or https address"));
        return -1;
    }
    if (path.isNull())
        return -1;

    // An offset of 0 does not mean byte 0: it reuses the start of the previous transfer, which
    // setUrl resets. After a transfer from 1000, a call with offset 0 starts at 1000 again. The
    // file must match this start: with 700 bytes on disk and a start of 500, it is cut to 500.
    const qint64 first = offset > 0 ? offset : m_index;
    {
        QMutexLocker lock(&m_fileMutex);
        delete m_pFile;
        m_pFile = new QFile(path);
        QString failure;
        // Unbuffered, so a full disk shows at the write that hits it.
        if (!m_pFile->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
            failure = QString("open file error: %1, %2").arg(m_pFile->errorString(), path);
        } else if (!m_pFile->isSequential() && m_pFile->size() != first && !m_pFile->resize(first)) {
            // Appending must start where the range starts, or stale bytes would stay in the middle.
            failure = QString("open file error: %1, %2").arg(m_pFile->errorString(), path);
            m_pFile->close();
        }
        if (!failure.isEmpty()) {
            // The mutex is not recursive, so a slot that answers ldError with closeFile() would
            // deadlock if the lock were still held.
            lock.unlock();
            LD_LOGW("%s", utf8(failure).constData());
            emitError(-1000, failure);
            return -2;
        }
        m_strFilePath = path;
        // The bytes before the range count as held, so the bound in writeData applies to the whole
        // file and not just to this transfer.
        m_llFileBytes = first;
    }
    if (offset > 0)
        m_index = offset;
    m_offsetSize = end;
    return startRequest(url);
}

int LdClientDownload::startRequest(const QUrl& url)
{
    m_bCancelled = false;
    QNetworkRequest request(url);
    // m_offsetSize is exclusive while an HTTP range is inclusive, hence the minus one: m_index 100
    // and m_offsetSize 200 ask for "bytes=100-199". Without an end the range stays open, as in
    // "bytes=100-".
    QByteArray range = "bytes=" + QByteArray::number(m_index) + "-";
    if (hasEnd())
        range += QByteArray::number(m_offsetSize - 1);
    request.setRawHeader("Range", range);
    // Setting this header by hand also turns off Qt's own decompression, so the bytes written are
    // the bytes sent and offsets in the file match offsets on the server.
    if (m_bDisabledCompressed)
        request.setRawHeader("Accept-Encoding", "identity");

    m_pReply = m_pManager->get(request);
    if (!m_pReply) {
        emitError(-1, QStringLiteral("reply is null"));
        return -1;
    }
    const qint64 limit = m_llSpeedLimit.load();
    // Under a limit the buffer holds a tenth of a second's worth, the amount one speed timer tick
    // takes out. A limit of 512000 bytes per second gives 51200.
    m_pReply->setReadBufferSize(limit > 0 ? qMax<qint64>(limit / 10, 1) : kUnlimitedReadBuffer);

    m_bDataSeen = false;
    // The silence is measured from the request until data arrives, so this must be set before the
    // check timer starts; an old tick would close the new reply at the first check.
    m_uLastDataTick = LdCommonUtil::tickCount();
    m_pCheckTimer->stop();
    m_pCheckTimer->setInterval(m_nTimeOut);
    m_pCheckTimer->start();

    connect(m_pReply, &QNetworkReply::finished, this, &LdClientDownload::clientFinished);
    connect(m_pReply, &QNetworkReply::readyRead, this, &LdClientDownload::clientReadyRead);
    return 0;
}

// Call this between transfers: m_index and m_offsetSize are also read while a reply is running, to
// judge its status and length.
void LdClientDownload::setUrl(const QString& url)
{
    m_strUrl = url;
    m_index = 0;
    m_offsetSize = 0;
}

void LdClientDownload::setTimeOut(int ms)
{
    m_nTimeOut = ms;
}

// The limits are looked at only when the check timer ticks, so a limit shorter than the timer's
// interval takes effect at the next tick, not earlier.
void LdClientDownload::setNoDataLimits(int firstDataMs, int afterDataMs)
{
    m_nFirstDataLimitMs = firstDataMs;
    m_nNoDataLimitMs = afterDataMs;
}

void LdClientDownload::onCheckTimer()
{
    // Unsigned subtraction stays right when the tick counter wraps around. The timer is not
    // restarted by data, so a stall is noticed up to one interval late: with the defaults and the
    // last data at 1 s, the check at 15 s sees 14000 ms and the one at 20 s closes the reply.
    const quint32 elapsed = LdCommonUtil::tickCount() - m_uLastDataTick.load();
    if (!m_bDataSeen && elapsed >= quint32(m_nFirstDataLimitMs)) {
        stopCheckTimer();
        if (m_pReply && m_pReply->isRunning()) {
            LD_LOGI("log reply bytesAvailable: %lld", m_pReply->bytesAvailable());
            LD_LOGI("RequestTimeout url:%s", utf8(m_pReply->url().toString()).constData());
            // Set before close(), because closing can deliver finished() within the call, and
            // finishTransfer needs the flag to choose the result.
            m_bFirstDataClosed = true;
            m_pReply->close();
        } else {
            closeFile();
            emitError(-1, QStringLiteral("connect error!!!!"));
            LD_LOGI("RequestTimeout!!!: %s", utf8(m_strUrl).constData());
        }
        return;
    }
    if (elapsed >= quint32(m_nNoDataLimitMs)) {
        stopCheckTimer();
        if (m_pReply && m_pReply->isRunning()) {
            LD_LOGI("RequestOverTime url:%s", utf8(m_pReply->url().toString()).constData());
            // As above, the flag has to be in place before close(). It makes clientFinished mark
            // the transfer as stalled, which later selects kStallCode.
            m_bStallClosed = true;
            m_pReply->close();
        }
        LD_LOGE("%s: receive data over time,need to break connection!!!", utf8(m_strUrl).constData());
    }
}

QString LdClientDownload::headerText(const QByteArray& name) const
{
    return m_pReply ? QString::fromLatin1(m_pReply->rawHeader(name)) : QString();
}

// Examines error, status, length and encoding in that order. Each finding is logged, and a drop
// closes the file, emits the error and lets go of the reply, in that order: the file is free when
// the slot runs, and the message may still quote the reply. Codes are -2000 for a network error,
// the HTTP status (or -1), -3000 for the length and -4000 for the encoding. A finding that is
// tolerated sets m_bAnomalyFound, which stops clientReadyRead from checking this transfer again.
bool LdClientDownload::checkFirstResponse()
{
    const QString replyUrl = m_pReply->url().toString();
    const qint64 available = m_pReply->bytesAvailable();

    if (m_pReply->error() != QNetworkReply::NoError) {
        const QString text =
            QString("readyRead with request error: %1, bytesAvailable: %2, errorStr: %3, url: %4")
                .arg(int(m_pReply->error()))
                .arg(available)
                .arg(m_pReply->errorString(), replyUrl);
        LD_LOGW("%s", utf8(text).constData());
        reportSelfError(text, -1);
        m_bAnomalyFound = true;
        if (m_bDropNetworkError) {
            closeFile();
            emitError(-2000, QString("drop download resp because of network error, url: %1").arg(m_strUrl));
            abortReply();
            return false;
        }
    }

    // 0 when no HTTP status was received; it is then passed on as -1.
    const int status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 206) {
        const QString text = QString("readyRead with exception http code: %1, bytesAvailable: %2, url: %3, "
                                     "ageHeader: %4, viaHeader: %5")
                                 .arg(status)
                                 .arg(available)
                                 .arg(replyUrl, headerText("Age"), headerText("Via"));
        LD_LOGW("%s", utf8(text).constData());
        reportSelfError(text, -1);
        m_bAnomalyFound = true;
        // A whole file in answer to a range that starts later would be appended at the wrong place,
        // and one in answer to a bounded range would run past its end.
        if (status >= 300 || m_index > 0 || hasEnd()) {
            // A 200 to an open range from byte 0 gets past this and is written. The same 200 with
            // m_index 500 ends in ldError(200).
            closeFile();
            emitError(status == 0 ? -1 : status, QString("http code wrong, reply errorString(): %1, url: %2")
                                                     .arg(m_pReply->errorString(), m_strUrl));
            abortReply();
            return false;
        }
    }

    const QVariant lengthHeader = m_pReply->header(QNetworkRequest::ContentLengthHeader);
    bool lengthOk = false;
    const qint64 contentLength = lengthHeader.toLongLong(&lengthOk);
    if (!lengthHeader.isValid() || !lengthOk) {
        QStringList headers;
        const auto pairs = m_pReply->rawHeaderPairs();
        for (const auto& pair : pairs)
            headers.append(QString::fromLatin1(pair.first) + ": " + QString::fromLatin1(pair.second));
        const QString text =
            QString("readyRead with empty content-length: DisabledCompressed: %1, m_index: %2, "
                    "m_offsetSize: %3, url: %4, headers: %5")
                .arg(m_bDisabledCompressed ? 1 : 0)
                .arg(m_index)
                .arg(m_offsetSize)
                .arg(replyUrl, headers.join(", "));
        LD_LOGW("%s", utf8(text).constData());
        // This branch does not set m_bAnomalyFound, so it can run at every readyRead; the exchange
        // limits the report to one per process.
        if (!s_bEmptyLengthReported.exchange(true))
            reportSelfError(text, -1);
    } else if (m_fileSize != 0) {
        // Both sides are end positions in the whole file. A range from 1000 to 5000 should
        // announce 4000 bytes, giving 5000; an open range from 1000 of an 8000-byte file should
        // announce 7000.
        const qint64 dataSize = m_index + contentLength;
        const qint64 actualSize = hasEnd() ? m_offsetSize : m_fileSize;
        if (dataSize != actualSize) {
            const QString text =
                QString("readyRead with download resp content-length abnormal: dataSize(%1) != "
                        "actualSize(%2), m_index: %3, contentLength: %4, m_fileSize: %5, "
                        "m_offsetSize: %6, url: %7, ageHeader: %8, viaHeader: %9")
                    .arg(dataSize)
                    .arg(actualSize)
                    .arg(m_index)
                    .arg(contentLength)
                    .arg(m_fileSize)
                    .arg(m_offsetSize)
                    .arg(replyUrl, headerText("Age"), headerText("Via"));
            LD_LOGW("%s", utf8(text).constData());
            reportSelfError(text, -1);
            m_bAnomalyFound = true;
            if (m_bDropWrongContentLength) {
                closeFile();
                emitError(
                    -3000,
                    QString("drop download resp because of content-length abnormal, url: %1").arg(m_strUrl));
                abortReply();
                return false;
            }
        }
    }

    const QString encoding = headerText("Content-Encoding");
    if (!encoding.isEmpty()) {
        const QString text =
            QString("readyRead with download resp Content-Encoding abnormal: Content-Encoding: %1, "
                    "content-length: %2, url: %3, ageHeader: %4, viaHeader: %5")
                .arg(encoding, lengthHeader.toString(), replyUrl, headerText("Age"), headerText("Via"));
        LD_LOGW("%s", utf8(text).constData());
        reportSelfError(text, -1);
        m_bAnomalyFound = true;
        if (m_bDropWrongContentEncoding) {
            closeFile();
            emitError(-4000, QString("drop download resp because of Content-Encoding abnormal: %1, url: %2")
                                 .arg(encoding, m_strUrl));
            abortReply();
            return false;
        }
    }
    return true;
}

// Reached for every chunk Qt announces. Without a limit it empties the reply into the file; with
// one it only makes sure the speed timer runs, and the reply's full buffer then slows the sender
// down.
void LdClientDownload::clientReadyRead()
{
    if (m_bCancelled || m_bEnded)
        return;
    // A signal from a reply that has since been replaced must not touch the new transfer. A direct
    // call has no sender and is let through.
    if (sender() && sender() != m_pReply)
        return;
    // Noted before the response is checked, so from here on the longer no-data limit applies
    // instead of the first-data limit.
    m_bDataSeen = true;
    m_uLastDataTick = LdCommonUtil::tickCount();
    if (!m_pReply) {
        closeFile();
        return;
    }
    if (!m_bAnomalyFound && !checkFirstResponse())
        return;

    const qint64 limit = m_llSpeedLimit.load();
    if (limit <= 0) {
        // Bounded even without a limit: an unbounded reply buffer costs memory and, with Qt's
        // copying, most of the throughput.
        if (m_bSpeedLimitChanged.exchange(false)) {
            m_pSpeedTimer->stop();
            m_pReply->setReadBufferSize(kUnlimitedReadBuffer);
        }
        writeData(m_pReply->readAll());
        return;
    }
    // The speed timer drains the reply; Qt stops reading the socket while its buffer is full.
    m_pReply->setReadBufferSize(qMax<qint64>(limit / 10, 1));
    m_bSpeedLimitChanged = false;
    if (!m_pSpeedTimer->isActive())
        m_pSpeedTimer->start(kSpeedTimerMs);
}

// Moves at most one tenth of the limit per 100 ms tick: 1000 KB/s is 1024000 bytes, so 102400 per
// tick. After the reply has finished it goes on draining what is left and then ends the transfer
// itself.
void LdClientDownload::processSpeedLimitTimer()
{
    if (!m_pReply) {
        m_pSpeedTimer->stop();
        closeFile();
        return;
    }
    if (m_bCancelled || m_bEnded) {
        m_pSpeedTimer->stop();
        return;
    }
    const qint64 limit = m_llSpeedLimit.load();
    if (limit <= 0) {
        // Lifted while the buffer was full: no readyRead would come to drain it.
        m_pSpeedTimer->stop();
        m_pReply->setReadBufferSize(kUnlimitedReadBuffer);
        writeData(m_pReply->readAll());
        // If the write failed, the transfer has already ended and finishTransfer emits nothing
        // more.
        if (m_bDrainPending)
            finishTransfer();
        return;
    }
    // Worked out anew at each tick, so a changed limit applies from the next tick without
    // restarting the timer.
    const qint64 step = qMax<qint64>(limit / 10, 1);
    if (m_pReply->readBufferSize() != step)
        m_pReply->setReadBufferSize(step);
    if (m_pReply->bytesAvailable() > 0) {
        s_nNoDataCount = 0;
        const QByteArray bytes = m_pReply->read(step);
        // Draining counts as progress too: under a low limit the data may have reached the buffer
        // long before it is read here.
        m_uLastDataTick = LdCommonUtil::tickCount();
        const int size = bytes.size();
        // Keeps the log short: after a logged read, up to 50 reads of the same size pass silently
        // and the next one is logged.
        if (size == m_nLastReadSize && m_nEqualReadCount < kEqualReadLogEvery) {
            ++m_nEqualReadCount;
        } else {
            LD_LOGD("speed limit timer timeout read all size: %d, count: %d, (%s)", size, m_nEqualReadCount,
                    utf8(m_pReply->url().toString()).constData());
            m_nLastReadSize = size;
            m_nEqualReadCount = 0;
        }
        writeData(bytes);
        // writeData lets go of the reply when it fails, so the pointer has to be tested again.
        if (m_bDrainPending && (!m_pReply || m_pReply->bytesAvailable() == 0))
            finishTransfer();
        return;
    }
    // Covers a drain whose buffer turns out to be empty already; without it the transfer would
    // never send its final signal.
    if (m_bDrainPending) {
        finishTransfer();
        return;
    }
    // An idle tick leaves m_uLastDataTick alone, so the check timer can still detect the stall.
    if (++s_nNoDataCount > kNoDataLogEvery) {
        LD_LOGD("[message 5 second] timer timeout but no bytesAvailable");
        s_nNoDataCount = 0;
    }
}

// Appends one chunk and counts it, or ends the transfer. Data arriving after the end, after a
// cancel or with the file closed is dropped silently.
void LdClientDownload::writeData(const QByteArray& bytes)
{
    if (bytes.isEmpty() || m_bEnded || m_bCancelled)
        return;
    QMutexLocker lock(&m_fileMutex);
    if (!m_pFile || !m_pFile->isOpen())
        return;
    // Checked before the write, so that the file never holds a byte past its bound.
    if (m_llMaxFileBytes > 0 && bytes.size() > m_llMaxFileBytes - m_llFileBytes) {
        const QString text = QString("file would pass its bound of %1 bytes: %2 held, %3 more arrived, %4")
                                 .arg(m_llMaxFileBytes)
                                 .arg(m_llFileBytes)
                                 .arg(bytes.size())
                                 .arg(LdInputValidator::printable(m_strUrl));
        closeFileLocked();
        lock.unlock();
        LD_LOGW("%s", utf8(text).constData());
        emitError(kTooLargeCode, text);
        abortReply();
        return;
    }
    const qint64 written = m_pFile->write(bytes);
    // Partial writes count as well, since those bytes are in the file.
    if (written > 0)
        m_llFileBytes += written;
    if (written == bytes.size()) {
        // Released before the signal, so that a slot may call closeFile() or cancel() directly.
        lock.unlock();
        emit ldProgress(bytes.size());
        return;
    }
    const QString text = QString("write data error,[%1:%2],%3,%4")
                             .arg(bytes.size())
                             .arg(written)
                             .arg(m_pFile->errorString(), m_strFilePath);
    closeFileLocked();
    lock.unlock();
    LD_LOGW("%s", utf8(text).constData());
    // A short write is reported; a plain failure (-1) is only logged and signalled.
    if (written != -1)
        reportSelfError(text, -1);
    emitError(-1000, text);
    abortReply();
}

void LdClientDownload::clientFinished()
{
    if (sender() && sender() != m_pReply)
        return;
    stopCheckTimer();
    if (m_bCancelled || m_bEnded) {
        m_pSpeedTimer->stop();
        closeFile();
        return;
    }
    {
        QMutexLocker lock(&m_fileMutex);
        if (!m_pFile) {
            lock.unlock();
            m_pSpeedTimer->stop();
            emitError(-1, QStringLiteral("error of file"));
            return;
        }
    }
    // Decided before any draining, because the speed timer renews m_uLastDataTick with every read
    // and would hide a stall.
    const quint32 sinceData = LdCommonUtil::tickCount() - m_uLastDataTick.load();
    m_bFinishStalled = m_bStallClosed || sinceData >= quint32(m_nNoDataLimitMs);

    const qint64 limit = m_llSpeedLimit.load();
    // -1 means no limit was ever set, in which case clientReadyRead has already read everything. A
    // limit of 0 was lifted and may leave unread bytes behind, so it is handled here too.
    if (limit != -1) {
        bool open = false;
        {
            QMutexLocker lock(&m_fileMutex);
            open = m_pFile && m_pFile->isOpen();
        }
        const qint64 rest = m_pReply ? m_pReply->bytesAvailable() : 0;
        if (open && rest > 0) {
            LD_LOGI("read rest buffer when finish, size: %lld, file: %s", rest,
                    utf8(m_strFilePath).constData());
            if (limit > 0) {
                // Qt reads ahead of the buffer cap; the speed timer paces what is left.
                m_bDrainPending = true;
                if (!m_pSpeedTimer->isActive())
                    m_pSpeedTimer->start(kSpeedTimerMs);
                return;
            }
            writeData(m_pReply->readAll());
        } else {
            LD_LOGI("No rest buffer to read when finish");
        }
    }
    finishTransfer();
}

// Maps the reply to one final signal. The file is closed first, so a receiver can open or move it
// straight from its slot.
void LdClientDownload::finishTransfer()
{
    m_bDrainPending = false;
    m_pSpeedTimer->stop();
    closeFile();
    if (m_bCancelled || m_bEnded)
        return;
    if (!m_pReply) {
        emitError(-1, QStringLiteral("reply empty"));
        return;
    }

    const int status = m_pReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_bFirstDataClosed) {
        // Closed for want of data: whatever the status said, nothing arrived.
        emitError(-1, QString("%1,%2").arg(m_strUrl, m_pReply->errorString()));
        return;
    }
    if (status >= 200 && status <= 299) {
        // An answer without a body may never trigger readyRead, so the status rule of
        // checkFirstResponse is applied again here.
        if (status != 206 && (m_index > 0 || hasEnd())) {
            emitError(status, QString("http code wrong, reply errorString(): %1, url: %2")
                                  .arg(m_pReply->errorString(), m_strUrl));
            return;
        }
        // A stalled transfer with a good status still ends as ldFinished; the second argument,
        // kStallCode instead of 0, tells the receiver about it.
        emitFinished(status, m_bFinishStalled ? kStallCode : 0);
        return;
    }
    const int code = status == 0 ? -1 : status;
    LD_LOGI("statusCode:%d,%s", code, utf8(m_strUrl).constData());
    if (!m_bFinishStalled)
        emitError(code, QString("%1,%2").arg(m_strUrl, m_pReply->errorString()));
    else
        emitError(kStallCode, m_strUrl);
}

void LdClientDownload::cancel()
{
    // The atomic flag takes effect at once, even from another thread, while the cleanup may still
    // be waiting in the event queue.
    m_bCancelled = true;
    if (QThread::currentThread() != thread()) {
        // The reply and the timers belong to the download's thread.
        QMetaObject::invokeMethod(this, &LdClientDownload::doCancel, Qt::QueuedConnection);
        return;
    }
    doCancel();
}

void LdClientDownload::doCancel()
{
    if (!m_bCancelled)
        return; // a new download started meanwhile
    stopCheckTimer();
    m_pSpeedTimer->stop();
    if (m_pReply && m_pReply->isRunning())
        LD_LOGI("abort download: %s", utf8(m_strFilePath).constData());
    discardReply();
    closeFile();
}

void LdClientDownload::updateSpeedLimit(qint64 kb)
{
    if (kb < 0) {
        LD_LOGW("invalid speed limit: %lld", kb);
        return;
    }
    // Only atomics are written here; the download thread picks the value up at its next readyRead
    // or speed timer tick. 500 KB/s becomes 512000 bytes per second. The changed flag is raised
    // only for a new value, so repeating a limit costs nothing.
    const qint64 limit = kb * 1024;
    if (m_llSpeedLimit.exchange(limit) != limit) {
        m_bSpeedLimitChanged = true;
        LD_LOGI("update speed limit: %lldKB, buffer size: %lld (%s)", kb, limit / 10,
                utf8(m_strUrl).constData());
    }
}

void LdClientDownload::closeFile()
{
    QMutexLocker lock(&m_fileMutex);
    closeFileLocked();
}

// For callers that already hold m_fileMutex, which cannot be locked twice. Repeated calls do
// nothing, and the QFile object stays, so clientFinished can tell a closed file from one that was
// never created.
void LdClientDownload::closeFileLocked()
{
    if (m_pFile && m_pFile->isOpen()) {
        m_pFile->flush();
        m_pFile->close();
    }
}

void LdClientDownload::stopCheckTimer()
{
    m_pCheckTimer->stop();
}

void LdClientDownload::abortReply()
{
    discardReply();
}

void LdClientDownload::discardReply()
{
    QNetworkReply* reply = m_pReply;
    // Cleared at once, so that the slots treat the old reply as foreign although it is deleted
    // later.
    m_pReply = nullptr;
    if (!reply)
        return;
    // Never QNetworkReply::abort(): when the answer has already ended, Qt has its end queued, and
    // an abort before it arrives makes Qt set the reply's error twice. Deleting the reply ends
    // its transfer as well, drops what was queued for it, and is deferred because this may run
    // inside one of the reply's own signals.
    reply->disconnect(this);
    reply->deleteLater();
}

void LdClientDownload::emitError(int code, const QString& message)
{
    if (m_bEnded || m_bCancelled)
        return;
    // Set before the signal: a slot may start the next transfer right away, which resets the flag,
    // and setting it afterwards would silence that new transfer.
    m_bEnded = true;
    stopCheckTimer();
    m_pSpeedTimer->stop();
    emit ldError(code, message);
}

void LdClientDownload::emitFinished(int code, int ldCode)
{
    // The same guard as in emitError, so whichever of the two comes first settles the transfer.
    if (m_bEnded || m_bCancelled)
        return;
    m_bEnded = true;
    stopCheckTimer();
    m_pSpeedTimer->stop();
    emit ldFinished(code, ldCode);
}
