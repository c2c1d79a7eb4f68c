/*
 * Times the CDN switch reports with one repeating timer and formats their counts. begin()
 * activates reporting, a stop only halts the timer, a start resumes it if reporting is active, and
 * filesDone() ends it so that a later begin() reports afresh.
 */
#include "Game/LdCdnSwitchReport.h"

#include "Game/LdGameValidCdnList.h"

#include <QStringList>

LdCdnSwitchReport::LdCdnSwitchReport(int intervalMs, std::function<void()> send, QObject* owner)
    : m_nIntervalMs(intervalMs), m_fnSend(std::move(send)), m_pTimer(new QTimer(owner))
{
    m_pTimer->setInterval(intervalMs);
    QObject::connect(m_pTimer, &QTimer::timeout, m_pTimer, [this] { m_fnSend(); });
}

LdCdnSwitchReport::~LdCdnSwitchReport()
{
    // As a member of its owner, this object goes before the owner's QObject part deletes its
    // children, so the timer is deleted just once.
    delete m_pTimer;
}

void LdCdnSwitchReport::begin()
{
    if (m_bActive)
        return;
    m_pTimer->start(m_nIntervalMs);
    m_fnSend();
    m_bActive = true;
}

void LdCdnSwitchReport::downloadStarted()
{
    if (m_bActive)
        m_pTimer->start(m_nIntervalMs);
}

void LdCdnSwitchReport::downloadStopped()
{
    m_pTimer->stop();
}

void LdCdnSwitchReport::filesDone()
{
    m_pTimer->stop();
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
        // The reasons are numbered from 0 without gaps; the first empty name ends the loop. With
        // reasons a and b, a record holding only a = 2 adds {"a": "2", "b": "0"} to the line.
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
