#include "Update/LdBoundedDownload.h"

#include "Common/LdLog.h"
#include "Network/LdClientDownload.h"
#include "Utils/LdInputValidator.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <chrono>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}
} // namespace

LdBoundedDownload::~LdBoundedDownload()
{
    delete m_pDownload;
}

void LdBoundedDownload::ensureDownload()
{
    if (!m_pDownload)
        m_pDownload = new LdClientDownload(QString());
}

void LdBoundedDownload::release()
{
    delete m_pDownload;
    m_pDownload = nullptr;
}

void LdBoundedDownload::cancel()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_bCancelled = true;
    m_wake.notify_all();
    // The wait belongs to the fetching thread: the quit is queued there. Posted under the lock, so
    // the loop is alive until the event is queued; a loop that is gone drops it.
    if (QEventLoop* loop = m_pLoop)
        QMetaObject::invokeMethod(
            loop, [loop] { loop->quit(); }, Qt::QueuedConnection);
}

void LdBoundedDownload::reset()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_bCancelled = false;
}

bool LdBoundedDownload::isCancelled() const
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_bCancelled;
}

bool LdBoundedDownload::pause(int ms)
{
    std::unique_lock<std::mutex> locker(m_mutex);
    m_wake.wait_for(locker, std::chrono::milliseconds(qMax(ms, 0)), [this] { return m_bCancelled; });
    return !m_bCancelled;
}

LdBoundedDownload::Result LdBoundedDownload::fetch(const Request& request, const Callbacks& callbacks)
{
    Result result;
    if (isCancelled()) {
        result.outcome = Outcome::Cancelled;
        return result;
    }
    if (request.url.isEmpty() || request.path.isEmpty() || request.maxBytes <= 0) {
        result.message = QStringLiteral("nothing to fetch: no address, file or size bound");
        return result;
    }
    if (request.offset > request.maxBytes) {
        result.outcome = Outcome::TooLarge;
        result.message = QStringLiteral("file already over %1 bytes").arg(request.maxBytes);
        return result;
    }

    ensureDownload();
    LdClientDownload* download = m_pDownload;
    download->setUrl(request.url);
    download->setTimeOut(request.checkIntervalMs > 0 ? request.checkIntervalMs
                                                     : LdClientDownload::kDefaultCheckIntervalMs);

    enum class End
    {
        None,
        Finished,
        Error,
        TooLarge,
        TimeUp
    };
    End end = End::None;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    const auto finish = [&](End how) {
        if (end != End::None)
            return false;
        end = how;
        loop.quit();
        return true;
    };
    // The loop is the context: nothing connected here outlives this call. The reply is never
    // stopped from inside its own signals; the transfer is cancelled once the wait has ended.
    QObject::connect(download, &LdClientDownload::ldProgress, &loop, [&](qlonglong bytes) {
        if (end != End::None || bytes <= 0)
            return;
        result.received += bytes;
        if (callbacks.progress)
            callbacks.progress(bytes);
        if (request.offset + result.received > request.maxBytes)
            finish(End::TooLarge);
    });
    QObject::connect(download, &LdClientDownload::ldFinished, &loop, [&](int code, int ldCode) {
        if (finish(End::Finished)) {
            result.code = code;
            result.ldCode = ldCode;
        }
    });
    QObject::connect(download, &LdClientDownload::ldError, &loop, [&](int code, const QString& message) {
        if (finish(End::Error)) {
            result.code = code;
            result.message = message;
        }
    });
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { finish(End::TimeUp); });

    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_pLoop = &loop;
    }
    const int started = download->startDownloadFile(request.offset, request.path, 0);
    result.started = started == 0;
    if (result.started) {
        if (callbacks.started)
            callbacks.started();
        if (request.timeLimitMs > 0)
            limit.start(request.timeLimitMs);
        if (end == End::None && !isCancelled())
            loop.exec();
    } else if (end == End::None) {
        // Refused before any request, without a reason of its own.
        end = End::Error;
        result.code = started;
    }
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_pLoop = nullptr;
        cancelled = m_bCancelled;
    }
    limit.stop();
    if (end != End::Finished && end != End::Error)
        download->cancel();
    download->closeFile();

    switch (end) {
    case End::Finished:
        result.outcome = Outcome::Finished;
        // Whatever arrived in the last read is counted too.
        if (QFileInfo(request.path).size() > request.maxBytes)
            end = End::TooLarge;
        break;
    case End::Error:
        result.outcome = Outcome::Failed;
        break;
    case End::TimeUp:
        result.outcome = Outcome::TimeUp;
        break;
    case End::TooLarge:
        break;
    case End::None:
        result.outcome = cancelled ? Outcome::Cancelled : Outcome::Failed;
        break;
    }
    if (end == End::TooLarge) {
        result.outcome = Outcome::TooLarge;
        result.message = QStringLiteral("larger than %1 bytes").arg(request.maxBytes);
        const bool removed = QFile::remove(request.path);
        LD_LOGW("download over %lld bytes stopped, file removed: %d, %s", request.maxBytes, removed ? 1 : 0,
                logText(request.url).constData());
    }
    return result;
}
