/*
 * Turns cached picture files into images on a one-thread pool. load parks the callback under a
 * fresh id and queues a job; the job decodes through LdServerPicture and posts its image, null on
 * failure, back to the loader's thread, where finish looks the request up by id and answers it.
 * Both sides share m_bStopped: load turns requests away on it, and a running decode polls it as
 * its cancel.
 */
#include "Update/LdPictureLoader.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Update/LdServerPicture.h"
#include "Utils/LdInputValidator.h"

#include <QCoreApplication>

namespace {
QByteArray logText(const QString& text)
{
    return LdInputValidator::printable(text).toUtf8();
}

void stopInstanceAtExit()
{
    // Asking first keeps instance() from making a loader during exit.
    if (LdSingleton<LdPictureLoader>::exists())
        LdPictureLoader::instance()->stop();
}
} // namespace

LdPictureLoader* LdPictureLoader::instance()
{
    bool created = false;
    LdPictureLoader* loader =
        LdSingleton<LdPictureLoader>::instance([] { return new LdPictureLoader(); }, &created);
    // A decode reads Qt's picture plugins: it must end before Qt's globals do.
    if (created)
        qAddPostRoutine(stopInstanceAtExit);
    return loader;
}

LdPictureLoader::LdPictureLoader(QObject* parent) : QObject(parent)
{
    // One picture at a time: the memory of one decode is the most it costs.
    m_pool.setMaxThreadCount(1);
}

LdPictureLoader::~LdPictureLoader()
{
    stop();
}

void LdPictureLoader::stop()
{
    // Set before the wait, so that the running decode sees it and ends early instead of being
    // waited out in full.
    m_bStopped = true;
    m_pool.clear();
    m_pool.waitForDone();
}

void LdPictureLoader::load(const QString& path, const QSize& box, QObject* context, Done done)
{
    if (!done || m_bStopped)
        return;
    const quint64 id = m_nNextId++;
    // Callback and context stay here; the job carries only id, path and box.
    m_hashPending.insert(id, Request{path, QPointer<QObject>(context), std::move(done)});
    m_pool.start([this, id, path, box] {
        QImage picture;
        // An empty or already refused path skips the decode but is still answered, with a null
        // picture.
        if (!path.isEmpty() && !LdServerPicture::wasRefused(path)) {
            const LdServerPicture::Result result = LdServerPicture::decodeFile(
                path, box, LdServerPicture::kMaxPixels, [this] { return m_bStopped.load(); });
            if (result.outcome == LdServerPicture::Outcome::Ok) {
                picture = result.image;
            } else if (result.outcome == LdServerPicture::Outcome::Cancelled) {
                LD_LOGI("picture not decoded, the loader stops: %s", logText(path).constData());
            } else if (result.outcome == LdServerPicture::Outcome::TooLarge) {
                LD_LOGW("picture refused: %s, %s", logText(result.reason).constData(),
                        logText(path).constData());
                LdServerPicture::reportRefused(path, result, path);
            } else {
                LD_LOGI("picture not shown: %s, %s", logText(result.reason).constData(),
                        logText(path).constData());
            }
        }
        // The loader outlives its jobs: its destructor waits for them.
        QMetaObject::invokeMethod(
            this, [this, id, picture] { finish(id, picture); }, Qt::QueuedConnection);
    });
}

void LdPictureLoader::finish(quint64 id, const QImage& picture)
{
    // Taken out before the callback runs, so done may call load again and pendingCount no longer
    // counts this request.
    const Request request = m_hashPending.take(id);
    if (request.context && request.done)
        request.done(picture);
    emit answered(request.path);
}
