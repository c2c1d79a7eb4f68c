// Hostile server content and the main thread: how long the main thread is kept from its event loop
// and how much resident memory the process reaches while the launcher handles
//   banners   ten banners of 8192 x 8192 and three of 4096 x 4096 (PNG, every row one colour)
//   icons     the same pictures as cached tool icons
//   feed      a news feed of 60 MB, and a valid one of 3.9 MB
//   frames    a saved background of 65,000 frames, and one of 3,600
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
#include "LdTestMemory.h"
#include "LdTestPictures.h"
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

void bannersAfter(const QList<QByteArray>& data)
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
    m.print("banners", "after");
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

int runCase(const QString& name, bool before)
{
    QTemporaryDir dir;
    if (name == "banners" || name == "icons") {
        const QList<QByteArray> data = pictures();
        if (before) {
            picturesBefore(data, qPrintable(name));
        } else if (name == "banners") {
            bannersAfter(data);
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
    const QStringList cases = args.isEmpty() ? QStringList{"banners", "icons", "feed", "frames"} : args;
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
