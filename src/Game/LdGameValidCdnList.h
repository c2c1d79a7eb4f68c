#pragma once

#include "ChunkDown/LdCDNData.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVector>

// The CDN list as the last speed check ranked it, with the base path it was measured for, and the
// retry statistics of a download over it: one record per CDN ("old_cdn_url", the CDN an attempt
// moves on to as "new_cdn_url", and a count per retry reason), the n-th attempt of a file counted
// on the n-th CDN in turn. A plain value: LdGameFileDataManager owns one and calls it under its
// own mutex, from any thread.
class LdGameValidCdnList
{
public:
    using RetryRecord = QMap<QString, QString>;

    // Takes a ranked list; the statistics start from zero for it.
    void set(const QList<LdCDNData>& cdns, const QString& basePath);
    void clear();
    const QList<LdCDNData>& cdns() const { return m_cdns; }
    int count() const { return m_cdns.size(); }
    // Whether it was measured for basePath and every CDN of it is still offered, with the same
    // weights, among offered.
    bool isCurrent(const QString& basePath, const QList<LdCDNData>& offered) const;
    // The address of the index-th CDN (wrapping both ways) joined with the base path; empty when
    // nothing was measured.
    QString url(int index) const;
    // Counts one more retry for reason (a name of retryReasonName) of the retryTimes-th attempt.
    // False when nothing was counted (no list, an attempt below 1, an unknown reason).
    bool recordRetry(int retryTimes, const QString& reason);
    QList<RetryRecord> retryStatistics() const { return m_statistics.toList(); }

    // The name of a retry reason (LdEXE::DOWNLOAD_RETRY_REASON) in the statistics; empty when
    // out of range.
    static QString retryReasonName(int reason);

private:
    QList<LdCDNData> m_cdns;
    QString m_strBasePath;
    QVector<RetryRecord> m_statistics;
};
