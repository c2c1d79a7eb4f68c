/*
 * Puts a font family and pixel size on a QFont, loading font files on demand. fontFamily settles
 * default names at once, then looks in the cache, and only then calls loadFont and
 * cacheFontFamily. m_mutex guards the cache and the set of names being loaded; it is free during
 * the load itself, while other callers for the same name wait on m_loadDone.
 */
#include "System/LdFontManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMutexLocker>

#include <atomic>

namespace {

// The UI font the content and widgets name; a system font on the publisher's platform.
const char* const kWindowsDefaultFamily = "Microsoft YaHei";
// Stand-ins, best first, when that font is not installed; the first comes with the launcher's
// packages and covers the CJK texts of every UI language.
const char* const kFallbackFamilies[] = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei",
                                         "Noto Sans CJK TC", "Noto Sans CJK JP"};

// Tries the exact names first, then any family for Simplified Chinese. If nothing fits, it still
// returns the Windows name, so the result is never empty and Qt picks a substitute.
QString pickDefaultFamily()
{
    const QFontDatabase database;
    const QStringList installed = database.families();
    if (installed.contains(QLatin1String(kWindowsDefaultFamily)))
        return QString::fromLatin1(kWindowsDefaultFamily);
    for (const char* family : kFallbackFamilies) {
        if (installed.contains(QLatin1String(family)))
            return QString::fromLatin1(family);
    }
    // Any family that writes Simplified Chinese rather than boxes.
    const QStringList chinese = database.families(QFontDatabase::SimplifiedChinese);
    if (!chinese.isEmpty())
        return chinese.first();
    return QString::fromLatin1(kWindowsDefaultFamily);
}

void reportSelfError(const QString& message, int code)
{
    LdEventReport::reportSelfErrorMessage(message.toUtf8().constData(), code);
}
} // namespace

LdFontManager* LdFontManager::instance()
{
    return LdSingleton<LdFontManager>::instance([] { return new LdFontManager(); });
}

// The program folder is not asked for here but in appDir, each time a file is loaded.
LdFontManager::LdFontManager() : m_bUseProgramDir(true) {}

LdFontManager::LdFontManager(const QString& appDir, ErrorReporter reporter)
    : m_bUseProgramDir(false), m_strAppDir(appDir), m_fnReporter(std::move(reporter))
{
}

QString LdFontManager::defaultFontFamily()
{
    // The font database needs the GUI application object; without one, nothing is settled yet.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QString::fromLatin1(kWindowsDefaultFamily);
    // Chosen once, on the first call with a GUI application, and then fixed for the whole process.
    // The early return above keeps a call made too soon from fixing the wrong answer.
    static const QString family = pickDefaultFamily();
    return family;
}

QString LdFontManager::appDir() const
{
    return m_bUseProgramDir ? LdSystem::instance()->getAppDirPath() : m_strAppDir;
}

void LdFontManager::report(const QString& message, int code) const
{
    if (m_fnReporter)
        m_fnReporter(message, code);
    else
        reportSelfError(message, code);
}

// The size is set first, so it holds even when no family can be found; the font then keeps the
// family it had.
void LdFontManager::fontFamily(QFont& font, const QString& fontName, int pixelSize)
{
    if (pixelSize > 0)
        font.setPixelSize(pixelSize);
    if (fontName.isEmpty()) {
        report(QStringLiteral(", font name is null"), -1);
        return;
    }
    if (fontName == defaultFontFamily() || fontName == QLatin1String(kWindowsDefaultFamily)) {
        font.setFamily(defaultFontFamily());
        return;
    }

    QString family;
    {
        QMutexLocker locker(&m_mutex);
        // A loop, because wakeAll wakes the waiters for other names as well. If the load they
        // waited for failed, the cache is still empty and one of them tries the file itself.
        while (m_setLoading.contains(fontName))
            m_loadDone.wait(&m_mutex);
        family = m_mapFamilies.value(fontName);
        if (family.isEmpty())
            m_setLoading.insert(fontName);
    }
    if (!family.isEmpty()) {
        font.setFamily(family);
        return;
    }

    // Loaded without the lock (file I/O, error events); callers for the same file wait above.
    const int rc = loadFont(family, fontName);
    // The family must be cached before the name leaves m_setLoading, or a woken caller would find
    // neither and load the file again. Each path after the insert has to reach that removal, as
    // waiters stay blocked until then.
    if (rc == 0)
        cacheFontFamily(family, fontName);
    {
        QMutexLocker locker(&m_mutex);
        m_setLoading.remove(fontName);
    }
    m_loadDone.wakeAll();
    if (rc == 0)
        font.setFamily(family);
}

// Returns 0 with the first family of the file, or -1 with family empty. It neither reads nor fills
// the cache. A missing file goes to the error reporter, while a file that Qt cannot use is only
// logged.
int LdFontManager::loadFont(QString& family, const QString& fontName)
{
    family.clear();
    const QString folder = appDir();
    if (fontName.isEmpty() || folder.isEmpty())
        return -1;
    const QString path = QString("%1/font/%2").arg(folder, fontName);
    if (!QFile::exists(path)) {
        report(fontName + ", font not exist", -1);
        return -1;
    }
    const int id = QFontDatabase::addApplicationFont(path);
    if (id == -1) {
        LD_LOGW("fail to add font:%s", path.toUtf8().constData());
        return -1;
    }
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty() || families.first().isEmpty()) {
        LD_LOGW("no family in font:%s", path.toUtf8().constData());
        return -1;
    }
    family = families.first();
    return 0;
}

// The first family stored for a name stays, and a repeat still returns 0. Empty families are
// refused because fontFamily reads an empty value as not cached. It locks m_mutex, so the caller
// must not hold it.
int LdFontManager::cacheFontFamily(const QString& family, const QString& fontName)
{
    if (family.isEmpty() || fontName.isEmpty())
        return -1;
    QMutexLocker locker(&m_mutex);
    if (!m_mapFamilies.contains(fontName))
        m_mapFamilies.insert(fontName, family);
    return 0;
}
