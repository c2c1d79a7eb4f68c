#include "Game/LdGameDownManager.h"

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdEXE.h"
#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFileUtil.h"
#include "Platform/LdTick.h"
#include "Widget/Home/LdUIManager.h"

#include <QJsonValue>
#include <QMetaType>
#include <QMutexLocker>

namespace {
bool isOn(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}

QString formatted(qint64 size)
{
    QString text;
    LdFileUtil::formatSize(size, text);
    return text;
}
} // namespace

LdGameDownManager* LdGameDownManager::instance()
{
    return LdSingleton<LdGameDownManager>::instance([] { return new LdGameDownManager(); });
}

LdGameDownManager::LdGameDownManager(LdChunkDownloadManager* chunk, QObject* parent) : QObject(parent)
{
    // Queued signals of the download paths carry these.
    qRegisterMetaType<LdEXE::DOWNLOAD_RETRY_REASON>("LdEXE::DOWNLOAD_RETRY_REASON");
    LdCDNData::registerMetaTypes();

    LdChunkDownloadManager* engine = chunk ? chunk : LdChunkDownloadManager::Instance();
    LdUIManager* ui = LdUIManager::getInstance();
    connect(engine, &LdChunkDownloadManager::SignalCheckedSizeUpdate, this,
            &LdGameDownManager::SlotUpdateCheckedFilesProgress);
    connect(ui, &LdUIManager::SignalCancelChecking, engine, &LdChunkDownloadManager::AbortChunkDownload);
    connect(engine, &LdChunkDownloadManager::SignalCheckAborted, ui,
            &LdUIManager::SignalGameFileCheckingAborted);
}

quint32 LdGameDownManager::tick() const
{
    return m_fnTick ? m_fnTick() : LdPlatform::tickCount();
}

bool LdGameDownManager::logDue(quint32& last, bool& logged)
{
    const quint32 now = tick();
    QMutexLocker locker(&m_mutex);
    if (logged && quint32(now - last) < kCheckLogIntervalMs)
        return false;
    logged = true;
    last = now;
    return true;
}

void LdGameDownManager::UpdateDownloadExperiment(const QJsonObject& root)
{
    bool flags[4] = {false, false, false, false};
    const QJsonObject experiment = root.value(QStringLiteral("experiment")).toObject();
    const QJsonObject download = experiment.value(QStringLiteral("download")).toObject();
    if (!root.isEmpty() && !experiment.isEmpty() && !download.isEmpty()) {
        const char* const keys[4] = {"dropNetworkError", "disabledCompressed", "dropWrongContentLength",
                                     "dropWrongContentEncoding"};
        for (int i = 0; i < 4; ++i) {
            const QJsonValue value = download.value(QLatin1String(keys[i]));
            if (value.isDouble())
                flags[i] = isOn(value);
        }
    }
    m_bDropNetworkError.store(flags[0]);
    m_bDisabledCompressed.store(flags[1]);
    m_bDropWrongContentLength.store(flags[2]);
    m_bDropWrongContentEncoding.store(flags[3]);
    LD_LOGI("update download experiment: m_bDropNetworkError: %d, m_bDisabledCompressed: %d, "
            "m_bDropWrongContentLength: %d, m_bDropWrongContentEncoding: %d, ",
            int(flags[0]), int(flags[1]), int(flags[2]), int(flags[3]));
}

void LdGameDownManager::markCheckStart()
{
    const quint32 now = tick();
    QMutexLocker locker(&m_mutex);
    m_nCheckStartTick = now;
}

void LdGameDownManager::markCheckEnd()
{
    const quint32 now = tick();
    QMutexLocker locker(&m_mutex);
    m_nCheckEndTick = now;
}

quint32 LdGameDownManager::getCheckStartTick() const
{
    QMutexLocker locker(&m_mutex);
    return m_nCheckStartTick;
}

qint64 LdGameDownManager::getCheckElapsedTime() const
{
    QMutexLocker locker(&m_mutex);
    // Ticks wrap at 2^32: the difference is taken modulo 2^32.
    return qint64(quint32(m_nCheckEndTick - m_nCheckStartTick));
}

void LdGameDownManager::setCheckProgress(qint64 count, float percent)
{
    Q_UNUSED(count)
    emit updateCheckFilesProgressSignal(percent);
}

void LdGameDownManager::updateCheckProgress(float percent)
{
    if (logDue(m_nLastCheckLog, m_bCheckLogged))
        LD_LOGI("current updateCheckFilesProgressSignal: %f", double(percent));
    emit updateCheckFilesProgressSignal(percent);
}

void LdGameDownManager::resetCheckProgress()
{
    QMutexLocker locker(&m_mutex);
    m_llProgressBytes = 0;
    m_bCheckNeedDownload = false;
    m_llCheckedFiles = 0;
}

void LdGameDownManager::addCheckedSize(qint64 size, qint64 total)
{
    if (size <= 0 || total <= 0)
        return;
    qint64 progress = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_llProgressBytes += size;
        progress = m_llProgressBytes;
    }
    float percent = float(double(progress) * 100.0 / double(total));
    // A check never shows 100 before its result is known.
    if (percent >= 100.0f)
        percent = 99.999f;
    emit updateDownloadUISpeed(percent, QStringLiteral("0KB"), QStringLiteral("--:--:--"),
                               QStringLiteral("%1/%2").arg(formatted(progress), formatted(total)));
}

void LdGameDownManager::addCheckedFile(qint64 size, bool skipCount)
{
    Q_UNUSED(size)
    if (skipCount)
        return;
    QMutexLocker locker(&m_mutex);
    ++m_llCheckedFiles;
}

qint64 LdGameDownManager::getCheckedFileCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_llCheckedFiles;
}

void LdGameDownManager::setCheckNeedDownload(bool needDownload)
{
    QMutexLocker locker(&m_mutex);
    m_bCheckNeedDownload = needDownload;
}

bool LdGameDownManager::isCheckNeedDownload() const
{
    QMutexLocker locker(&m_mutex);
    return m_bCheckNeedDownload;
}

void LdGameDownManager::SlotUpdateCheckedFilesProgress(qulonglong llCheckDoneSize, qulonglong llTotalSize)
{
    // An empty list has nothing left to check.
    const float percent =
        llTotalSize == 0 ? 0.0f : float(double(llCheckDoneSize) * 100.0 / double(llTotalSize));
    if (logDue(m_nLastChunkCheckLog, m_bChunkCheckLogged))
        LD_LOGI("current chunk updateCheckFilesProgressSignal by chunk: %f%%", double(percent));
    emit updateCheckFilesProgressSignal(percent);
}
