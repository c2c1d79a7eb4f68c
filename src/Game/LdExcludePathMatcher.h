#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The excluded paths of one configuration, ready for many lookups. An excluded path excludes every
// path that begins with it (letter case counts). The prefixes are kept sorted with every prefix
// that another one already covers left out: then the only candidate for a path is the greatest
// prefix not after it, found by binary search, and an exact path is just a prefix equal to it.
class LdExcludePathMatcher
{
public:
    LdExcludePathMatcher() = default;
    explicit LdExcludePathMatcher(const QStringList& prefixes);

    // True when path begins with one of the prefixes; an empty path never does.
    bool matches(const QString& path) const;
    bool isEmpty() const { return m_prefixes.isEmpty(); }
    // The prefixes still needed, sorted.
    const QVector<QString>& prefixes() const { return m_prefixes; }

private:
    QVector<QString> m_prefixes;
};
