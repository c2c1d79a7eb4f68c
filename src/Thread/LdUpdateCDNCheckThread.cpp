/*
 * Measures download endpoints by fetching parts of the real installer from them in turn.
 * testEndpoints() walks the copied list, startTask() blocks while one endpoint transfers, and the
 * bytes and time of that transfer become its score. The walk ends early on a cancel, a download
 * that cannot start or a complete valid installer. Whatever ended it, finish() stores the choice
 * and reports. The result members are not reset, so one object serves one run.
 */
#include "Thread/LdUpdateCDNCheckThread.h"

#include "Common/LdLog.h"
#include "Thread/LdUpdateThread.h"

#include <QElapsedTimer>
#include <QFileInfo>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

LdUpdateCDNCheckThread::LdUpdateCDNCheckThread(LdUpdateModel* model, QObject* parent)
    : QThread(parent), m_pModel(model)
{
    // didFinish carries this pointer type from the worker to a receiver on another thread; a
    // queued connection can copy the argument only when its type is registered.
    qRegisterMetaType<LdUpdateModel*>("LdUpdateModel*");
    if (m_pModel)
        m_package = m_pModel->snapshot();
    LD_LOGI("ctor");
}

LdUpdateCDNCheckThread::~LdUpdateCDNCheckThread()
{
    // The worker uses members of this object, so destruction must wait for run() to return;
    // cancelling first keeps that wait short.
    if (isRunning()) {
        cancel();
        wait();
    }
    LD_LOGI("dtor");
}

void LdUpdateCDNCheckThread::run()
{
    testEndpoints();
    finish();
    m_download.release();
}

void LdUpdateCDNCheckThread::testEndpoints()
{
    LD_LOGI("run");
    if (!m_pModel) {
        LD_LOGI("m_model is null");
        return;
    }
    LD_LOGI("cdn list size:%d", int(m_package.cdnList.size()));
    if (m_package.cdnList.isEmpty()) {
        LD_LOGI("cdn list is null");
        return;
    }
    if (m_package.cachePath.isEmpty() || !LdUpdateModel::makeInstallerFolder(m_package.cachePath)) {
        // An installer whose name is not a plain file name is never downloaded.
        LD_LOGW("no cache path for the installer, no endpoint tested");
        return;
    }

    LD_LOGI("cachePath %s", utf8(m_package.cachePath).constData());

    for (LdCDNData endpoint : qAsConst(m_package.cdnList)) {
        if (m_bCanceled) {
            LD_LOGI("m_canceled is true,  exit run");
            return;
        }
        // Started before the request, so the time spent connecting counts against the endpoint
        // too.
        QElapsedTimer clock;
        clock.start();
        LD_LOGI("start check cdn, url:%s", utf8(endpoint.url).constData());
        if (!startTask(endpoint, m_package.cachePath))
            return;
        // A complete installer ends the walk before this endpoint is scored, so the selection
        // stays at the best earlier one, or empty if this was the first.
        if (m_bComplete)
            return;

        // A transfer that ends within the same millisecond would give 0; the score is computed
        // with at least 1 ms.
        const qint64 elapsed = qMax<qint64>(clock.elapsed(), 1);
        const float value = endpoint.CalcScore(m_llDownloadSize, elapsed);
        LD_LOGI("%lld : %lld : %lf", m_llDownloadSize, elapsed, double(value));
        // Lower is better, and 0 means nothing has been scored yet: scores of 5, 3 and 4 select
        // the second endpoint.
        if (m_fBestValue == 0 || m_fBestValue > value) {
            m_fBestValue = value;
            m_selected = endpoint;
        }
    }
}

// A false return ends the whole walk, not just this endpoint. A transfer that started and then
// failed returns true, so the next endpoint still gets its turn.
bool LdUpdateCDNCheckThread::startTask(const LdCDNData& endpoint, const QString& cachePath)
{
    if (!m_pModel)
        return false;
    m_llDownloadSize = 0;
    qint64 offset = 0;
    // The size is read from disk for each endpoint, because the previous one may have added to the
    // file: if it left 40 bytes, this one starts at offset 40.
    const QFileInfo info(cachePath);
    if (info.isFile() && info.isReadable())
        offset = info.size();

    LdBoundedDownload::Request request;
    request.url = m_package.downloadUrl(endpoint);
    request.path = cachePath;
    request.offset = offset;
    request.maxBytes =
        m_package.installerSize > 0 ? m_package.installerSize : LdUpdateThread::kMaxInstallerBytes;
    request.timeLimitMs = m_nTestDurationMs;
    request.checkIntervalMs = kDownloadTimeOutMs;
    LD_LOGI("download file start offset : %lld, url:%s", offset, utf8(request.url).constData());

    LdBoundedDownload::Callbacks callbacks;
    callbacks.started = [this, offset] {
        emit resetDownloadProgress(offset);
        LD_LOGI("start check cdn timer");
    };
    callbacks.progress = [this](qint64 bytes) {
        // Counts only what this endpoint delivered; the resumed offset stays out, or later
        // endpoints would be credited with earlier ones' bytes.
        m_llDownloadSize += bytes;
        emit downloadReceiveSize(bytes);
    };
    const LdBoundedDownload::Result result = m_download.fetch(request, callbacks);
    // A cancel before the transfer started is not a failed start: it passes through the switch,
    // and the caller then stops at its own cancel check.
    if (!result.started && result.outcome != LdBoundedDownload::Outcome::Cancelled) {
        LD_LOGI("startDownloadFile fail %d", result.code);
        return false;
    }
    switch (result.outcome) {
    case LdBoundedDownload::Outcome::TimeUp:
        LD_LOGI("check cdn speed time out m_downloadSize=%lld", m_llDownloadSize);
        LD_LOGI("stop check cdn timer");
        break;
    case LdBoundedDownload::Outcome::Failed:
        LD_LOGI("download connect fail, code:%d, errmsg:%s, url:%s", result.code,
                utf8(result.message).constData(), utf8(request.url).constData());
        break;
    case LdBoundedDownload::Outcome::Finished:
        LD_LOGI("download finished, ldCode:%d, code:%d, url:%s", result.ldCode, result.code,
                utf8(request.url).constData());
        if (m_package.cacheFileValid()) {
            m_bComplete = true;
            break;
        }
        LD_LOGI("file download finish but not valid");
        // A transfer the network cut short ends like a finished one: its bytes are good and the
        // next transfer resumes after them. Only a whole file with the wrong MD5 is thrown away.
        if (QFileInfo(m_package.cachePath).size() < m_package.installerSize) {
            // With 60 of 100 bytes on disk the file stays, and the next endpoint asks for offset
            // 60.
            LD_LOGI("installer incomplete, the next transfer resumes it");
            break;
        }
        LD_LOGI("delete down file cache and reset download progress");
        m_package.deleteCacheFile();
        emit resetDownloadProgress(0);
        m_llDownloadSize = 0;
        break;
    case LdBoundedDownload::Outcome::TooLarge:
        // The cache file was deleted: the next endpoint starts from nothing.
        LD_LOGW("installer over %lld bytes from %s", request.maxBytes, utf8(request.url).constData());
        emit resetDownloadProgress(0);
        m_llDownloadSize = 0;
        break;
    case LdBoundedDownload::Outcome::Cancelled:
        break;
    }
    endTask();
    return true;
}

void LdUpdateCDNCheckThread::endTask()
{
    LD_LOGI("endTask");
}

void LdUpdateCDNCheckThread::cancel()
{
    LD_LOGI("manual canceled");
    // Set before the download is cancelled, so that when fetch() returns because of it, the loop
    // already sees the flag and starts no other endpoint.
    m_bCanceled = true;
    m_download.cancel();
}

void LdUpdateCDNCheckThread::finish()
{
    LD_LOGI("finish");
    // Stored before the signal, so a receiver of didFinish finds the choice in the model. The
    // generation is the one copied by the constructor, which lets the model recognise a choice
    // made for an older package.
    if (m_pModel)
        m_pModel->setSelectedCdn(m_selected, m_package.generation);
    emit didFinish(m_pModel, m_bComplete, m_bCanceled);
}
