#pragma once

#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QWaitCondition>

#include <functional>

class QFont;

// Gives widgets their font: a font file from the program's "font" folder is registered once, its
// family cached by file name, and family and pixel size are set on the widget's QFont.
class LdFontManager
{
public:
    using ErrorReporter = std::function<void(const QString& message, int code)>;

    static LdFontManager* instance();

    // A manager loading fonts from "<appDir>/font", used as given (empty: every load fails). Tests
    // build one per scenario.
    explicit LdFontManager(const QString& appDir, ErrorReporter reporter = ErrorReporter());

    // The Windows UI font when installed, otherwise an installed CJK-capable family standing in
    // for it, so that Chinese texts never render as boxes.
    static QString defaultFontFamily();

    // Sets the pixel size (when above 0) and the family of fontName on font. The default family,
    // and the Windows UI font's name, are system fonts and never touch the font database.
    void fontFamily(QFont& font, const QString& fontName, int pixelSize);
    int loadFont(QString& family, const QString& fontName);
    int cacheFontFamily(const QString& family, const QString& fontName);

private:
    LdFontManager();

    QString appDir() const;
    void report(const QString& message, int code) const;

    const bool m_bUseProgramDir;
    const QString m_strAppDir;
    const ErrorReporter m_fnReporter;

    QMutex m_mutex;
    QWaitCondition m_loadDone;
    QMap<QString, QString> m_mapFamilies;
    // File names being loaded now: a second caller waits instead of loading the file again.
    QSet<QString> m_setLoading;
};
