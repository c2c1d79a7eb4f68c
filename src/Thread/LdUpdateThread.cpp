/*
 * Downloads the installer on a worker thread from the endpoint already chosen in the package.
 * runDownload() checks the copied package, decides whether the cached file is complete, resumable
 * or to be dropped, and then blocks in fetch(), turning its outcome into finished or error. The
 * object can run again: setModel() replaces the package between runs and start() clears the
 * previous cancel.
 */
#include "Thread/LdUpdateThread.h"

#include "Common/LdLog.h"

#include <QFileInfo>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

LdUpdateThread::LdUpdateThread(LdUpdateModel* model, QObject* parent) : QThread(parent)
{
    setModel(model);
}

LdUpdateThread::~LdUpdateThread()
{
    if (isRunning()) {
        stop();
        wait();
    }
}

void LdUpdateThread::setModel(LdUpdateModel* model)
{
    // Kept apart from the package because a null model leaves a default package, which could not
    // be told from a real one by itself.
    m_bHasPackage = model != nullptr;
    m_package = model ? model->snapshot() : LdUpdatePackage();
}

void LdUpdateThread::run()
{
    runDownload();
    m_download.release();
}

void LdUpdateThread::fail(const QString& message)
{
    emit error(message);
}

void LdUpdateThread::runDownload()
{
    if (!m_bHasPackage) {
        LD_LOGI("m_model is null");
        fail(QStringLiteral("m_model is null"));
        return;
    }
    if (!m_package.selectedCdn) {
        LD_LOGI("cdnData is null");
        fail(QStringLiteral("cdnData is null"));
        return;
    }
    const QString url = m_package.downloadUrl(m_package.selectedCdn);
    if (url.isEmpty()) {
        LD_LOGI("url is empty");
        fail(QStringLiteral("url is empty"));
        return;
    }
    const QString path = m_package.cachePath;
    if (path.isEmpty() || !LdUpdateModel::makeInstallerFolder(path)) {
        LD_LOGW("no cache path for the installer");
        fail(QStringLiteral("no cache path for the installer"));
        return;
    }

    qint64 size = 0;
    const QFileInfo info(path);
    if (info.exists())
        size = info.size();
    // The test for more than 0 bytes matters when no size is known: a missing file would otherwise
    // match an installerSize of 0.
    if (size == m_package.installerSize && size > 0 && m_package.cacheFileValid()) {
        // Already complete: nothing to fetch, but the caller still learns that the download ended.
        emit progress(size);
        emit finished();
        return;
    }
    // A file of full size or more has nothing left to resume, so it is dropped. With an
    // installerSize of 0, 40 cached bytes also meet this test, so such a download starts again
    // from 0.
    if (size > 0 && size >= m_package.installerSize) {
        LdUpdateModel::removeInstallerFile(path);
        size = 0;
    }
    // The first progress value is the size already on disk; the later ones carry the bytes of each
    // step, so a receiver adds them up.
    emit progress(size);

    LdBoundedDownload::Request request;
    request.url = url;
    request.path = path;
    request.offset = size;
    request.maxBytes = m_package.installerSize > 0 ? m_package.installerSize : kMaxInstallerBytes;
    LdBoundedDownload::Callbacks callbacks;
    callbacks.progress = [this](qint64 bytes) { emit progress(bytes); };
    const LdBoundedDownload::Result result = m_download.fetch(request, callbacks);
    switch (result.outcome) {
    case LdBoundedDownload::Outcome::Finished:
        emit finished();
        break;
    // Silent by design of stop(): neither finished nor error follows.
    case LdBoundedDownload::Outcome::Cancelled:
        break;
    case LdBoundedDownload::Outcome::TooLarge:
        LD_LOGW("installer larger than %lld bytes: %s", request.maxBytes, utf8(url).constData());
        fail(QStringLiteral("installer larger than %1 bytes").arg(request.maxBytes));
        break;
    case LdBoundedDownload::Outcome::Failed:
    // No time limit is set in this request; TimeUp is handled like a failure so that the run would
    // still end with a signal.
    case LdBoundedDownload::Outcome::TimeUp:
        if (!result.started)
            LD_LOGE("download file error, %lld : %s", size, utf8(path).constData());
        fail(result.message.isEmpty() ? QString("download file error, %1 : %2").arg(size).arg(path)
                                      : result.message);
        break;
    }
}

void LdUpdateThread::start(QThread::Priority priority)
{
    if (isRunning())
        return;
    // Reset only once no run is active; doing it earlier would wipe out a stop() meant for the run
    // in progress.
    m_download.reset();
    QThread::start(priority);
}

void LdUpdateThread::stop()
{
    m_download.cancel();
    if (isRunning())
        requestInterruption();
}
