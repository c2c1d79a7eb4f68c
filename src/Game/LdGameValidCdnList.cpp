/*
 * Keeps a ranked CDN list with the base path it belongs to and counts download retries per CDN and
 * reason. set() fills the list, the path and one zeroed record per CDN; isCurrent() tells whether
 * that list can still be used, url() builds addresses from it and recordRetry() raises the
 * counters. url() counts positions from 0, recordRetry() counts attempts from 1.
 */
#include "Game/LdGameValidCdnList.h"

namespace {
// The position is the number retryReasonName() takes, and the text is a key in each record, so
// order and spelling both matter.
const char* const kRetryReasonNames[] = {"SizeInvalid",        "DownloadError",      "DownloadFinishError",
                                         "ChunkRequestError",  "ChunkHTTPCodeError", "ChunkSizeError",
                                         "ChunkMD5WrongError", "ChunkFileError",     "ChunkNoDataError"};
constexpr int kRetryReasonCount = int(sizeof(kRetryReasonNames) / sizeof(kRetryReasonNames[0]));
} // namespace

void LdGameValidCdnList::set(const QList<LdCDNData>& cdns, const QString& basePath)
{
    m_cdns = cdns;
    m_strBasePath = basePath;
    m_statistics.clear();
    for (int i = 0; i < m_cdns.size(); ++i) {
        RetryRecord record;
        record.insert(QStringLiteral("old_cdn_url"), m_cdns.at(i).url);
        // The successor wraps: with three CDNs, record 2 names CDN 0. A single CDN names itself.
        record.insert(QStringLiteral("new_cdn_url"), m_cdns.at((i + 1) % m_cdns.size()).url);
        for (const char* name : kRetryReasonNames)
            record.insert(QLatin1String(name), QStringLiteral("0"));
        m_statistics.append(record);
    }
}

void LdGameValidCdnList::clear()
{
    // The statistics stay: they describe the download that used the list.
    m_cdns.clear();
    m_strBasePath.clear();
}

bool LdGameValidCdnList::isCurrent(const QString& basePath, const QList<LdCDNData>& offered) const
{
    if (m_strBasePath.isEmpty() || m_cdns.isEmpty() || m_strBasePath != basePath)
        return false;
    // Only the kept entries are looked up, so an extra CDN in offered does not make the list
    // outdated.
    for (const LdCDNData& valid : m_cdns) {
        bool found = false;
        for (const LdCDNData& cdn : offered) {
            if (!cdn.url.isEmpty() && cdn.hasSameWeights(valid)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

QString LdGameValidCdnList::url(int index) const
{
    if (m_cdns.isEmpty() || m_strBasePath.isEmpty())
        return QString();
    // With three CDNs, index -1 gives -1 % 3 = -1, then (-1 + 3) % 3 = 2, the last entry.
    const int count = m_cdns.size();
    // A negative index wraps like a positive one instead of reading before the list.
    const int at = ((index % count) + count) % count;
    return m_cdns.at(at).url + m_strBasePath;
}

bool LdGameValidCdnList::recordRetry(int retryTimes, const QString& reason)
{
    if (retryTimes < 1 || reason.isEmpty() || m_cdns.isEmpty() || m_statistics.isEmpty())
        return false;
    // With three records, attempts 1 and 4 both land on record 0.
    const int index = (retryTimes - 1) % m_statistics.size();
    RetryRecord& record = m_statistics[index];
    if (!record.contains(reason))
        return false;
    const qulonglong count = record.value(reason).toULongLong();
    record.insert(reason, QString::number(count + 1));
    return true;
}

QString LdGameValidCdnList::retryReasonName(int reason)
{
    if (reason < 0 || reason >= kRetryReasonCount)
        return QString();
    return QLatin1String(kRetryReasonNames[reason]);
}
