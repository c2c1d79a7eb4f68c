#include "Game/LdGameDownProgress.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Utils/LdCommonUtil.h"

#include <QMutexLocker>

void LdGameDownProgress::addReceived(qint64 size, qint64 progressDelta)
{
    if (size <= 0)
        return;
    QMutexLocker locker(&m_mutex);
    m_llTickBytes += size;
    m_llWindowBytes += size;
    m_llProgressBytes += progressDelta;
    if (m_llProgressBytes < 0) {
        LD_LOGI("**********totaldownloadSize:%lld", static_cast<long long>(m_llProgressBytes));
        m_llProgressBytes = 0;
    }
}

LdGameDownProgress::Tick LdGameDownProgress::tick(quint32 now, bool downloading)
{
    Tick result;
    QMutexLocker locker(&m_mutex);
    result.bytes = m_llTickBytes;
    m_llTickBytes = 0;
    if (m_nWindowStart == 0)
        m_nWindowStart = now;
    const quint32 span = quint32(now - m_nWindowStart);
    if (span != 0) {
        m_llSpeed = m_llWindowBytes * 1000 / qint64(span);
        LdFileUtil::formatSize(m_llSpeed, m_strSpeed);
    }
    if (span >= m_nWindowMs || !downloading) {
        m_nWindowStart = now;
        m_llWindowBytes = 0;
    }
    result.speedText = m_strSpeed;
    return result;
}

void LdGameDownProgress::restartWindow(quint32 now)
{
    QMutexLocker locker(&m_mutex);
    m_nWindowStart = now;
    m_llWindowBytes = 0;
    m_llSpeed = 0;
    m_strSpeed = QStringLiteral("0KB");
}

qint64 LdGameDownProgress::speed() const
{
    QMutexLocker locker(&m_mutex);
    return m_llSpeed;
}

LdGameDownProgress::View LdGameDownProgress::view(qint64 done, qint64 total)
{
    View result;
    QMutexLocker locker(&m_mutex);
    if (done >= total) {
        result.restTime = QStringLiteral("00:00:00");
        result.percent = 100.0f;
        m_llProgressBytes = qMin(done, total);
        result.progress = m_llProgressBytes;
        return result;
    }
    if (m_llSpeed < 1) {
        result.restTime = QStringLiteral("--:--:--");
    } else {
        const qint64 left = total - done;
        LdCommonUtil::formatSeconds(result.restTime, left / m_llSpeed + (left % m_llSpeed != 0 ? 1 : 0));
    }
    if (total > 0) {
        // Only the local size says the download is complete.
        if (m_llProgressBytes >= total)
            m_llProgressBytes = qint64(double(total) * 0.9999);
        result.percent = float(double(m_llProgressBytes) * 100.0 / double(total));
        if (result.percent >= 100.0f)
            result.percent = 99.99f;
    }
    result.progress = m_llProgressBytes;
    return result;
}

void LdGameDownProgress::resetProgress()
{
    QMutexLocker locker(&m_mutex);
    m_llProgressBytes = 0;
}

qint64 LdGameDownProgress::addChecked(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_llProgressBytes += size;
    return m_llProgressBytes;
}
