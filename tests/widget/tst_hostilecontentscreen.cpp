// The main window on an X server while hostile server content is handled: oversized banners, tool
// icons, social pictures and QR codes, huge and large news feeds, and a saved background of 65,000
// frames. The window must answer a click throughout: its event loop is never kept from running
// for 200 ms or more (a precise 5 ms timer on it measures the longest gap, less the time the
// kernel counts the thread as waiting for a CPU on a loaded machine). Pictures and the background
// must not add 300 MB to the resident memory.
//
// Each scenario runs in a process of its own (this program started again with the scenario's
// name), so that every launcher starts with fresh singletons, caches and retries.
#include "Game/LdGameRequestManager.h"
#include "Game/LdGameStartManager.h"
#include "LdTestAnimateBg.h"
#include "LdTestEventSink.h"
#include "LdTestLoopbackServices.h"
#include "LdTestMemory.h"
#include "LdTestPictures.h"
#include "LdTestScreenshot.h"
#include "LdTestUiStallProbe.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Update/LdAnimateBgManager.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdNewsHomeWidget.h"
#include "Widget/Home/LdScrollView.h"
#include "Widget/Home/LdStartupWiring.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QtTest>

#include <functional>
#include <memory>

namespace {
constexpr char kChildVariable[] = "LD_HOSTILE_SCENARIO";
constexpr char kNewsPath[] = "news/en.json";
// What the issue asks of the window and of the memory.
constexpr qint64 kMaxGapMs = 200;
constexpr qint64 kMaxAddedKiB = 300 * 1024;
constexpr int kWaitMs = 180000;

QString md5Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

bool isChild()
{
    return qEnvironmentVariableIsSet(kChildVariable);
}

int serverErrorsContaining(const LdTestEventSink& sink, const QString& text)
{
    int count = 0;
    for (const LdTestMessage& m : sink.eventsWithId(LdEventReport::kServerErrorId)) {
        if (m.msg().contains(text))
            ++count;
    }
    return count;
}
} // namespace

class TestHostileContentScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        if (!isChild())
            return;
        QVERIFY2(m_services.start(), qPrintable(m_services.error));
        LdlanguageManager::instance()->setAppLanguage("en");
        LdlanguageManager::instance()->initAndCheckSupportLanguageCode("en");
        LdGameStartManager::createInstance(nullptr);
    }
    void cleanupTestCase()
    {
        if (isChild())
            LdGameRequestManager::instance()->stopRequests();
    }

    // The parent: each scenario in a launcher process of its own.
    void bannersOverThePixelBudget() { runChild("scenarioBanners"); }
    void iconsAndQrCodesOverThePixelBudget() { runChild("scenarioIcons"); }
    void newsFeedOf60MB() { runChild("scenarioHugeFeed"); }
    void newsFeedJustUnderItsCap() { runChild("scenarioLargeFeed"); }
    void savedBackgroundOf65000Frames() { runChild("scenarioManyFrames"); }
    void containersHidingTheirSize() { runChild("scenarioContainers"); }

    // The scenarios, run by the children only.

    // Ten banners of 8192 x 8192 and one of 30000 x 30000 are refused from their headers; three of
    // 4096 x 4096 are decoded and scaled down off the main thread.
    void scenarioBanners()
    {
        if (!isChild())
            QSKIP("runs in its own process");
        QJsonArray slides;
        int refused = 0;
        auto add = [&](const QByteArray& picture, int i) {
            const QString path = QString("/banners/%1.png").arg(i);
            m_services.server.addData(path, picture);
            slides.append(QJsonObject{{"url", m_services.server.url(path)},
                                      {"jumpUrl", QString("https://glimmer.test/news/%1").arg(i)},
                                      {"md5", md5Of(picture)},
                                      {"carouselNotes", QString("banner %1").arg(i)}});
        };
        const QByteArray large = LdTestPictures::png(8192, 8192, qRgb(30, 40, 50));
        for (int i = 0; i < 10; ++i, ++refused)
            add(large + QByteArray::number(i), i);
        add(LdTestPictures::pngHeader(30000, 30000), 10);
        ++refused;
        for (int i = 0; i < 3; ++i)
            add(LdTestPictures::png(4096, 4096, qRgb(60 * i, 90, 120)), 11 + i);
        const QByteArray feed = compact(QJsonObject{{"slideshow", slides}, {"guidance", guidance()}});

        Window window(this);
        QVERIFY(window.ready);
        LdTestEventSink sink;
        measure(
            [&] {
                m_services.server.addData("/" + QString(kNewsPath), feed);
                serveIndex(QJsonObject());
            },
            [&] { return sink.countOf(10084) > 0; }, true);
        LdNewsHomeWidget* news = window.home->findChild<LdNewsHomeWidget*>();
        QVERIFY(news);
        QCOMPARE(news->carousel()->pageCount(), 3);
        // Decoded no larger than the page shows them.
        QCOMPARE(news->carousel()->pagePicture(0)->size(), news->size());
        QVERIFY(sink.sync());
        QCOMPARE(serverErrorsContaining(sink, "server picture refused"), refused);
    }

    // Ten tool icons and a social button of 8192 x 8192 and a QR code of 30000 x 30000.
    void scenarioIcons()
    {
        if (!isChild())
            QSKIP("runs in its own process");
        QJsonArray icons;
        const QByteArray large = LdTestPictures::png(8192, 8192, qRgb(70, 20, 20));
        for (int i = 0; i < 10; ++i) {
            const QByteArray icon = large + QByteArray::number(i);
            const QString path = QString("/icons/%1.png").arg(i);
            m_services.server.addData(path, icon);
            icons.append(QJsonObject{{"switch", 1},
                                     {"iconSrc", m_services.server.url(path)},
                                     {"iconMd5", md5Of(icon)},
                                     {"jumpUrl", "https://glimmer.test/tool"},
                                     {"tip", "tool"},
                                     {"name", QString("tool%1").arg(i)}});
        }
        const QByteArray button = large + "button";
        const QByteArray qr = LdTestPictures::pngHeader(30000, 30000);
        m_services.server.addData("/social/b.png", button);
        m_services.server.addData("/social/q.png", qr);
        const QJsonArray social{QJsonObject{{"switch", 1},
                                            {"buttonSrc", m_services.server.url("/social/b.png")},
                                            {"buttonMd5", md5Of(button)},
                                            {"jumpUrl", "https://glimmer.test/social"},
                                            {"jumpText", "follow"},
                                            {"qrCodeSrc", m_services.server.url("/social/q.png")},
                                            {"qrCodeMd5", md5Of(qr)},
                                            {"qrCodeText", "scan"},
                                            {"name", "chat"}}};

        Window window(this);
        QVERIFY(window.ready);
        LdTestEventSink sink;
        measure(
            [&] {
                m_services.server.addData(LdTestLoopbackServices::kIssuePath,
                                          compact(QJsonObject{{"switch", 1}, {"icons", icons}}));
                m_services.server.addData(LdTestLoopbackServices::kSocialPath,
                                          compact(QJsonObject{{"switch", 1}, {"social", social}}));
            },
            [&] { return serverErrorsContaining(sink, "server picture refused") >= 12; }, true);
    }

    // 60 MB of feed: stopped at its cap while it arrives, never parsed.
    void scenarioHugeFeed()
    {
        if (!isChild())
            QSKIP("runs in its own process");
        QJsonObject body{{"slideshow", QJsonArray()}, {"guidance", guidance()}};
        QByteArray feed = compact(body);
        feed.insert(1, "\"padding\":\"" + QByteArray(60 * 1024 * 1024, 'p') + "\",");
        Window window(this);
        QVERIFY(window.ready);
        LdTestEventSink sink;
        measure(
            [&] {
                m_services.server.addData("/" + QString(kNewsPath), feed);
                serveIndex(QJsonObject());
            },
            [&] { return sink.countOf(10008) > 0; }, false);
        QVERIFY(sink.sync());
        QCOMPARE(serverErrorsContaining(sink, "too large"), 1);
    }

    // A valid feed of almost 4 MB: parsed on a worker, taken on the main thread.
    void scenarioLargeFeed()
    {
        if (!isChild())
            QSKIP("runs in its own process");
        QJsonObject tabs = guidance();
        QJsonArray contents;
        for (int i = 0; i < 200; ++i)
            contents.append(QJsonObject{{"content", QString("news %1 ").arg(i) + QString(6000, 'x')},
                                        {"jumpUrl", QString("https://glimmer.test/n/%1").arg(i)},
                                        {"time", "01-01"}});
        for (const char* key : {"activity", "notice", "news"})
            tabs[key] = QJsonObject{{"title", key}, {"contents", contents}};
        const QByteArray feed = compact(QJsonObject{{"slideshow", QJsonArray()}, {"guidance", tabs}});
        QVERIFY2(feed.size() > 3 * 1024 * 1024 && feed.size() < 4 * 1024 * 1024,
                 qPrintable(QString::number(feed.size())));
        Window window(this);
        QVERIFY(window.ready);
        LdTestEventSink sink;
        measure(
            [&] {
                m_services.server.addData("/" + QString(kNewsPath), feed);
                serveIndex(QJsonObject());
            },
            [&] { return sink.countOf(10007) > 0; }, false);
        QCOMPARE(sink.countOf(10008), 0);
    }

    // Pictures whose container hides their size: an ICO around a PNG of 30000 x 30000 and four
    // around PNGs of 16384 x 16384 as banners, ICO tool icons and a GIF QR code whose screen is
    // 30000 x 30000 around a frame of one pixel. All are refused from their own headers; the
    // banners within the budget, an ICO among them, are shown.
    void scenarioContainers()
    {
        if (!isChild())
            QSKIP("runs in its own process");
        QJsonArray slides;
        auto addBanner = [&](const QByteArray& picture, int i) {
            const QString path = QString("/banners/%1.ico").arg(i);
            m_services.server.addData(path, picture);
            slides.append(QJsonObject{{"url", m_services.server.url(path)},
                                      {"jumpUrl", QString("https://glimmer.test/news/%1").arg(i)},
                                      {"md5", md5Of(picture)},
                                      {"carouselNotes", QString("banner %1").arg(i)}});
        };
        int refused = 0;
        addBanner(LdTestPictures::ico({LdTestPictures::png(30000, 30000, qRgb(10, 20, 30))}), 0);
        ++refused;
        // Bytes after the directory's images change the file, not the pictures.
        const QByteArray large = LdTestPictures::ico({LdTestPictures::png(16384, 16384, qRgb(40, 50, 60))});
        for (int i = 1; i <= 4; ++i, ++refused)
            addBanner(large + QByteArray::number(i), i);
        addBanner(LdTestPictures::ico({LdTestPictures::png(600, 300, qRgb(200, 120, 40))}, 0), 5);
        addBanner(LdTestPictures::png(454, 255, qRgb(90, 90, 200)), 6);
        const QByteArray feed = compact(QJsonObject{{"slideshow", slides}, {"guidance", guidance()}});

        QJsonArray icons;
        const QByteArray hugeIcon = LdTestPictures::ico({LdTestPictures::pngHeader(30000, 30000)});
        for (int i = 0; i < 4; ++i, ++refused) {
            const QByteArray icon = hugeIcon + QByteArray::number(i);
            const QString path = QString("/icons/%1.ico").arg(i);
            m_services.server.addData(path, icon);
            icons.append(QJsonObject{{"switch", 1},
                                     {"iconSrc", m_services.server.url(path)},
                                     {"iconMd5", md5Of(icon)},
                                     {"jumpUrl", "https://glimmer.test/tool"},
                                     {"tip", "tool"},
                                     {"name", QString("tool%1").arg(i)}});
        }
        const QByteArray button = LdTestPictures::png(64, 64, qRgb(1, 2, 3));
        const QByteArray qr = LdTestPictures::gif(QSize(30000, 30000), QSize(1, 1));
        ++refused;
        m_services.server.addData("/social/b.png", button);
        m_services.server.addData("/social/q.gif", qr);
        const QJsonArray social{QJsonObject{{"switch", 1},
                                            {"buttonSrc", m_services.server.url("/social/b.png")},
                                            {"buttonMd5", md5Of(button)},
                                            {"jumpUrl", "https://glimmer.test/social"},
                                            {"jumpText", "follow"},
                                            {"qrCodeSrc", m_services.server.url("/social/q.gif")},
                                            {"qrCodeMd5", md5Of(qr)},
                                            {"qrCodeText", "scan"},
                                            {"name", "chat"}}};

        Window window(this);
        QVERIFY(window.ready);
        LdTestEventSink sink;
        measure(
            [&] {
                m_services.server.addData("/" + QString(kNewsPath), feed);
                m_services.server.addData(LdTestLoopbackServices::kIssuePath,
                                          compact(QJsonObject{{"switch", 1}, {"icons", icons}}));
                m_services.server.addData(LdTestLoopbackServices::kSocialPath,
                                          compact(QJsonObject{{"switch", 1}, {"social", social}}));
                serveIndex(QJsonObject());
            },
            [&] {
                return sink.countOf(10084) > 0 &&
                       serverErrorsContaining(sink, "server picture refused") >= refused;
            },
            true);
        LdNewsHomeWidget* news = window.home->findChild<LdNewsHomeWidget*>();
        QVERIFY(news);
        QCOMPARE(news->carousel()->pageCount(), 2);
        QVERIFY(sink.sync());
        QCOMPARE(serverErrorsContaining(sink, "server picture refused"), refused);
    }

    // A saved background of 25 x 2600 frames (from before the cap), named by the index again.
    void scenarioManyFrames()
    {
        if (!isChild())
            QSKIP("runs in its own process");
        const QString base = LdAnimateBgManager::instance()->backgroundFolder();
        QVERIFY(!base.isEmpty());
        const QByteArray archive = "an archive of 65000 frames";
        const QString md5 = md5Of(archive);
        const QString folder = base + "/" + md5;
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(base + "/" + md5 + ".zip", archive));
        const QByteArray slogan = LdTestAnimateBg::sloganBytes();
        QVERIFY(writeFile(folder + "/slogan.png", slogan));
        QVERIFY(writeFile(
            folder + "/ld_signature.json",
            compact(QJsonObject{{"slogan", QString::fromLatin1(LdTestAnimateBg::signBase64(slogan))}})));
        for (int n = 1; n <= 65000; ++n)
            QVERIFY(writeFile(QString("%1/home_%2.jpg").arg(folder).arg(n), QByteArray()));
        QCOMPARE(LdAnimateBgManager::instance()->saveAnimateConfigFile(25, 2600, md5), 0);
        const QJsonObject record{
            {"url", "bg/en.zip"}, {"md5", md5}, {"frameRate", 25}, {"durationInSecond", 2600}};
        m_services.server.addData("/bg/en.zip", archive);

        Window window(this);
        QVERIFY(window.ready);
        LdTestEventSink sink;
        measure([&] { serveIndex(record); },
                [&] { return serverErrorsContaining(sink, "animate bg refused") > 0; }, true);
        QVERIFY(m_services.server.requestsFor("/bg/en.zip").isEmpty());
        QVERIFY(!window.home->bgAnimator());
    }

private:
    // The main window built, shown and settled as the start-up does it.
    struct Window
    {
        std::unique_ptr<LdHomeWidget> home;
        bool ready = false;

        explicit Window(TestHostileContentScreen*)
        {
            home = std::make_unique<LdHomeWidget>(nullptr);
            QScreen* screen = QGuiApplication::primaryScreen();
            if (!screen)
                return;
            LdStartupWiring::centreWindow(home.get(), home->getRenderSize(), screen);
            home->show();
            home->activateWindow();
            home->adjustDPIChange(QRect());
            if (!QTest::qWaitForWindowExposed(home.get()))
                return;
            // The start-up's own work (first paints, the game index) settles before the measure.
            QTest::qWait(2000);
            ready = true;
        }
    };

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }

    static QJsonObject guidance()
    {
        const QJsonObject tab{{"title", "News"},
                              {"contents", QJsonArray{QJsonObject{{"content", "hello"},
                                                                  {"jumpUrl", "https://glimmer.test/n"},
                                                                  {"time", "01-01"}}}}};
        return QJsonObject{{"desc", "no news"}, {"activity", tab}, {"notice", tab}, {"news", tab}};
    }

    // The launcher index with the news switched on and, when given, a background record.
    void serveIndex(const QJsonObject& background)
    {
        const QJsonObject package{
            {"version", "1.0.0.0"},
            {"installer", "pkg/setup.sh"},
            {"installerMD5", QString(32, 'a')},
            {"installerSize", 10},
            {"changelog", QJsonObject{{"en", "notes"}}},
            {"cdnList",
             QJsonArray{QJsonObject{{"url", m_services.server.url("/")}, {"P", 1}, {"K1", 1}, {"K2", 1}}}}};
        QJsonObject index{
            {"default", package},       {"optional", package},
            {"crashInitSwitch", 0},     {"animateBgSwitch", background.isEmpty() ? 0 : 1},
            {"navigationBarSwitch", 1}, {"navigationBarLanguage", QJsonObject{{"en", kNewsPath}}}};
        if (!background.isEmpty())
            index.insert("animateBackgroundLanguage", QJsonObject{{"en", background}});
        m_services.server.addData(LdTestLoopbackServices::kLauncherIndexPath, compact(index));
    }

    // Serves the hostile content and waits until it has been handled, with the window's loop and
    // memory watched from the moment it is served.
    void measure(const std::function<void()>& serve, const std::function<bool()>& handled, bool boundMemory)
    {
        QVERIFY(LdTestMemory::resetPeak());
        const qint64 before = LdTestMemory::statusKiB("VmRSS");
        LdTestUiStallProbe probe;
        probe.start();
        serve();
        const bool done = QTest::qWaitFor(handled, kWaitMs);
        probe.stop();
        const qint64 added = LdTestMemory::statusKiB("VmHWM") - before;
        qInfo("%s: longest gap of the window's loop %lld ms, %lld ms of it its own (%d ticks), resident "
              "memory added %lld KiB",
              QTest::currentTestFunction(), probe.longestGapMs(), probe.longestOwnGapMs(), probe.ticks(),
              added);
        QVERIFY2(done, "the hostile content was not handled in time");
        // Time the window waited for a CPU that other processes held is not the window's doing.
        QVERIFY2(probe.longestOwnGapMs() < kMaxGapMs,
                 qPrintable(QString("the window did not answer for %1 ms").arg(probe.longestOwnGapMs())));
        if (boundMemory)
            QVERIFY2(added < kMaxAddedKiB, qPrintable(QString("%1 KiB added").arg(added)));
    }

    void runChild(const QString& scenario)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(kChildVariable, scenario);
        // Freed memory held back by the address sanitizer would count as resident.
        const QString asan = env.value("ASAN_OPTIONS");
        env.insert("ASAN_OPTIONS", (asan.isEmpty() ? QString() : asan + ":") + "quarantine_size_mb=16");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {scenario});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(kWaitMs + 120000);
        const QByteArray output = child.readAll();
        for (const QByteArray& line : output.split('\n')) {
            if (line.contains("longest gap"))
                qInfo("%s", line.constData());
        }
        if (!ended)
            child.kill();
        QVERIFY2(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 output.right(6000).constData());
    }

    LdTestLoopbackServices m_services;
};

QTEST_MAIN(TestHostileContentScreen)
#include "tst_hostilecontentscreen.moc"
