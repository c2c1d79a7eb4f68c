#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

// The CDN addresses that failed lately, for the whole process. An index may list more CDNs than a
// list keeps (LdCDNData::kMaxListEntries): the list is then made of those that did not fail first,
// so that when the first ones refuse, the next read of the index reaches the ones after them. A
// failure counts until the address works again or kPenaltyMs have passed.
//
//     LdCdnHealth::instance()->markFailed(cdn.url);     // a request to it failed
//     LdCdnHealth::instance()->markWorking(cdn.url);    // one succeeded
//
// Thread-safe.
class LdCdnHealth
{
public:
    static constexpr qint64 kPenaltyMs = qint64(10) * 60 * 1000;
    // Addresses remembered at most; the oldest failure is forgotten first.
    static constexpr int kMaxRemembered = 1024;

    static LdCdnHealth* instance();
    // A private record; tests build one. clock: milliseconds of a monotonic clock (null: the
    // system's).
    explicit LdCdnHealth(std::function<qint64()> clock = nullptr);

    void markFailed(const QString& url);
    void markWorking(const QString& url);
    // Failed within kPenaltyMs and not working since.
    bool isFailing(const QString& url) const;

private:
    qint64 now() const;

    const std::function<qint64()> m_clock;
    mutable QMutex m_mutex;
    QHash<QString, qint64> m_hashFailedAt;
};
