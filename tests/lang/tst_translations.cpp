// Every window text is translated into every language the settings dialog offers: each
// src/lang/lanague_<code>.ts, brought up to date by lupdate (on copies) over the sources of
// src/lang/sources.txt, holds no text without a finished translation, and each translation keeps
// the placeholders (%1, %2...) and tags of its source. Simplified Chinese is the language the texts
// are written in: its file needs only the texts written otherwise (the game's name). The built
// translations carry exactly what the files hold. When this fails, run
// scripts/update-translations.sh and translate the texts it lists.
#include "System/LdlanguageManager.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <algorithm>

namespace {
// Lower case, as in the file names and the row codes it is compared with.
const char* const kSourceLanguage = "zh-hans";

// Turns each line of the list into a path under the source directory. Text from '#' on is dropped
// and blank lines are skipped, so "src/A # note" gives "<LD_SOURCE_DIR>/src/A". A list that can't
// be opened gives no paths, which initTestCase rejects.
QStringList sourcePaths()
{
    QStringList paths;
    QFile file(QStringLiteral(LD_SOURCE_DIR "/src/lang/sources.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return paths;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        // indexOf gives -1 when there is no '#', so the full size is used as the length in that
        // case.
        const QString line =
            QString::fromUtf8(raw.left(raw.indexOf('#') < 0 ? raw.size() : raw.indexOf('#'))).trimmed();
        if (!line.isEmpty())
            paths << QStringLiteral(LD_SOURCE_DIR "/") + line;
    }
    return paths;
}

// One entry of a .ts file. The checks at the end fill it by position, so the order of the fields
// matters.
struct Message
{
    QString context;
    QString source;
    QString translation;
    // The type attribute of the translation element; empty when the attribute is absent, which
    // counts as live and, with a text, finished.
    QString type;
};

// Reads the file as a stream and relies on its element order: the context name comes before its
// messages, and each source before its translation. A file that can't be opened gives an empty
// list, and an XML error ends the loop with the entries read so far.
QList<Message> readMessages(const QString& path)
{
    QList<Message> out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader xml(&file);
    QString context;
    Message message;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            // Kept for every message that follows, until the next name element replaces it.
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starting afresh keeps fields of the previous message out of this one.
            message = Message();
            message.context = context;
        } else if (xml.name() == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute is read first because readElementText moves the reader on to the end
            // tag, where the attributes are gone.
            message.type = xml.attributes().value("type").toString();
            message.translation = xml.readElementText();
            out << message;
        }
    }
    return out;
}

// lupdate can keep entries whose text has left the sources, marked "vanished" or "obsolete". The
// checks pass over them.
bool isLive(const Message& m)
{
    return m.type != QLatin1String("vanished") && m.type != QLatin1String("obsolete");
}

// Both conditions count: an entry without a mark but with an empty text is still unfinished. A
// text of spaces passes here, so everyLanguageCarriesEveryWindowText trims it as well.
bool isFinished(const Message& m)
{
    return m.type != QLatin1String("unfinished") && !m.translation.isEmpty();
}

// A text written in Chinese in the code, which the source language shows as it is.
bool writtenInChinese(const QString& text)
{
    // One ideograph from U+4E00 to U+9FFF is enough. Full-width punctuation such as "（" lies
    // outside the range and doesn't make a text Chinese.
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; });
}

// The placeholders of a text, sorted (a translation may change their order).
QStringList placeholders(const QString& text)
{
    // Up to two digits are taken together, so "%12" is one placeholder and not "%1" followed by a
    // 2.
    static const QRegularExpression re(QStringLiteral("%L?\\d{1,2}"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    // Repeats are kept: "%1 %1" gives two entries and differs from "%1".
    std::sort(found.begin(), found.end());
    return found;
}

// The rich-text tags of a text, in order.
QStringList tags(const QString& text)
{
    // A letter must follow "<" or "</" directly, so "a < b > c" holds no tag. Attributes belong to
    // the match, so a changed link target counts as a difference.
    static const QRegularExpression re(QStringLiteral("</?[A-Za-z][^<>]*>"));
    QStringList found;
    for (auto it = re.globalMatch(text); it.hasNext();)
        found << it.next().captured(0);
    return found;
}

QString describe(const Message& m)
{
    // replace works in place, so it is given a copy. Line breaks are shown as \n to keep each
    // entry on one line of the report.
    return m.context + ": " + QString(m.source).replace('\n', "\\n");
}
} // namespace

// initTestCase runs first and fills the shared folder and language list; the rows of the other
// tests come from that list. The checks for missing texts, placeholders and disk-space wording
// read the updated copies, while the check of the built translations reads the files in the source
// tree.
class TestTranslations : public QObject
{
    Q_OBJECT

private slots:
    // lupdate once over copies of every language file, as scripts/update-translations.sh would.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QStringList sources = sourcePaths();
        QVERIFY(sources.size() >= 2);

        QList<LdlanguageManager::LanguagePair> offered;
        LdlanguageManager(QString()).getSupportLanguageList(offered);
        QVERIFY(offered.size() >= 7);
        for (const auto& pair : offered)
            m_lstLanguages << pair.first.toLower();
        // The settings list is not relied on for the source language; it is added here so that it
        // gets a row in every test.
        m_lstLanguages << QString::fromLatin1(kSourceLanguage);

        QStringList copies;
        for (const QString& code : qAsConst(m_lstLanguages)) {
            const QString name = QStringLiteral("lanague_%1.ts").arg(code);
            const QString original = QStringLiteral(LD_SOURCE_DIR "/src/lang/") + name;
            QVERIFY2(QFile::exists(original), qPrintable("no translation file " + original));
            const QString copy = m_dir.filePath(name);
            QVERIFY(QFile::copy(original, copy));
            // A copy takes over the permissions of its original, so one from a read-only tree
            // could not be updated by lupdate.
            QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner);
            copies << copy;
        }

        QProcess lupdate;
        // Error output is merged in, so the failure message below carries it too.
        lupdate.setProcessChannelMode(QProcess::MergedChannels);
        // The order of the arguments matters: names after "-ts" are the translation files to
        // update, those before it the sources to scan.
        lupdate.start(QStringLiteral(LD_LUPDATE), QStringList{"-silent", "-locations", "none", "-no-ui-lines",
                                                              "-I", LD_SOURCE_DIR "/src"} +
                                                      sources + QStringList{"-ts"} + copies);
        // Also false when the program could not be started; the limit is two minutes.
        QVERIFY(lupdate.waitForFinished(120000));
        // The exit code means something only after a normal exit, so the status is checked first.
        QVERIFY2(lupdate.exitStatus() == QProcess::NormalExit && lupdate.exitCode() == 0,
                 lupdate.readAll().constData());
    }

    // Qt Test calls the function with the "_data" suffix first, then runs the test once per row it
    // added.
    void everyLanguageCarriesEveryWindowText_data() { languageRows(); }
    void everyLanguageCarriesEveryWindowText()
    {
        QFETCH(QString, code);
        const QList<Message> messages =
            readMessages(m_dir.filePath(QStringLiteral("lanague_%1.ts").arg(code)));
        QVERIFY(!messages.isEmpty());
        const bool source = code == QLatin1String(kSourceLanguage);
        QStringList missing;
        int live = 0;
        for (const Message& m : messages) {
            if (!isLive(m))
                continue;
            // Counted before the Chinese texts are skipped, so the minimum below holds for the
            // source language as well.
            ++live;
            if (source && writtenInChinese(m.source))
                continue;
            if (!isFinished(m) || m.translation.trimmed().isEmpty())
                missing << describe(m);
        }
        // If the update found few or no texts, nothing would be missing and the test would pass
        // without checking much.
        QVERIFY(live > 100);
        QVERIFY2(missing.isEmpty(),
                 qPrintable(QStringLiteral("lanague_%1.ts has no translation for:\n").arg(code) +
                            missing.join('\n')));
    }

    void translationsKeepPlaceholdersAndTags_data() { languageRows(); }
    void translationsKeepPlaceholdersAndTags()
    {
        QFETCH(QString, code);
        const QList<Message> messages =
            readMessages(m_dir.filePath(QStringLiteral("lanague_%1.ts").arg(code)));
        QStringList wrong;
        for (const Message& m : messages) {
            // Unfinished entries are reported by the test above and have no settled text to
            // compare.
            if (!isLive(m) || !isFinished(m))
                continue;
            // For a source with "%1" and "%2" and a translation with only "%1", the lists {%1, %2}
            // and {%1} differ and both are reported.
            if (placeholders(m.source) != placeholders(m.translation))
                wrong << describe(m) + " -> placeholders " + placeholders(m.translation).join(',') + " for " +
                             placeholders(m.source).join(',');
            // Unlike placeholders, tags are compared in the order they appear, so swapped tags
            // fail.
            if (tags(m.source) != tags(m.translation))
                wrong << describe(m) + " -> tags " + tags(m.translation).join("") + " for " +
                             tags(m.source).join("");
        }
        QVERIFY2(wrong.isEmpty(),
                 qPrintable(QStringLiteral("lanague_%1.ts:\n").arg(code) + wrong.join('\n')));
    }

    // One cause, one wording: a disk-space text reads the same wherever it is shown, and every
    // disk-space text of a language begins alike (the English one with "Not enough disk space").
    void diskSpaceHasOneWording_data() { languageRows(); }
    // Groups the finished translations by source text. The same text can occur in several
    // contexts, each translated separately, and the set for that text then holds every different
    // wording.
    void diskSpaceHasOneWording()
    {
        QFETCH(QString, code);
        if (code == QLatin1String(kSourceLanguage))
            QSKIP("the code's own language");
        const QList<Message> messages =
            readMessages(m_dir.filePath(QStringLiteral("lanague_%1.ts").arg(code)));
        QMap<QString, QSet<QString>> wordings;
        for (const Message& m : messages) {
            if (isLive(m) && isFinished(m) && m.source.contains(QStringLiteral("磁盘空间不足")))
                wordings[m.source].insert(m.translation);
        }
        // With no matching texts the loops below would check nothing.
        QVERIFY(wordings.size() >= 3);
        for (auto it = wordings.cbegin(); it != wordings.cend(); ++it)
            QVERIFY2(it.value().size() == 1, qPrintable(it.key() + " -> " + it.value().values().join(" | ")));
        if (code == QLatin1String("en")) {
            // Each set holds exactly one wording by now, so looking at the first covers them all.
            for (const QSet<QString>& texts : qAsConst(wordings))
                QVERIFY2(texts.values().first().startsWith("Not enough disk space"),
                         qPrintable(texts.values().first()));
        }
    }

    // The program loads ":/ld/lanague/lanague_<code>.qm": it gives every finished translation.
    void builtTranslationsMatchTheFiles_data() { languageRows(); }
    // Asks the translator directly, without installing it, for each finished entry of the file in
    // the source tree. A text absent from the .qm comes back empty and so differs from its
    // translation, which isFinished guarantees is not empty.
    void builtTranslationsMatchTheFiles()
    {
        QFETCH(QString, code);
        QTranslator translator;
        QVERIFY2(translator.load(QStringLiteral(":/ld/lanague/lanague_%1.qm").arg(code)), qPrintable(code));
        const QList<Message> messages =
            readMessages(QStringLiteral(LD_SOURCE_DIR "/src/lang/lanague_%1.ts").arg(code));
        int checked = 0;
        for (const Message& m : messages) {
            if (!isLive(m) || !isFinished(m))
                continue;
            const QString shown =
                translator.translate(m.context.toUtf8().constData(), m.source.toUtf8().constData());
            QVERIFY2(shown == m.translation, qPrintable(describe(m) + " shows \"" + shown + "\""));
            ++checked;
        }
        // Without this, a file that could not be read would pass with nothing compared.
        QVERIFY(checked > 0);
    }

    // The checks themselves: an unfinished or empty text, a lost or extra placeholder and a lost tag
    // are each found.
    void checksFindWhatIsWrong()
    {
        QVERIFY(!isFinished(Message{"C", "取消", "Cancel", "unfinished"}));
        QVERIFY(!isFinished(Message{"C", "取消", "", ""}));
        QVERIFY(isFinished(Message{"C", "取消", "Cancel", ""}));
        QVERIFY(!isLive(Message{"C", "取消", "Cancel", "vanished"}));
        QCOMPARE(placeholders("所需空间：%1  可用空间：%2"), QStringList({"%1", "%2"}));
        QCOMPARE(placeholders("Available: %2  Required: %1"), QStringList({"%1", "%2"}));
        QVERIFY(placeholders("Latest version") != placeholders("最新版本：%1"));
        QVERIFY(placeholders("%1 %1") != placeholders("%1"));
        // Gives {%1, %12} against {%1, %2}; reading one digit only would make them equal.
        QVERIFY(placeholders("%1 %12") != placeholders("%1 %2"));
        QCOMPARE(tags("<b>%1</b> <a href=\"x\">y</a>"),
                 QStringList({"<b>", "</b>", "<a href=\"x\">", "</a>"}));
        QVERIFY(tags("a < b > c").isEmpty());
        QVERIFY(writtenInChinese("下载速度：%1/S"));
        QVERIFY(!writtenInChinese("%1/S"));
        // Full-width brackets alone don't make a text Chinese, so this one needs a translation
        // even in the source language's file.
        QVERIFY(!writtenInChinese("KB/s（100-102400）"));
    }

private:
    // Needs the list that initTestCase fills; when that fails, Qt Test skips the tests that would
    // use these rows.
    void languageRows()
    {
        QTest::addColumn<QString>("code");
        for (const QString& code : qAsConst(m_lstLanguages))
            QTest::newRow(qPrintable(code)) << code;
    }

    // Holds the copies lupdate writes to, so the source tree stays unchanged; the folder is
    // deleted with the test object.
    QTemporaryDir m_dir;
    // Lower-case codes: the offered languages in their order, then the source language.
    QStringList m_lstLanguages;
};

// No widget is created here, so a plain QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(TestTranslations)
#include "tst_translations.moc"
