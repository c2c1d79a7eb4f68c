#include "Game/LdGameDownloadTime.h"

#include "File/LdGameDownloadParams.h"
#include "Report/LdEventReport.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QString>

LdGameDownloadParams* LdGameDownloadTime::params() const
{
    return m_pParams ? m_pParams : LdGameDownloadParams::instance();
}

qint64 LdGameDownloadTime::now() const
{
    return m_fnClock ? m_fnClock() : QDateTime::currentMSecsSinceEpoch();
}

void LdGameDownloadTime::loadStored()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_llTime > 0)
            return;
    }
    QString text;
    if (params()->readParams(QStringLiteral("downloadTime"), text) != 0)
        return;
    bool ok = false;
    const qint64 stored = text.toLongLong(&ok);
    if (!ok)
        return;
    QMutexLocker locker(&m_mutex);
    m_llTime = stored;
}

void LdGameDownloadTime::update(bool downloading, bool flush, bool reset)
{
    const qint64 current = now();
    qint64 value = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (m_llLastStamp == 0)
            m_llLastStamp = current;
        if (reset) {
            m_nCalls = 0;
            m_llLastStamp = current;
            return;
        }
        ++m_nCalls;
        if (!((downloading && m_nCalls > kWriteCalls) || (!downloading && flush)))
            return;
        m_nCalls = 0;
        m_llTime += current - m_llLastStamp;
        m_llLastStamp = current;
        value = m_llTime;
    }
    if (params()->updateParams(QStringLiteral("downloadTime"), QString::number(value)) != 0)
        LdEventReport::reportSelfErrorMessage("update game download time error", -1);
}

qint64 LdGameDownloadTime::value() const
{
    QMutexLocker locker(&m_mutex);
    return m_llTime;
}
