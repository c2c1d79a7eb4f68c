// Hostile server content and the main thread: how long the main thread is kept from its event loop
// and how much resident memory the process reaches while the launcher handles
//   banners   ten banners of 8192 x 8192 and three of 4096 x 4096 (PNG, every row one colour)
//   icons     the same pictures as cached tool icons
//   feed      a news feed of 60 MB, and a valid one of 3.9 MB
//   frames    a saved background of 65,000 frames, and one of 3,600
//   ico       four ICO banners around PNGs of 8192 x 8192 and three around 4096 x 4096
//   slow      one banner at 1 KiB/s beside four others: when the others are shown ("after" only)
//   quit      the launcher program (bin/portal of this build) ended by SIGTERM while idle, while it
//             decodes 16-bit ICO banners of 4096 x 4096, and once an ICO around a PNG of 30000 x
//             30000 came in; five runs each, in ms ("after" only)
// Each case runs twice, each time in a fresh process: "before" does on the main thread what the
// launcher did there before these pictures, feeds and backgrounds were bounded (decode every
// picture at its own size and keep it; parse the whole feed; run each folder check, twice);
// "after" runs the launcher's own code (the image thread and picture loader, the news request with
// its cap and the parse on a worker, the background manager's worker check) while the main loop
// runs with a 5 ms timer on it.
// Usage: ld_bench_hostile_content [case [before|after]]   (no arguments: every case, both ways)
// A release build gives the figures that matter; it runs on the offscreen platform.

#include "LdTestAnimateBg.h"
#include "LdTestHttpServer.h"
#include "LdTestLauncherConfig.h"
#include "LdTestMemory.h"
#include "LdTestPictures.h"
#include "LdTestPublisherCdn.h"
#include "LdTestUiStallProbe.h"
#include "System/LdSystem.h"
#include "Thread/LdImageThread.h"
#include "Thread/LdRequestThread.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdBarNewsModel.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdPictureLoader.h"
#include "Update/LdUpdateManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {
const QSize kBannerSize(454, 255);
const QSize kIconSize(28, 28);

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QList<QByteArray> pictures()
{
    QList<QByteArray> out;
    const QByteArray large = LdTestPictures::png(8192, 8192, qRgb(30, 40, 50));
    for (int i = 0; i < 10; ++i)
        out << large + QByteArray::number(i);
    for (int i = 0; i < 3; ++i)
        out << LdTestPictures::png(4096, 4096, qRgb(60 * i, 90, 120));
    return out;
}

// The main thread's longest block and the process's peak, from a fresh mark.
struct Measure
{
    QElapsedTimer wall;
    qint64 rssBefore = 0;
    LdTestUiStallProbe probe;

    void start()
    {
        LdTestMemory::resetPeak();
        rssBefore = LdTestMemory::statusKiB("VmRSS");
        wall.start();
        probe.start();
    }
    void print(const char* what, const char* mode)
    {
        probe.stop();
        const qint64 peak = LdTestMemory::statusKiB("VmHWM");
        std::printf(
            "%-10s %-6s main loop blocked at most %6lld ms (%6lld ms without CPU waits), wall %7lld ms, "
            "peak RSS %6lld MiB (+%lld MiB)\n",
            what, mode, probe.longestGapMs(), probe.longestOwnGapMs(), wall.elapsed(), peak / 1024,
            (peak - rssBefore) / 1024);
        std::fflush(stdout);
    }
};

// Runs the main loop until done() holds.
void spinUntil(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
}

// "before": each picture decoded at its own size on the main thread and kept, as shown.
void picturesBefore(const QList<QByteArray>& data, const char* what)
{
    Measure m;
    m.start();
    QList<QPixmap> shown;
    for (const QByteArray& bytes : data) {
        QCoreApplication::processEvents();
        md5Of(bytes);
        QPixmap pixmap;
        pixmap.loadFromData(bytes);
        shown << pixmap;
    }
    QCoreApplication::processEvents();
    m.print(what, "before");
}

void bannersAfter(const QList<QByteArray>& data, const char* what)
{
    LdTestHttpServer server;
    server.start();
    LdImageThread thread;
    thread.setShownSize(kBannerSize);
    QList<LdBarNewsModel*> records;
    for (int i = 0; i < data.size(); ++i) {
        const QString path = QString("/banner/%1.png").arg(i);
        server.addData(path, data.at(i));
        const QVariantMap map{
            {"jumpUrl", "https://h/j"}, {"url", server.url(path)}, {"md5", md5Of(data.at(i))}};
        records << new LdBarNewsModel(&map);
    }
    QList<QPixmap> shown;
    QList<LdBarNewsModel*> handedOver;
    bool finished = false;
    QObject::connect(&thread, &LdImageThread::downloadFinished,
                     [&](int, QPixmap* pixmap, const QString*, const QString&) {
                         shown << *pixmap;
                         delete pixmap;
                     });
    QObject::connect(
        &thread, &LdImageThread::SignalFinished, qApp, [&] { finished = true; }, Qt::QueuedConnection);
    Measure m;
    m.start();
    for (LdBarNewsModel* record : records)
        thread.addModel(record);
    spinUntil([&] { return finished && !thread.hasWork(); });
    m.print(what, "after");
    std::printf("         %d banners shown, %d refused\n", int(shown.size()),
                int(data.size() - shown.size()));
}

void iconsAfter(const QStringList& files)
{
    LdPictureLoader loader;
    QObject context;
    int answers = 0;
    QList<QPixmap> shown;
    Measure m;
    m.start();
    for (const QString& file : files)
        loader.load(file, kIconSize, &context, [&](const QImage& picture) {
            ++answers;
            if (!picture.isNull())
                shown << QPixmap::fromImage(picture);
        });
    spinUntil([&] { return answers == files.size(); });
    m.print("icons", "after");
}

QByteArray hugeFeed()
{
    QByteArray feed =
        R"({"padding":")" + QByteArray(60 * 1024 * 1024, 'p') + R"(","slideshow":[],"guidance":{}})";
    return feed;
}

QByteArray largeFeed()
{
    QJsonArray contents;
    for (int i = 0; i < 200; ++i)
        contents.append(QJsonObject{{"content", QString("news %1 ").arg(i) + QString(5000, 'x')},
                                    {"jumpUrl", QString("https://h/n/%1").arg(i)},
                                    {"time", "01-01"}});
    QJsonObject guidance{{"desc", "d"}};
    for (const char* key : {"activity", "notice", "news"})
        guidance.insert(key, QJsonObject{{"title", key}, {"contents", contents}});
    return QJsonDocument(QJsonObject{{"slideshow", QJsonArray()}, {"guidance", guidance}})
        .toJson(QJsonDocument::Compact);
}

void feedBefore()
{
    for (const QByteArray& body : {hugeFeed(), largeFeed()}) {
        LdGameModelManager models;
        Measure m;
        m.start();
        // As the reply handler did: the body as text to bytes, then the parse.
        const QString text = QString::fromUtf8(body);
        models.parseHomeData(text.toUtf8());
        m.print(body.size() > 10 * 1024 * 1024 ? "feed60M" : "feed3.9M", "before");
    }
}

void feedAfter()
{
    LdTestHttpServer server;
    server.start();
    const QList<QByteArray> bodies{hugeFeed(), largeFeed()};
    for (const QByteArray& body : bodies) {
        server.addData("/news.json", body);
        LdGameModelManager models;
        Measure m;
        m.start();
        bool done = false;
        // The launcher's path: the capped request, then the parse on a worker and the hand-over here.
        auto* request = new LdRequestThread();
        request->setRequest(server.url("/news.json"), nullptr);
        request->setMaxBodyBytes(LdUpdateManager::kMaxNewsFeedBytes);
        QObject::connect(request, &QThread::finished, request, &QObject::deleteLater);
        QThreadPool pool;
        QObject::connect(request, &LdRequestThread::requestFinished, qApp,
                         [&](int error, const QString& data) {
                             if (error != 0) {
                                 done = true;
                                 return;
                             }
                             QThread* owner = models.thread();
                             pool.start([&, data, owner] {
                                 auto feed = LdGameModelManager::parse(data.toUtf8(), owner);
                                 QMetaObject::invokeMethod(
                                     qApp,
                                     [&, feed] {
                                         models.adopt(feed);
                                         done = true;
                                     },
                                     Qt::QueuedConnection);
                             });
                         });
        request->start();
        spinUntil([&] { return done; });
        pool.waitForDone();
        m.print(body.size() > 10 * 1024 * 1024 ? "feed60M" : "feed3.9M", "after");
    }
}

// A saved background folder of frames frames with a signed slogan, as left by an earlier version.
QString backgroundFolder(const QString& base, int frames, QString* md5)
{
    const QByteArray archive = "archive of " + QByteArray::number(frames);
    *md5 = md5Of(archive);
    const QString folder = base + "/" + *md5;
    QDir().mkpath(folder);
    writeFile(base + "/" + *md5 + ".zip", archive);
    const QByteArray slogan = LdTestAnimateBg::sloganBytes();
    writeFile(folder + "/slogan.png", slogan);
    writeFile(folder + "/ld_signature.json",
              QJsonDocument(QJsonObject{{"slogan", QString::fromLatin1(LdTestAnimateBg::signBase64(slogan))}})
                  .toJson(QJsonDocument::Compact));
    for (int n = 1; n <= frames; ++n)
        writeFile(QString("%1/home_%2.jpg").arg(folder).arg(n), QByteArray());
    return folder;
}

void framesBefore(const QString& base)
{
    for (int frames : {65000, 3600}) {
        QString md5;
        const QString folder = backgroundFolder(base, frames, &md5);
        Measure m;
        m.start();
        // The window's check at start and the update manager's after the index: each looked at
        // every frame on the main thread.
        for (int check = 0; check < 2; ++check) {
            QCoreApplication::processEvents();
            for (int n = 1; n <= frames; ++n)
                QFile::exists(QString("%1/home_%2.jpg").arg(folder).arg(n));
        }
        QCoreApplication::processEvents();
        m.print(frames == 65000 ? "frames65k" : "frames3600", "before");
    }
}

void framesAfter(const QString& base)
{
    LdAnimateBgManager manager(base);
    for (int frames : {65000, 3600}) {
        QString md5;
        const QString folder = backgroundFolder(base, frames, &md5);
        QObject context;
        int answers = 0;
        Measure m;
        m.start();
        for (int ask = 0; ask < 2; ++ask)
            manager.checkAnimateFoldValidAsync(folder, 25, frames / 25, md5, &context,
                                               [&](bool) { ++answers; });
        spinUntil([&] { return answers == 2; });
        m.print(frames == 65000 ? "frames65k" : "frames3600", "after");
    }
}

QList<QByteArray> icoPictures()
{
    QList<QByteArray> out;
    // Bytes after the directory's images change the file, not the pictures.
    const QByteArray large = LdTestPictures::ico({LdTestPictures::png(8192, 8192, qRgb(30, 40, 50))});
    for (int i = 0; i < 4; ++i)
        out << large + QByteArray::number(i);
    for (int i = 0; i < 3; ++i)
        out << LdTestPictures::ico({LdTestPictures::png(4096, 4096, qRgb(60 * i, 90, 120))});
    return out;
}

// One banner trickling at 1 KiB/s ahead of four others: how long until the four are shown.
void slowAfter()
{
    LdTestHttpServer server;
    server.start();
    LdImageThread thread;
    thread.setShownSize(kBannerSize);
    QList<QByteArray> data;
    data << LdTestPictures::png(64, 64, qRgb(1, 1, 1)) + QByteArray(200 * 1024, 's');
    for (int i = 0; i < 4; ++i)
        data << LdTestPictures::png(454, 255, qRgb(40 * i, 20, 20));
    LdTestHttpFault trickle;
    trickle.rateBytesPerSecond = 1024;
    for (int i = 0; i < data.size(); ++i) {
        const QString path = QString("/banner/%1.png").arg(i);
        server.addData(path, data.at(i));
        if (i == 0)
            server.setFault(path, trickle);
        const QVariantMap map{
            {"jumpUrl", "https://h/j"}, {"url", server.url(path)}, {"md5", md5Of(data.at(i))}};
        thread.addModel(new LdBarNewsModel(&map));
    }
    int shown = 0;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&thread, &LdImageThread::downloadFinished,
                     [&](int, QPixmap* pixmap, const QString*, const QString&) {
                         ++shown;
                         delete pixmap;
                     });
    spinUntil([&] { return shown == 4; });
    std::printf(
        "slow       after  the four other banners shown after %6lld ms, the slow one still arriving\n",
        clock.elapsed());
    std::fflush(stdout);
}

// The launcher program of this build, ended by SIGTERM: idle, decoding, or after the huge ICO.
void quitAfter()
{
    LdTestHttpServer server;
    server.start();
    const QByteArray huge = LdTestPictures::ico({LdTestPictures::png(30000, 30000, qRgb(10, 20, 30))});
    QList<QByteArray> deep;
    for (int i = 0; i < 6; ++i)
        deep << LdTestPictures::ico(
            {LdTestPictures::pngDeep(4096, 4096, qRgb(20 * i, 60, 90), QByteArray::number(i))});
    QJsonObject languages;
    for (const QString& code : LdTestPublisherCdn::feedLanguages())
        languages.insert(code, "news/feed.json");
    const QJsonObject package{
        {"version", "1.0.0.0"},
        {"installer", "pkg/setup.sh"},
        {"installerMD5", QString(32, 'a')},
        {"installerSize", 10},
        {"changelog", QJsonObject{{"en", "notes"}}},
        {"cdnList", QJsonArray{QJsonObject{{"url", server.url("/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}}};
    server.addData("/launcher/index.json", QJsonDocument(QJsonObject{{"default", package},
                                                                     {"optional", package},
                                                                     {"crashInitSwitch", 0},
                                                                     {"animateBgSwitch", 0},
                                                                     {"navigationBarSwitch", 1},
                                                                     {"navigationBarLanguage", languages}})
                                               .toJson(QJsonDocument::Compact));
    const QString program = QCoreApplication::applicationDirPath() + "/portal";
    for (const char* what : {"idle", "decoding", "huge"}) {
        QList<QByteArray> banners;
        if (QByteArray(what) == "decoding")
            banners = deep;
        else if (QByteArray(what) == "huge")
            banners << huge;
        QJsonArray slides;
        for (int i = 0; i < banners.size(); ++i) {
            const QString path = QString("/%1/%2.ico").arg(what).arg(i);
            server.addData(path, banners.at(i));
            slides.append(QJsonObject{
                {"url", server.url(path)}, {"jumpUrl", "https://h/j"}, {"md5", md5Of(banners.at(i))}});
        }
        server.addData("/news/feed.json", QJsonDocument(QJsonObject{{"slideshow", slides}}).toJson());
        QList<qint64> times;
        for (int run = 0; run < 5; ++run) {
            QTemporaryDir app;
            QTemporaryDir home;
            QFile::copy(program, app.filePath("portal"));
            QFile::setPermissions(app.filePath("portal"), QFile::permissions(program));
            LdTestLauncherConfig::allAt("http://127.0.0.1:9/")
                .update(server.url("/launcher/index.json"))
                .write(app.filePath("ld_game_cache"));
            for (const char* folder : {"/data", "/config", "/run"})
                QDir().mkpath(home.path() + folder);
            QFile::setPermissions(home.path() + "/run",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QProcess launcher;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_DATA_HOME", home.path() + "/data");
            env.insert("XDG_CONFIG_HOME", home.path() + "/config");
            env.insert("XDG_RUNTIME_DIR", home.path() + "/run");
            env.insert("QT_QPA_PLATFORM", "offscreen");
            launcher.setProcessEnvironment(env);
            launcher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            launcher.setStandardOutputFile(QProcess::nullDevice());
            const int feeds = server.requestsFor("/news/feed.json").size();
            launcher.start(app.filePath("portal"), QStringList());
            launcher.waitForStarted(30000);
            const qint64 pid = launcher.processId();
            QElapsedTimer waited;
            waited.start();
            const QString first = QString("/%1/0.ico").arg(what);
            const int fetched = server.requestsFor(first).size();
            // Idle: the feed was read; decoding: the process holds a decoded picture; huge: the
            // banner came in, and a reader trusted with its size would be decoding it.
            while (waited.elapsed() < 120000) {
                QThread::msleep(20);
                if (QByteArray(what) == "idle" ? server.requestsFor("/news/feed.json").size() > feeds
                                               : server.requestsFor(first).size() > fetched)
                    break;
            }
            auto rssOf = [pid] {
                QFile status(QString("/proc/%1/status").arg(pid));
                if (!status.open(QIODevice::ReadOnly))
                    return qint64(-1);
                for (const QByteArray& line : status.readAll().split('\n'))
                    if (line.startsWith("VmRSS:"))
                        return line.mid(6).trimmed().split(' ').value(0).toLongLong();
                return qint64(-1);
            };
            const qint64 start = rssOf();
            if (QByteArray(what) == "decoding") {
                while (waited.elapsed() < 120000 && rssOf() - start < 100 * 1024)
                    QThread::msleep(5);
            } else {
                QThread::msleep(1500);
            }
            QElapsedTimer clock;
            clock.start();
            ::kill(pid_t(pid), SIGTERM);
            launcher.waitForFinished(120000);
            times << clock.elapsed();
        }
        std::sort(times.begin(), times.end());
        std::printf("quit       after  %-8s SIGTERM to exit: min %5lld ms, median %5lld ms, max %5lld ms\n",
                    what, times.first(), times.at(times.size() / 2), times.last());
        std::fflush(stdout);
    }
}

int runCase(const QString& name, bool before)
{
    QTemporaryDir dir;
    if (name == "banners" || name == "icons") {
        const QList<QByteArray> data = pictures();
        if (before) {
            picturesBefore(data, qPrintable(name));
        } else if (name == "banners") {
            bannersAfter(data, "banners");
        } else {
            QStringList files;
            for (int i = 0; i < data.size(); ++i) {
                files << dir.filePath(QString("%1.png").arg(i));
                writeFile(files.last(), data.at(i));
            }
            iconsAfter(files);
        }
    } else if (name == "feed") {
        before ? feedBefore() : feedAfter();
    } else if (name == "frames") {
        before ? framesBefore(dir.path()) : framesAfter(dir.path());
    } else if (name == "ico") {
        const QList<QByteArray> data = icoPictures();
        before ? picturesBefore(data, "ico") : bannersAfter(data, "ico");
    } else if (name == "slow") {
        if (!before)
            slowAfter();
    } else if (name == "quit") {
        if (!before)
            quitAfter();
    } else {
        std::fprintf(stderr, "unknown case %s\n", qPrintable(name));
        return 2;
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2)
        return runCase(args.at(0), args.at(1) == "before");
    const QStringList cases =
        args.isEmpty() ? QStringList{"banners", "icons", "feed", "frames", "ico", "slow", "quit"} : args;
    for (const QString& name : cases) {
        for (const char* mode : {"before", "after"}) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedChannels);
            child.start(app.applicationFilePath(), {name, QString::fromLatin1(mode)});
            child.waitForFinished(-1);
        }
    }
    return 0;
}
