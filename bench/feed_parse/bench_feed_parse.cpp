// Parses hostile and huge home feeds with LdGameModelManager::parseHomeData on the calling thread,
// as the launcher does on its main thread.
// Usage: ld_bench_feed_parse [rounds, default 3]
// Every figure is the best of the rounds; a release build gives the figures that matter.

#include "Common/LdLog.h"
#include "System/LdAppInfo.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdGameModelManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <limits>

namespace {
// Puts plain integers where validFeed() has record objects, in both the slideshow and the news
// contents, so the JSON is well formed but no element has the expected shape. The two lists of 0
// to 99999 come to about 1150 KiB.
QByteArray numbersFeed()
{
    QJsonArray numbers;
    for (int i = 0; i < 100000; ++i)
        numbers.append(i);
    const QJsonObject tab{{"title", "News"}, {"contents", numbers}};
    return QJsonDocument(QJsonObject{{"slideshow", numbers}, {"guidance", QJsonObject{{"news", tab}}}})
        .toJson(QJsonDocument::Compact);
}

// Valid records until the feed holds at least bytes.
QByteArray validFeed(qint64 bytes)
{
    QJsonArray slides;
    // i % 6 picks a letter from a to f, so each md5 is 32 valid hex digits; i = 7 gives 32 times
    // b.
    for (int i = 0; i < 5000; ++i)
        slides.append(QJsonObject{{"jumpUrl", QString("https://example.invalid/news/%1").arg(i)},
                                  {"url", QString("https://cdn.example.invalid/banner/%1.png").arg(i)},
                                  {"md5", QString(32, QChar('a' + i % 6))},
                                  {"carouselNotes", QString("banner %1").arg(i)}});
    QJsonArray contents;
    // Estimated size of one compact record: 111 bytes with its comma plus twice the digits of i,
    // so 121 for a five-digit i. The division by 3 is there because the list is written out under
    // three keys: 34000000 bytes give 94444 records per key.
    const qint64 perRecord = 120;
    const qint64 count = bytes / perRecord / 3;
    for (qint64 i = 0; i < count; ++i)
        contents.append(QJsonObject{{"content", QString("A news title number %1 of the feed").arg(i)},
                                    {"jumpUrl", QString("https://example.invalid/detail/%1").arg(i)},
                                    {"time", "2024-01-01"}});
    QJsonObject guidance{{"desc", "no news yet"}};
    for (const char* key : {"activity", "notice", "news"})
        guidance.insert(key, QJsonObject{{"title", key}, {"contents", contents}});
    return QJsonDocument(QJsonObject{{"slideshow", slides}, {"guidance", guidance}})
        .toJson(QJsonDocument::Compact);
}

// Gives the fastest round, the one least disturbed by other load, while *result keeps the last
// round's return value. With rounds below 1 it would return the initial maximum and leave *result
// alone, so main() rejects that first.
double bestSeconds(int rounds, const QByteArray& feed, int* result)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < rounds; ++i) {
        // A new manager per round, so no round starts with the models of the one before.
        LdGameModelManager manager;
        QElapsedTimer timer;
        timer.start();
        *result = manager.parseHomeData(feed);
        best = qMin(best, timer.nsecsElapsed() / 1e9);
        // The slide models are fetched and deleted after the time is taken, so this cleanup stays
        // out of the figure.
        QList<LdBarNewsModel*> slides;
        manager.getSlideshowModelList(slides);
        qDeleteAll(slides);
    }
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    LdLog::setRootFolderSource(&LdAppInfo::logRootFolder);
    // The parse logs: its lines go to a throw-away home, never the user's.
    QTemporaryDir home(QDir::tempPath() + "/ld_bench_feed_parse_home-XXXXXX");
    if (!home.isValid())
        return 1;
    // Has to come before the first parse, which writes log lines.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path() + "/data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/config"));
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 and ends in the usage message.
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 3;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: ld_bench_feed_parse [rounds > 0]\n");
        return 2;
    }
    int result = 0;
    const QByteArray numbers = numbersFeed();
    const double numbersSeconds = bestSeconds(rounds, numbers, &result);
    std::printf("feed of 100000 numbers, %lld KiB: %.3f s (result %d)\n",
                static_cast<long long>(numbers.size() / 1024), numbersSeconds, result);
    const QByteArray valid = validFeed(qint64(34) * 1000 * 1000);
    const double validSeconds = bestSeconds(rounds, valid, &result);
    std::printf("feed of valid records, %.1f MB: %.3f s (result %d)\n", valid.size() / 1e6, validSeconds,
                result);
    // Stops the log while its folder still exists; home deletes it when main() returns.
    if (LdLog::isCreated())
        LdLog::instance()->stop();
    return 0;
}
