#include "Thread/LdUpdateCDNCheckThread.h"

#include "Common/LdLog.h"
#include "Network/LdClientDownload.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}
} // namespace

LdUpdateCDNCheckThread::LdUpdateCDNCheckThread(LdUpdateModel* model, QObject* parent)
    : QThread(parent), m_pModel(model)
{
    qRegisterMetaType<LdUpdateModel*>("LdUpdateModel*");
    if (m_pModel)
        m_package = m_pModel->snapshot();
    LD_LOGI("ctor");
}

LdUpdateCDNCheckThread::~LdUpdateCDNCheckThread()
{
    if (isRunning()) {
        cancel();
        wait();
    }
    LD_LOGI("dtor");
}

void LdUpdateCDNCheckThread::run()
{
    QObject context;
    {
        std::lock_guard<std::mutex> locker(m_contextMutex);
        m_pContext = &context;
    }
    testEndpoints();
    finish();
    {
        std::lock_guard<std::mutex> locker(m_contextMutex);
        m_pContext = nullptr;
    }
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
    if (m_package.cachePath.isEmpty()) {
        // An installer whose name is not a plain file name is never downloaded.
        LD_LOGW("no cache path for the installer, no endpoint tested");
        return;
    }

    m_pTimer = new QTimer();
    m_pTimer->setTimerType(Qt::PreciseTimer);
    m_pTimer->setInterval(m_nTestDurationMs);
    connect(m_pTimer, &QTimer::timeout, m_pTimer, [this] { onTimeout(); });

    LD_LOGI("cachePath %s", utf8(m_package.cachePath).constData());

    for (LdCDNData endpoint : qAsConst(m_package.cdnList)) {
        if (m_bCanceled) {
            LD_LOGI("m_canceled is true,  exit run");
            return;
        }
        QElapsedTimer clock;
        clock.start();
        LD_LOGI("start check cdn, url:%s", utf8(endpoint.url).constData());
        m_bTaskEnded = false;
        if (!startTask(endpoint, m_package.cachePath))
            return;
        if (!m_bTaskEnded && !m_bCanceled) {
            QEventLoop loop;
            m_pLoop = &loop;
            loop.exec();
            m_pLoop = nullptr;
        }
        retireDownload();
        deleteRetired();
        if (m_bComplete)
            return;

        const qint64 elapsed = qMax<qint64>(clock.elapsed(), 1);
        const float value = endpoint.CalcScore(m_llDownloadSize, elapsed);
        LD_LOGI("%lld : %lld : %lf", m_llDownloadSize, elapsed, double(value));
        if (m_fBestValue == 0 || m_fBestValue > value) {
            m_fBestValue = value;
            m_selected = endpoint;
        }
    }
    if (m_pTimer->isActive()) {
        LD_LOGI("stop check cdn timer");
        m_pTimer->stop();
    }
}

bool LdUpdateCDNCheckThread::startTask(const LdCDNData& endpoint, const QString& cachePath)
{
    if (!m_pTimer || !m_pModel)
        return false;
    m_llDownloadSize = 0;
    qint64 offset = 0;
    const QFileInfo info(cachePath);
    if (info.isFile() && info.isReadable())
        offset = info.size();

    const QString url = m_package.downloadUrl(endpoint);
    auto* download = new LdClientDownload(url);
    download->setTimeOut(kDownloadTimeOutMs);
    m_pDownload = download;
    LD_LOGI("download file start offset : %lld, url:%s", offset, utf8(url).constData());

    connect(download, &LdClientDownload::ldError, download,
            [this, download, url](int code, const QString& message) {
                if (download != m_pDownload)
                    return;
                LD_LOGI("download connect fail, code:%d, errmsg:%s, url:%s", code, utf8(message).constData(),
                        utf8(url).constData());
                endTask();
            });
    connect(download, &LdClientDownload::ldFinished, download, [this, download, url](int code, int ldCode) {
        if (download != m_pDownload)
            return;
        LD_LOGI("download finished, ldCode:%d, code:%d, url:%s", ldCode, code, utf8(url).constData());
        if (m_package.cacheFileValid()) {
            m_bComplete = true;
            endTask();
            return;
        }
        LD_LOGI("file download finish but not valid");
        // A transfer the network cut short ends like a finished one: its bytes are good and the
        // next transfer resumes after them. Only a whole file with the wrong MD5 is thrown away.
        if (QFileInfo(m_package.cachePath).size() < m_package.installerSize) {
            LD_LOGI("installer incomplete, the next transfer resumes it");
            endTask();
            return;
        }
        LD_LOGI("delete down file cache and reset download progress");
        m_package.deleteCacheFile();
        emit resetDownloadProgress(0);
        m_llDownloadSize = 0;
        endTask();
    });
    connect(download, &LdClientDownload::ldProgress, download, [this, download](qlonglong size) {
        if (download != m_pDownload || size <= 0)
            return;
        m_llDownloadSize += size;
        emit downloadReceiveSize(size);
    });

    const int result = download->startDownloadFile(offset, cachePath, 0);
    if (result != 0) {
        LD_LOGI("startDownloadFile fail %d", result);
        return false;
    }
    emit resetDownloadProgress(offset);
    if (m_pTimer->isActive()) {
        LD_LOGI("stop check cdn timer");
        m_pTimer->stop();
    }
    LD_LOGI("start check cdn timer");
    m_pTimer->start();
    return true;
}

void LdUpdateCDNCheckThread::onTimeout()
{
    LD_LOGI("check cdn speed time out m_downloadSize=%lld", m_llDownloadSize);
    if (m_pTimer->isActive()) {
        LD_LOGI("stop check cdn timer");
        m_pTimer->stop();
    }
    endTask();
}

void LdUpdateCDNCheckThread::endTask()
{
    LD_LOGI("endTask");
    retireDownload();
    m_bTaskEnded = true;
    if (m_pLoop)
        m_pLoop->quit();
}

void LdUpdateCDNCheckThread::cancel()
{
    LD_LOGI("manual canceled");
    m_bCanceled = true;
    std::lock_guard<std::mutex> locker(m_contextMutex);
    if (m_pContext)
        QMetaObject::invokeMethod(
            m_pContext, [this] { endTask(); }, Qt::QueuedConnection);
}

void LdUpdateCDNCheckThread::retireDownload()
{
    if (!m_pDownload)
        return;
    // Deleted later from run(), never inside one of its own signals.
    m_pDownload->cancel();
    m_lstRetired.append(m_pDownload);
    m_pDownload = nullptr;
}

void LdUpdateCDNCheckThread::deleteRetired()
{
    qDeleteAll(m_lstRetired);
    m_lstRetired.clear();
}

void LdUpdateCDNCheckThread::finish()
{
    LD_LOGI("finish");
    if (m_pModel)
        m_pModel->setSelectedCdn(m_selected, m_package.generation);
    if (m_pTimer) {
        if (m_pTimer->isActive()) {
            LD_LOGI("stop check cdn timer");
            m_pTimer->stop();
        }
        delete m_pTimer;
        m_pTimer = nullptr;
    }
    retireDownload();
    deleteRetired();
    emit didFinish(m_pModel, m_bComplete, m_bCanceled);
}
