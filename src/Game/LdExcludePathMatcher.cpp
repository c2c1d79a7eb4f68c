#include "Game/LdExcludePathMatcher.h"

#include <algorithm>

LdExcludePathMatcher::LdExcludePathMatcher(const QStringList& prefixes)
{
    QVector<QString> sorted = prefixes.toVector();
    std::sort(sorted.begin(), sorted.end());
    m_prefixes.reserve(sorted.size());
    // In sorted order everything that begins with a kept prefix follows it directly, so comparing
    // with the last kept one is enough.
    for (const QString& prefix : qAsConst(sorted)) {
        if (!m_prefixes.isEmpty() && prefix.startsWith(m_prefixes.last(), Qt::CaseSensitive))
            continue;
        m_prefixes.append(prefix);
    }
    m_prefixes.squeeze();
}

bool LdExcludePathMatcher::matches(const QString& path) const
{
    if (path.isEmpty() || m_prefixes.isEmpty())
        return false;
    // A prefix of path sorts at or before it, and no kept prefix lies between it and path.
    const auto after = std::upper_bound(m_prefixes.cbegin(), m_prefixes.cend(), path);
    if (after == m_prefixes.cbegin())
        return false;
    return path.startsWith(*(after - 1), Qt::CaseSensitive);
}
