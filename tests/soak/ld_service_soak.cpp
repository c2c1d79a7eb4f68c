// A failing soak of the launcher services: the self-update chain (index, gray, version check,
// endpoint test and installer download, started and stopped again and again), the animated
// background, the news feed, the banner, icon and QR-code threads and the account requests, all
// against one loopback server whose every path changes its fault several times a second (error
// statuses, stalls, cut bodies, wrong lengths and encodings, whole files for ranges, slow bodies,
// and now and then a good answer). Samples the process's threads, open files and memory.
//
//     ld_service_soak [seconds, default 600] [seconds between samples, default 10]
//
// Prints one line per sample and a summary. Exits 1 when, over the second half of the run, the
// threads or open files went above their most in the first half by more than a small margin, when
// they did not come back once everything was stopped, or when Qt complained that a reply's error
// was set twice.
#include "LdTestAnimateBg.h"
#include "LdTestHttpServer.h"
#include "LdTestLauncherConfig.h"
#include "LdTestMessageWatch.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdCommonThread.h"
#include "Thread/LdImageThread.h"
#include "Thread/LdSoicalMediaThread.h"
#include "Update/LdAccountManager.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdUpdateManager.h"
#include "Update/Model/LdIssueModel.h"
#include "Update/Model/LdSocialModel.h"
#include "Utils/LdMd5.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {
// One reading of the process. A default Sample, all zeros, also serves as the starting point for
// the maxima at the end of main.
struct Sample
{
    qint64 seconds = 0;
    int threads = 0;
    int files = 0;
    qint64 rssKiB = 0;
};

// Relies on Linux's /proc, where a process's task folder has one entry per thread. A folder that
// cannot be read gives 0, not an error.
int entriesIn(const char* folder)
{
    return int(QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

qint64 rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The label is 6 characters long, so for a line such as "VmRSS:   12345 kB" mid(6) and
        // trimmed leave "12345 kB", and the first piece gives 12345.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    // -1 marks a size that could not be read. The maxima start at 0, so it never shows up in the
    // summary.
    return -1;
}

Sample sample(qint64 seconds)
{
    return Sample{seconds, entriesIn("/proc/self/task"), entriesIn("/proc/self/fd"), rssKiB()};
}

void print(const char* what, const Sample& s)
{
    std::printf("%s t=%llds threads=%d fds=%d rss=%lldKiB\n", what, static_cast<long long>(s.seconds),
                s.threads, s.files, static_cast<long long>(s.rssKiB));
    // Flushed on every line so that progress shows through a pipe, and the samples so far survive
    // if the process dies.
    std::fflush(stdout);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(LdMd5::hashHex(bytes));
}

// A fault for one answer, good now and then.
LdTestHttpFault randomFault(QRandomGenerator& random)
{
    LdTestHttpFault fault;
    // bounded(12) gives 0 to 11. Ten values pick a fault and the last two fall to default, so
    // about one answer in six is good.
    switch (random.bounded(12)) {
    case 0:
        fault.status = 500;
        break;
    case 1:
        fault.status = 404;
        break;
    case 2:
        fault.shortBody = random.bounded(200);
        break;
    case 3:
        // Gives 300 to 3299 ms, on both sides of the 500 ms endpoint test set in main, so some
        // stalls outlast that wait and others do not.
        fault.stallBeforeHeadersMs = 300 + random.bounded(3000);
        break;
    case 4:
        fault.stallAfterBytes = random.bounded(500);
        fault.stallMidBodyMs = 300 + random.bounded(3000);
        break;
    case 5:
        fault.length = LdTestHttpFault::Length::Wrong;
        fault.wrongLength = random.bounded(5000);
        break;
    case 6:
        fault.length = LdTestHttpFault::Length::Missing;
        break;
    case 7:
        fault.gzip = true;
        break;
    case 8:
        fault.ignoreRange = true;
        break;
    case 9:
        // From 20000 to 219999 bytes a second. The installer of 300010 bytes would need about 15
        // seconds at the slowest rate and 1.4 at the fastest.
        fault.rateBytesPerSecond = 20000 + random.bounded(200000);
        break;
    default:
        break; // a good answer
    }
    return fault;
}
} // namespace

// Sets up private folders, the server and the services, then lets timers drive everything from
// app.exec() until the sampler quits it. After that the order of the teardown matters, and the
// figures are judged last. Returns 2 if the run could not begin, otherwise 0 or 1 for the verdict.
int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform plugin as it is built. The
    // offscreen one needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared first, so it is destroyed last: the folder is removed only after the objects
    // declared below it, which may still have files there, are gone.
    QTemporaryDir home;
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        const QString path = home.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        // The runtime folder must belong to its owner alone, or Qt complains about its
        // permissions; the other three are treated alike.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(name, QFile::encodeName(path));
    }
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args.at(1).toInt() : 600;
    const int every = args.size() > 2 ? args.at(2).toInt() : 10;
    // Text that is no number becomes 0 and ends up here too. Two intervals are the least that put
    // a sample in each half: with 20 and 10, the one at 10 counts for the first half and the one
    // at 20 for the second.
    if (seconds < 2 * every || every < 1) {
        std::fprintf(stderr, "usage: ld_service_soak [seconds >= 2 x interval] [interval > 0]\n");
        return 2;
    }

    // Created before the server and the services, so that their messages are watched from the
    // start.
    LdTestMessageWatch doubleErrors(QStringLiteral("must only be called once"));
    LdTestHttpServer server;
    if (!server.start()) {
        std::fprintf(stderr, "no loopback server\n");
        return 2;
    }
    // A fixed seed gives the same sequence of faults in each run; which request meets which fault
    // still depends on timing.
    QRandomGenerator random(20240613);

    // The launcher's folders, and a configuration that points it at the server.
    const QString program = home.filePath(QStringLiteral("program"));
    QDir().mkpath(program + "/ld_game_cache");
    // Set before the configuration is written and before the services are built, so the folder is
    // in place when they start to use it.
    LdSystem::setApplicationDirForTest(program);
    LdTestLauncherConfig()
        .update(server.url("/index.json"), server.url("/backup/index.json"))
        .write(program + "/ld_game_cache");
    LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
    LdAppInfo::instance()->initResourceUrls("en");

    // What the server holds; every path below also gets a new fault several times a second.
    const QByteArray installer = "#!/bin/sh\n" + QByteArray(300000, '#');
    // Kept after building the archive because the index below quotes its frame rate and duration,
    // which have to match the archive.
    LdTestAnimateBg recipe;
    const QByteArray background = recipe.build();
    QJsonArray slides;
    // Only paths in this list are given faults. The six pictures join it below, which makes 14;
    // the two index paths are not in it.
    QList<QString> faultyPaths{
        "/a/pkg/setup.sh", "/b/pkg/setup.sh", "/a/bg/en.zip",    "/b/bg/en.zip",
        "/gray",           "/a/news/en.json", "/b/news/en.json", "/launcher/getTaskId"};
    server.addData("/a/pkg/setup.sh", installer);
    server.addData("/b/pkg/setup.sh", installer);
    server.addData("/a/bg/en.zip", background);
    server.addData("/b/bg/en.zip", background);
    server.addData("/gray", compact(QJsonObject{{"code", 3}, {"data", QJsonObject()}}));
    server.addData("/launcher/getTaskId", R"({"code":0,"data":"T1"})");
    QList<QByteArray> pictures;
    for (int i = 0; i < 6; ++i) {
        QImage image(8, 8, QImage::Format_ARGB32);
        // Red runs from 0 to 200 in steps of 40, so each picture has its own bytes and its own
        // MD5. The files are named by that MD5 further down, so equal pictures would share one
        // name.
        image.fill(qRgb(i * 40, 100, 200));
        QByteArray png;
        {
            // The inner scope closes the buffer before png is read.
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
        }
        pictures << png;
        const QString path = QString("/pic/%1.png").arg(i);
        server.addData(path, png);
        faultyPaths << path;
        slides.append(QJsonObject{{"jumpUrl", "https://example.invalid/"},
                                  {"url", server.url(path)},
                                  {"md5", md5Of(png)},
                                  {"carouselNotes", "banner"}});
    }
    // Built only after the loop, because the array is copied into the object as it stands at that
    // moment.
    const QByteArray feed = compact(QJsonObject{
        {"slideshow", slides},
        {"guidance",
         QJsonObject{
             {"desc", "none"},
             {"news", QJsonObject{{"title", "News"},
                                  {"contents", QJsonArray{QJsonObject{
                                                   {"content", "c"}, {"jumpUrl", "j"}, {"time", "t"}}}}}}}}});
    server.addData("/a/news/en.json", feed);
    server.addData("/b/news/en.json", feed);
    // The relative paths in the index are served under both bases: "pkg/setup.sh" is held as
    // /a/pkg/setup.sh and /b/pkg/setup.sh. The bases end in a slash so that the two parts join.
    const QJsonArray cdnList{QJsonObject{{"url", server.url("/a/")}, {"P", 1}, {"K1", 1}, {"K2", 1}},
                             QJsonObject{{"url", server.url("/b/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}};
    // Size and MD5 come from the installer's real bytes, so an undamaged download matches them and
    // a cut one does not.
    const QJsonObject package{{"version", "1.7.2.0"},
                              {"installer", "pkg/setup.sh"},
                              {"installerMD5", md5Of(installer)},
                              {"installerSize", installer.size()},
                              {"changelog", QJsonObject{{"en", "notes"}}},
                              {"cdnList", cdnList}};
    const QByteArray index = compact(
        QJsonObject{{"default", package},
                    {"optional", package},
                    {"crashInitSwitch", 0},
                    {"animateBgSwitch", 1},
                    {"animateBackgroundLanguage",
                     QJsonObject{{"en", QJsonObject{{"url", "bg/en.zip"},
                                                    {"md5", md5Of(background)},
                                                    {"frameRate", recipe.frameRate},
                                                    {"durationInSecond", recipe.durationInSecond}}}}},
                    {"navigationBarSwitch", 1},
                    {"navigationBarLanguage", QJsonObject{{"en", "news/en.json"}}},
                    {"resourcesGray", QJsonObject{{"grayUrl", server.url("/gray")}, {"graySwitch", 1}}}});
    server.addData("/index.json", index);
    server.addData("/backup/index.json", index);

    QTimer faults;
    QObject::connect(&faults, &QTimer::timeout, [&] {
        // A path keeps its fault for about 300 ms, so a retry can meet a different one from the
        // attempt before.
        for (const QString& path : qAsConst(faultyPaths))
            server.setFault(path, randomFault(random));
        // Drops the server's record of requests, which would otherwise pile up through the run and
        // show in the memory figures.
        server.clearRequests();
    });
    faults.start(300);

    // The services, with short waits so that more rounds fit in the run.
    LdGameModelManager models;
    LdAnimateBgManager backgrounds(home.filePath(QStringLiteral("animate_bg")));
    LdUpdateManager::Options options;
    // The options hold plain pointers to the two managers, so both are declared before the update
    // manager and must outlive it.
    options.gameModelManager = &models;
    options.animateBgManager = &backgrounds;
    options.gameCacheFolder = home.filePath(QStringLiteral("cache"));
    options.indexRetryMs = 200;
    options.grayRetryUnitMs = 100;
    options.newsRetryMs = 500;
    options.endpointTestMs = 500;
    options.animateBgPauseUnitMs = 100;
    auto manager = std::make_unique<LdUpdateManager>(options);
    // The banner records of each feed go to whoever shows them: here, nobody.
    const auto dropSlides = [&models] {
        QList<LdBarNewsModel*> parsed;
        models.getSlideshowModelList(parsed);
        // The model is emptied before the records are deleted, so that it is not left holding
        // pointers to freed ones.
        models.clear();
        qDeleteAll(parsed);
    };
    QObject::connect(manager.get(), &LdUpdateManager::SignalNewsResourceDataUpdate, dropSlides);
    bool downloading = false;
    QTimer chain;
    // Every 1.5 seconds the version is asked for and the download is toggled: started at 1.5 s,
    // stopped at 3.0, started again at 4.5. A stop can therefore land in whatever stage the chain
    // has reached.
    QObject::connect(&chain, &QTimer::timeout, [&] {
        manager->requestInstallerVersion(false);
        if (downloading)
            manager->stopDownload();
        else
            manager->startDownload();
        // Remembers what the last tick asked for, not whether a download is still running; it may
        // have failed or finished by itself.
        downloading = !downloading;
    });
    chain.start(1500);

    auto images = std::make_unique<LdImageThread>();
    // Records of the current feed by their jump address: one handed over belongs to us.
    QHash<const QString*, LdBarNewsModel*> shown;
    QObject::connect(images.get(), &LdImageThread::downloadFinished,
                     [&shown](int, QPixmap* pixmap, const QString* url, const QString&) {
                         delete pixmap;
                         // take returns null for an address no longer in the table, and deleting
                         // null does nothing, so a record is not freed twice here.
                         delete shown.take(url);
                     });
    QTimer banners;
    QObject::connect(&banners, &QTimer::timeout, [&] {
        // The thread deletes the records of the feed it forgets.
        images->abort();
        // Only forgets the pointers. Deleting the records here as well would free them a second
        // time after abort().
        shown.clear();
        for (const QJsonValue& slide : qAsConst(slides)) {
            const QVariantMap map = slide.toObject().toVariantMap();
            auto* record = new LdBarNewsModel(&map);
            // Entered before addModel, so that downloadFinished finds the record however soon it
            // comes.
            shown.insert(&record->getJumpUrl(), record);
            // Any result but 0 means the thread did not take the record, so it is still ours to
            // delete.
            if (images->addModel(record) != 0)
                delete shown.take(&record->getJumpUrl());
        }
        QDir(LdSystem::instance()->getCarouselImageDirectoryPath()).removeRecursively();
    });
    banners.start(4000);

    QList<LdIssueModel*> issues;
    QList<LdSocialModel*> socials;
    const QString issueFolder = LdSystem::instance()->getIssueImageDirectoryPath();
    const QString socialFolder = LdSystem::instance()->getSocialImageDirectoryPath();
    QDir().mkpath(issueFolder);
    QDir().mkpath(socialFolder);
    // The issues use pictures 0 to 2, the social buttons 3 to 5, and the QR codes 0 to 2 again, in
    // their own folder. For i = 1 these are pictures 1, 4 and 1.
    for (int i = 0; i < 3; ++i) {
        const QVariantMap issue{{"switch", 1},
                                {"iconSrc", server.url(QString("/pic/%1.png").arg(i))},
                                {"iconMd5", md5Of(pictures.at(i))},
                                {"jumpUrl", "j"},
                                {"tip", "t"},
                                {"name", "n"}};
        issues << new LdIssueModel(&issue);
        issues.last()->setIconFilePath(issueFolder + "/" + md5Of(pictures.at(i)) + ".png");
        const QVariantMap social{{"switch", 1},
                                 {"buttonSrc", server.url(QString("/pic/%1.png").arg(i + 3))},
                                 {"buttonMd5", md5Of(pictures.at(i + 3))},
                                 {"jumpUrl", "j"},
                                 {"jumpText", "t"},
                                 {"qrCodeSrc", server.url(QString("/pic/%1.png").arg(i))},
                                 {"qrCodeMd5", md5Of(pictures.at(i))},
                                 {"qrCodeText", "q"},
                                 {"name", "n"}};
        socials << new LdSocialModel(&social);
        socials.last()->setButtonFilePath(socialFolder + "/" + md5Of(pictures.at(i + 3)) + ".png");
        socials.last()->setQrCodeFilePath(socialFolder + "/" + md5Of(pictures.at(i)) + ".png");
    }
    // A QPointer turns null when its thread object is deleted, so finished threads can be dropped
    // from the list and skipped in the teardown.
    QList<QPointer<QThread>> iconThreads;
    QTimer icons;
    // The folders are emptied and made again so that each round has pictures to fetch. A round
    // does not wait for the one before: a stall can last over 3 seconds, so threads of two rounds
    // may run side by side.
    QObject::connect(&icons, &QTimer::timeout, [&] {
        QDir(issueFolder).removeRecursively();
        QDir(socialFolder).removeRecursively();
        QDir().mkpath(issueFolder);
        QDir().mkpath(socialFolder);
        // The threads share these models with later rounds and do not own them; main deletes the
        // models after the last thread is gone.
        QThread* common = new LdCommonThread(issues);
        QThread* social = new LdSoicalMediaThread(socials);
        for (QThread* thread : {common, social}) {
            // Connected before start(), so that a thread that ends at once is still deleted.
            QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
            iconThreads << thread;
            thread->start();
        }
        iconThreads.removeAll(nullptr);
    });
    icons.start(3000);

    LdAccountManager account;
    account.UpdateServerConfig(
        QJsonObject{{"resourcesLogin", QJsonObject{{"loginSwitch", 1}, {"host", server.url("")}}}});
    QObject requestor;
    QTimer logins;
    // Asks again each second whether or not the last request was answered, so stalled requests can
    // overlap.
    QObject::connect(&logins, &QTimer::timeout, [&] { account.RequiredAccountVerify(&requestor); });
    logins.start(1000);

    QElapsedTimer clock;
    clock.start();
    QList<Sample> samples;
    // Taken with the server and the services built but before the event loop runs, so whatever
    // they opened while being built is part of the baseline.
    const Sample atStart = sample(0);
    print("start", atStart);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples << sample(clock.elapsed() / 1000);
        print("sample", samples.last());
        // Checked only when a sample is taken, so the run ends at the first one at or past the
        // limit: 25 seconds with an interval of 10 stops at about 30.
        if (clock.elapsed() >= qint64(seconds) * 1000)
            app.quit();
    });
    sampler.start(every * 1000);
    app.exec();

    // Everything stops: what the run started must end.
    for (QTimer* timer : {&faults, &chain, &banners, &icons, &logins, &sampler})
        timer->stop();
    manager->stopDownload();
    // Records not handed over belong to the thread, which frees them.
    images->abort();
    shown.clear();
    images.reset();
    for (const QPointer<QThread>& thread : qAsConst(iconThreads)) {
        // Qt aborts the program when a running QThread is destroyed, so the thread classes have to
        // end their run in their own destructors. Threads already removed by deleteLater are null
        // here.
        if (thread)
            delete thread.data();
    }
    manager.reset();
    // With the manager gone no new feed can arrive, so this last call frees the records that are
    // still left.
    dropSlides();
    server.stop();
    QDeadlineTimer settle(60000);
    Sample atEnd = sample(clock.elapsed() / 1000);
    // Waits up to 60 seconds, with the same margins as the verdict: from 12 threads at the start,
    // 14 is enough and 15 keeps waiting. Events are processed in each pass because some closing
    // work needs the event loop.
    while (!settle.hasExpired() && (atEnd.threads > atStart.threads + 2 || atEnd.files > atStart.files + 2)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
        QThread::msleep(200);
        atEnd = sample(clock.elapsed() / 1000);
    }
    print("stopped", atEnd);
    // Comes after the icon threads are deleted, since those read the models.
    qDeleteAll(issues);
    qDeleteAll(socials);

    Sample firstHalf;
    Sample secondHalf;
    for (const Sample& s : qAsConst(samples)) {
        // The half is a whole number and its own second counts for the first half: in a run of 600
        // seconds, the sample at 300 is in the first and the one at 310 in the second.
        Sample& half = s.seconds <= seconds / 2 ? firstHalf : secondHalf;
        half.threads = qMax(half.threads, s.threads);
        half.files = qMax(half.files, s.files);
        half.rssKiB = qMax(half.rssKiB, s.rssKiB);
    }
    // Memory is printed for a person to judge; it takes no part in the exit code.
    std::printf("most in the first half: threads=%d fds=%d rss=%lldKiB\n", firstHalf.threads, firstHalf.files,
                static_cast<long long>(firstHalf.rssKiB));
    std::printf("most in the second half: threads=%d fds=%d rss=%lldKiB\n", secondHalf.threads,
                secondHalf.files, static_cast<long long>(secondHalf.rssKiB));
    std::printf("replies whose error was set twice: %d\n", doubleErrors.count());
    // Compares peaks, not averages. With at most 20 threads and 40 files in the first half, 24 and
    // 48 still pass, while 25 or 49 fail.
    const bool flat = secondHalf.threads <= firstHalf.threads + 4 && secondHalf.files <= firstHalf.files + 8;
    const bool ended = atEnd.threads <= atStart.threads + 2 && atEnd.files <= atStart.files + 2;
    std::printf("threads and open files flat: %s; back to the start once stopped: %s\n", flat ? "yes" : "no",
                ended ? "yes" : "no");
    std::fflush(stdout);
    // The conditional binds more loosely than &&, so 0 is returned only if all three conditions
    // hold.
    return flat && ended && doubleErrors.count() == 0 ? 0 : 1;
}
