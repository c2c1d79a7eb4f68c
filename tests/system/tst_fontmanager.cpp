/*
 * Checks which family and size LdFontManager puts into a QFont, how often it registers a font
 * file, and what it reports when it cannot. Tests build a manager over a temporary program folder
 * or an empty path, pass it a font, then read back the font, the recorded events and the font
 * database. Registrations are counted through the ids the database hands out. That database is
 * shared by the whole process, so the counting tests compare ids relative to a first probe, not to
 * fixed numbers.
 */
#include "System/LdFontManager.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {
const char* const kSystemFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kFontFile = "DejaVuSans.ttf";

struct EventRecorder
{
    QList<QPair<QString, int>> events;
    // The lambda captures this recorder by pointer, so events land in the list the test reads
    // afterwards; a copy of the recorder would not receive them.
    LdFontManager::ErrorReporter reporter()
    {
        return [this](const QString& message, int code) { events.append({message, code}); };
    }
};

// A program folder whose "font" folder holds one font file.
bool makeProgramFolder(const QTemporaryDir& dir)
{
    // The folder has to come first, because QFile::copy does not create it. The copy fails if the
    // target already exists, so call this once per folder.
    return QDir().mkpath(dir.path() + "/font") && QFile::copy(kSystemFont, dir.path() + "/font/" + kFontFile);
}

// The id the font database gives the next application font; ids only grow while none is removed.
int nextApplicationFontId()
{
    // The probe itself registers a font and so uses up one id. Two probes with nothing between
    // them therefore differ by exactly 1.
    QFile file(kSystemFont);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return QFontDatabase::addApplicationFontFromData(file.readAll());
}
} // namespace

class TstFontManager : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void defaultFamilyIsInstalled();
    void defaultFamilyWritesChinese_data();
    void defaultFamilyWritesChinese();
    void windowsUiFontNeverTouchesTheDatabase();
    void loadsOnceAndCaches();
    void concurrentCallersLoadOnce();
    void missingFontIsReportedEveryTime();
    void emptyNameIsReported();
    void cacheFontFamily();
};

void TstFontManager::initTestCase()
{
    // A skip raised in initTestCase skips the whole test class, not just this function.
    if (!QFile::exists(kSystemFont))
        QSKIP("the DejaVu fonts are not installed");
}

void TstFontManager::defaultFamilyIsInstalled()
{
    QVERIFY2(QFontDatabase().families().contains(LdFontManager::defaultFontFamily()),
             qPrintable(LdFontManager::defaultFontFamily()));
}

void TstFontManager::defaultFamilyWritesChinese_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("the Windows UI font, 14 px") << "Microsoft YaHei" << 14;
    QTest::newRow("the default family, 20 px") << LdFontManager::defaultFontFamily() << 20;
}

// The font the widgets get draws the Chinese source texts itself, at the asked pixel size.
void TstFontManager::defaultFamilyWritesChinese()
{
    QFETCH(QString, name);
    QFETCH(int, pixelSize);
    LdFontManager manager(QString(), EventRecorder().reporter());
    QFont font;
    manager.fontFamily(font, name, pixelSize);
    // QFontInfo describes the font that was really matched, while QFont would only repeat the
    // request.
    QCOMPARE(QFontInfo(font).pixelSize(), pixelSize);
    // The primary font of the match, not a fallback picked glyph by glyph.
    const QRawFont raw = QRawFont::fromFont(font);
    QVERIFY(raw.isValid());
    for (const char* text : {"开始游戏", "下载", "确定"}) {
        for (const QChar c : QString::fromUtf8(text))
            QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(c)));
    }
}

void TstFontManager::windowsUiFontNeverTouchesTheDatabase()
{
    EventRecorder recorder;
    // No program folder at all: any load would fail.
    LdFontManager manager(QString(), recorder.reporter());
    // If this probe gets id 4 and the manager registers nothing, the closing probe gets 5; a
    // single load by the manager would push it to 6.
    const int before = nextApplicationFontId();
    for (const QString& name : {QString("Microsoft YaHei"), LdFontManager::defaultFontFamily()}) {
        QFont font;
        manager.fontFamily(font, name, 14);
        // Both names end in the default family, so the Windows name acts as an alias for it.
        QCOMPARE(font.family(), LdFontManager::defaultFontFamily());
        QCOMPARE(font.pixelSize(), 14);
    }
    QCOMPARE(nextApplicationFontId(), before + 1);
    QVERIFY(recorder.events.isEmpty());
}

void TstFontManager::loadsOnceAndCaches()
{
    QTemporaryDir dir;
    QVERIFY(makeProgramFolder(dir));
    EventRecorder recorder;
    LdFontManager manager(dir.path(), recorder.reporter());

    QFont first;
    manager.fontFamily(first, kFontFile, 12);
    // The request names a file, but the font must carry the family name stored inside that file.
    QCOMPARE(first.family(), QString("DejaVu Sans"));
    QCOMPARE(first.pixelSize(), 12);

    // The second font comes from the cache: the file is no longer needed.
    QVERIFY(QFile::remove(dir.path() + "/font/" + kFontFile));
    QFont second;
    // Pixel size 0 means the size is left alone. Setting a pixel size would turn pointSize() into
    // -1, so comparing the point size detects it.
    const int pointSize = second.pointSize();
    manager.fontFamily(second, kFontFile, 0);
    QCOMPARE(second.family(), QString("DejaVu Sans"));
    QCOMPARE(second.pointSize(), pointSize);
    QVERIFY(recorder.events.isEmpty());
}

void TstFontManager::concurrentCallersLoadOnce()
{
    QTemporaryDir dir;
    QVERIFY(makeProgramFolder(dir));
    LdFontManager manager(dir.path());
    const int before = nextApplicationFontId();

    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Each thread counts itself in and spins until all 8 have arrived, so the first calls
            // hit the empty cache as close together as possible.
            ++ready;
            while (ready.load() < kThreads)
                std::this_thread::yield();
            QFont font;
            manager.fontFamily(font, kFontFile, 10);
            // Workers only count mismatches; the check itself runs in the main thread, where a
            // failure can end the test function.
            if (font.family() != QLatin1String("DejaVu Sans"))
                ++wrong;
        });
    }
    for (auto& thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
    // One registration by the manager, one by the probe.
    QCOMPARE(nextApplicationFontId(), before + 2);
}

void TstFontManager::missingFontIsReportedEveryTime()
{
    QTemporaryDir dir;
    EventRecorder recorder;
    LdFontManager manager(dir.path(), recorder.reporter());
    QFont font("Serif");
    const QString family = font.family();
    // Asking twice must give two events: a failed load is not remembered. The family stays as it
    // was, yet the pixel size is still applied.
    manager.fontFamily(font, "missing.ttf", 9);
    manager.fontFamily(font, "missing.ttf", 9);
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pixelSize(), 9);
    QCOMPARE(recorder.events.size(), 2);
    QCOMPARE(recorder.events.first().first, QString("missing.ttf, font not exist"));
    QCOMPARE(recorder.events.first().second, -1);

    // A failed load also clears the output text, so a caller cannot mistake an old family for a
    // result.
    QString loaded = "stale";
    QCOMPARE(manager.loadFont(loaded, "missing.ttf"), -1);
    QVERIFY(loaded.isEmpty());
    QCOMPARE(manager.loadFont(loaded, QString()), -1);
}

void TstFontManager::emptyNameIsReported()
{
    EventRecorder recorder;
    LdFontManager manager(QString(), recorder.reporter());
    QFont font("Serif");
    const QString family = font.family();
    manager.fontFamily(font, QString(), 20);
    QCOMPARE(font.pixelSize(), 20);
    QCOMPARE(font.family(), family);
    QCOMPARE(recorder.events.size(), 1);
    QCOMPARE(recorder.events.first().first, QString(", font name is null"));
}

void TstFontManager::cacheFontFamily()
{
    // Braces are needed here: with parentheses this would declare a function instead of an object.
    LdFontManager manager{QString()};
    QCOMPARE(manager.cacheFontFamily(QString(), "a.ttf"), -1);
    QCOMPARE(manager.cacheFontFamily("A", QString()), -1);
    QCOMPARE(manager.cacheFontFamily("A", "a.ttf"), 0);
    // The second call reports success but does not replace the entry, so "a.ttf" still resolves to
    // "A" below. No file is needed, since the cache answers first.
    QCOMPARE(manager.cacheFontFamily("B", "a.ttf"), 0);
    QFont font;
    manager.fontFamily(font, "a.ttf", 0);
    QCOMPARE(font.family(), QString("A"));
}

QTEST_MAIN(TstFontManager)
#include "tst_fontmanager.moc"
