#include "Thread/LdUpdateThread.h"

#include "Common/LdLog.h"
#include "Network/LdClientDownload.h"

#include <QEventLoop>
#include <QFile>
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
    m_bHasPackage = model != nullptr;
    m_package = model ? model->snapshot() : LdUpdatePackage();
}

void LdUpdateThread::run()
{
    m_bEnded = false;
    QObject context;
    {
        std::lock_guard<std::mutex> locker(m_downloadMutex);
        m_pContext = &context;
    }
    runDownload();
    LdClientDownload* download = nullptr;
    {
        std::lock_guard<std::mutex> locker(m_downloadMutex);
        download = m_pDownload;
        m_pDownload = nullptr;
        m_pContext = nullptr;
    }
    delete download;
}

void LdUpdateThread::fail(const QString& message)
{
    if (m_bEnded)
        return;
    m_bEnded = true;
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
    if (path.isEmpty()) {
        LD_LOGW("no cache path for the installer");
        fail(QStringLiteral("no cache path for the installer"));
        return;
    }

    auto* download = new LdClientDownload(url);
    connect(download, &LdClientDownload::ldProgress, download, [this](qlonglong size) {
        if (size > 0)
            emit progress(size);
    });
    connect(download, &LdClientDownload::ldFinished, download, [this](int, int) {
        if (m_bEnded)
            return;
        m_bEnded = true;
        emit finished();
        quitLoop();
    });
    connect(download, &LdClientDownload::ldError, download, [this](int, const QString& message) {
        fail(message);
        quitLoop();
    });
    {
        std::lock_guard<std::mutex> locker(m_downloadMutex);
        m_pDownload = download;
    }

    qint64 size = 0;
    const QFileInfo info(path);
    if (info.exists())
        size = info.size();
    if (size == m_package.installerSize && size > 0 && m_package.cacheFileValid()) {
        // Already complete: nothing to fetch, but the caller still learns that the download ended.
        emit progress(size);
        m_bEnded = true;
        emit finished();
        return;
    }
    if (size > 0 && size >= m_package.installerSize) {
        QFile::remove(path);
        size = 0;
    }
    emit progress(size);
    if (m_bStopped)
        return;

    const int result = download->startDownloadFile(size, path, 0);
    if (result != 0) {
        LD_LOGE("download file error, %lld : %s", size, utf8(path).constData());
        fail(QString("download file error, %1 : %2").arg(size).arg(path));
        return;
    }
    if (!m_bEnded && !m_bStopped) {
        QEventLoop loop;
        m_pLoop = &loop;
        loop.exec();
        m_pLoop = nullptr;
    }
}

void LdUpdateThread::quitLoop()
{
    if (m_pLoop)
        m_pLoop->quit();
}

void LdUpdateThread::start(QThread::Priority priority)
{
    if (isRunning())
        return;
    m_bStopped = false;
    QThread::start(priority);
}

void LdUpdateThread::stop()
{
    std::lock_guard<std::mutex> locker(m_downloadMutex);
    m_bStopped = true;
    if (m_pDownload)
        m_pDownload->cancel();
    if (m_pContext)
        QMetaObject::invokeMethod(
            m_pContext, [this] { quitLoop(); }, Qt::QueuedConnection);
    if (isRunning())
        requestInterruption();
}
