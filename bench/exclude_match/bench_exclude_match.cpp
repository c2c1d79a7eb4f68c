// Matching file paths against a long list of excluded paths: the store's matcher (built once per
// configuration) against the plain pass over the list that the check made per file before.
//
//   ld_bench_exclude_match [excluded paths, default 600000] [lookups, default 100000]
//
// Printed, one line per figure:
//   build excluded=<n> ms=<t>
//   lookup matcher n=<lookups> us_per_lookup=<t>
//   lookup linear n=<lookups> us_per_lookup=<t>
//   ratio linear/matcher=<x>
// The linear pass is timed on a sample of the lookups (it is slow). Exit code 0 when both ways
// agree on every sampled path.

#include "Game/LdExcludePathMatcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

namespace {
QString excludedPath(int i)
{
    return QStringLiteral("/Content/Paks/pak%1/").arg(i, 7, 10, QLatin1Char('0'));
}

QString lookedUp(int i, int excluded)
{
    // Half lie under an excluded folder, half beside one.
    return QStringLiteral("/Content/Paks/pak%1%2/file.bin")
        .arg(int((qint64(i) * 7919) % excluded), 7, 10, QLatin1Char('0'))
        .arg(i % 2 == 0 ? QString() : QStringLiteral("x"));
}

bool linearMatches(const QStringList& excluded, const QString& path)
{
    for (const QString& prefix : excluded) {
        if (path.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int excludedCount = args.size() > 1 ? args.at(1).toInt() : 600000;
    const int lookups = args.size() > 2 ? args.at(2).toInt() : 100000;
    if (excludedCount < 1 || lookups < 1) {
        std::fprintf(stderr, "usage: %s [excluded paths] [lookups]\n", qUtf8Printable(args.value(0)));
        return 2;
    }

    QStringList excluded;
    excluded.reserve(excludedCount);
    for (int i = 0; i < excludedCount; ++i)
        excluded << excludedPath(excludedCount - 1 - i);

    QElapsedTimer timer;
    timer.start();
    const LdExcludePathMatcher matcher(excluded);
    std::printf("build excluded=%d ms=%lld\n", excludedCount, static_cast<long long>(timer.elapsed()));

    QStringList paths;
    paths.reserve(lookups);
    for (int i = 0; i < lookups; ++i)
        paths << lookedUp(i, excludedCount);

    int hits = 0;
    timer.restart();
    for (const QString& path : qAsConst(paths))
        hits += matcher.matches(path) ? 1 : 0;
    const double matcherUs = double(timer.nsecsElapsed()) / 1000.0 / lookups;
    std::printf("lookup matcher n=%d us_per_lookup=%.3f hits=%d\n", lookups, matcherUs, hits);

    const int sample = qMin(lookups, 50);
    bool agree = true;
    timer.restart();
    for (int i = 0; i < sample; ++i)
        agree = linearMatches(excluded, paths.at(i)) == matcher.matches(paths.at(i)) && agree;
    const double linearUs = double(timer.nsecsElapsed()) / 1000.0 / sample;
    std::printf("lookup linear n=%d us_per_lookup=%.1f\n", sample, linearUs);
    std::printf("ratio linear/matcher=%.0f\n", matcherUs > 0 ? linearUs / matcherUs : 0.0);
    if (!agree)
        std::printf("the two ways disagree\n");
    return agree ? 0 : 1;
}
