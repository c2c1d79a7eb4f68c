#include "Game/LdCdnSwitchReport.h"

#include "Game/LdGameValidCdnList.h"

#include <QStringList>

LdCdnSwitchReport::LdCdnSwitchReport(int intervalMs, std::function<void()> send)
    : m_nIntervalMs(intervalMs), m_fnSend(std::move(send))
{
    m_timer.setInterval(intervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_fnSend(); });
}

void LdCdnSwitchReport::begin()
{
    if (m_bActive)
        return;
    m_timer.start(m_nIntervalMs);
    m_fnSend();
    m_bActive = true;
}

void LdCdnSwitchReport::downloadStarted()
{
    if (m_bActive)
        m_timer.start(m_nIntervalMs);
}

void LdCdnSwitchReport::downloadStopped()
{
    m_timer.stop();
}

void LdCdnSwitchReport::filesDone()
{
    m_timer.stop();
    m_bActive = false;
}

QList<QVariantMap> LdCdnSwitchReport::entries(const QList<RetryRecord>& records, const QString& eventId,
                                              QString& line)
{
    QList<QVariantMap> list;
    line = QStringLiteral("download_event_id: ") + eventId;
    for (const RetryRecord& record : records) {
        QVariantMap entry;
        QStringList pairs;
        for (int reason = 0;; ++reason) {
            const QString name = LdGameValidCdnList::retryReasonName(reason);
            if (name.isEmpty())
                break;
            const QString count = record.value(name, QStringLiteral("0"));
            entry.insert(name, count);
            pairs << QStringLiteral("\"%1\": \"%2\"").arg(name, count);
        }
        list.append(entry);
        line += QStringLiteral(", {") + pairs.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    return list;
}
