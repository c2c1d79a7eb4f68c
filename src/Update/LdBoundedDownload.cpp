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

using Request = LdBoundedDownload::Request;
using Result = LdBoundedDownload::Result;
using Outcome = LdBoundedDownload::Outcome;

enum class End
{
    None,
    Finished,
    Error,
    TooLarge,
    TimeUp
};

// The wait of one fetch; the first end reported is the one that counts.
struct FetchWait
{
    End end = End::None;
    QEventLoop loop;
    QTimer limit;

    FetchWait()
    {
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
    }

    bool finish(End how)
    {
        if (end != End::None)
            return false;
        end = how;
        loop.quit();
        return true;
    }
};

// False, with result filled in, when the request is not to be tried at all.
bool acceptRequest(const Request& request, bool cancelled, Result& result)
{
    if (cancelled) {
        result.outcome = Outcome::Cancelled;
        return false;
    }
    if (request.url.isEmpty() || request.path.isEmpty() || request.maxBytes <= 0) {
        result.message = QStringLiteral("nothing to fetch: no address, file or size bound");
        return false;
    }
    if (request.offset > request.maxBytes) {
        result.outcome = Outcome::TooLarge;
        result.message = QStringLiteral("file already over %1 bytes").arg(request.maxBytes);
        return false;
    }
    return true;
}

void connectWait(LdClientDownload* download, FetchWait& wait, const Request& request,
                 const LdBoundedDownload::Callbacks& callbacks, Result& result)
{
    FetchWait* const w = &wait;
    Result* const r = &result;
    const Request* const req = &request;
    const LdBoundedDownload::Callbacks* const cb = &callbacks;
    // The loop is the context: nothing connected here outlives the fetch. The reply is never
    // stopped from inside its own signals; the transfer is cancelled once the wait has ended.
    QObject::connect(download, &LdClientDownload::ldProgress, &wait.loop, [w, r, req, cb](qlonglong bytes) {
        if (w->end != End::None || bytes <= 0)
            return;
        r->received += bytes;
        if (cb->progress)
            cb->progress(bytes);
        if (req->offset + r->received > req->maxBytes)
            w->finish(End::TooLarge);
    });
    QObject::connect(download, &LdClientDownload::ldFinished, &wait.loop, [w, r](int code, int ldCode) {
        if (w->finish(End::Finished)) {
            r->code = code;
            r->ldCode = ldCode;
        }
    });
    QObject::connect(
        download, &LdClientDownload::ldError, &wait.loop, [w, r](int code, const QString& message) {
            if (w->finish(code == LdClientDownload::kTooLargeCode ? End::TooLarge : End::Error)) {
                r->code = code;
                r->message = message;
            }
        });
    QObject::connect(&wait.limit, &QTimer::timeout, &wait.loop, [w] { w->finish(End::TimeUp); });
}

// Turns how the wait ended into the result; a file over its bound is removed.
void settleOutcome(End end, bool cancelled, const Request& request, Result& result)
{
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
    if (!acceptRequest(request, isCancelled(), result))
        return result;

    ensureDownload();
    LdClientDownload* download = m_pDownload;
    download->setUrl(request.url);
    download->setTimeOut(request.checkIntervalMs > 0 ? request.checkIntervalMs
                                                     : LdClientDownload::kDefaultCheckIntervalMs);
    // The download refuses the read that would pass the bound, before writing any of it.
    download->setMaxFileBytes(request.maxBytes);

    FetchWait wait;
    connectWait(download, wait, request, callbacks, result);
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_pLoop = &wait.loop;
    }
    const int started = download->startDownloadFile(request.offset, request.path, 0);
    result.started = started == 0;
    if (result.started) {
        if (callbacks.started)
            callbacks.started();
        if (request.timeLimitMs > 0)
            wait.limit.start(request.timeLimitMs);
        if (wait.end == End::None && !isCancelled())
            wait.loop.exec();
    } else if (wait.end == End::None) {
        // Refused before any request, without a reason of its own.
        wait.end = End::Error;
        result.code = started;
    }
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_pLoop = nullptr;
        cancelled = m_bCancelled;
    }
    wait.limit.stop();
    if (wait.end != End::Finished && wait.end != End::Error)
        download->cancel();
    download->closeFile();

    settleOutcome(wait.end, cancelled, request, result);
    return result;
}
