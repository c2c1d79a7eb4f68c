/*
 * Checks how LdlanguageManager settles on a UI language, stores the choice as JSON and loads the
 * matching translation. A test usually writes or omits the choice file in a temporary folder,
 * builds a manager over it, calls initAndCheckSupportLanguageCode with a system candidate, then
 * compares the current code and the exact file bytes. A usable stored choice wins over the
 * candidate, and a candidate that is not offered becomes "en". Translators belong to the
 * application object, so they are state the tests share. The tables for ids and locales cover the
 * steps that turn the system's setting into a candidate.
 */
#include "Platform/LdUiLanguage.h"
#include "System/LdlanguageManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const char* const kChoiceFile = "ld_starter_language.json";

// An unreadable file gives a null array, which compares equal to an empty one. The expected
// contents in this file are therefore never empty where a file must exist.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Comparing the count with the full size also catches a short write.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QString gameName()
{
    // translate returns the source text when no installed translator knows it, so "Glimmer Reach"
    // means that no translation is active.
    return QCoreApplication::translate("LdAppInfo", "Glimmer Reach");
}
} // namespace

class TstLanguageManager : public QObject
{
    Q_OBJECT
private slots:
    void settle_data();
    void settle();
    void translationLoaded_data();
    void translationLoaded();
    void everyTranslationIsEmbedded_data();
    void everyTranslationIsEmbedded();
    void choiceFolderIsMadeWhenMissing();
    void emptyFolderKeepsCandidateWithoutRootFile();
    void setAppLanguage();
    void supportedLanguages();
    void languageCodeForId_data();
    void languageCodeForId();
    void languageIdForLocale_data();
    void languageIdForLocale();
    void systemLanguageFromEnvironment();
};

// Each row gives the system candidate, the file before, the resulting code and the file after. The
// last column is compared byte for byte, so it also fixes the compact JSON form.
void TstLanguageManager::settle_data()
{
    QTest::addColumn<QString>("systemCode");
    QTest::addColumn<QByteArray>("stored"); // null: no choice file
    QTest::addColumn<QString>("language");
    QTest::addColumn<QByteArray>("storedAfter");

    // The same code is refused as a system candidate here but accepted when it comes from the
    // file, as the "stored zh-Hans" row shows.
    QTest::newRow("system zh-Hans is not offered")
        << "zh-Hans" << QByteArray() << "en" << QByteArray(R"({"language":"en"})");
    QTest::newRow("system fr") << "fr" << QByteArray() << "fr" << QByteArray(R"({"language":"fr"})");
    QTest::newRow("system zh-Hant") << "zh-Hant" << QByteArray() << "zh-Hant"
                                    << QByteArray(R"({"language":"zh-Hant"})");
    // An id without a known code arrives as its decimal text, which is not an offered language, so
    // "en" is chosen and stored.
    QTest::newRow("system unknown id")
        << "1047" << QByteArray() << "en" << QByteArray(R"({"language":"en"})");
    QTest::newRow("stored zh-Hans") << "en" << QByteArray(R"({"language":"zh-Hans"})") << "zh-Hans"
                                    << QByteArray(R"({"language":"zh-Hans"})");
    // A stored code is taken without a check against the offered list: "xx" beats "de" and the
    // file stays untouched.
    QTest::newRow("stored unsupported kept")
        << "de" << QByteArray(R"({"language":"xx"})") << "xx" << QByteArray(R"({"language":"xx"})");
    QTest::newRow("empty object") << "ja" << QByteArray("{}") << "ja" << QByteArray(R"({"language":"ja"})");
    // Only the missing key is added and other members survive. "language" comes first because
    // QJsonObject keeps its keys sorted.
    QTest::newRow("object without language")
        << "ja" << QByteArray(R"({"other":1})") << "ja" << QByteArray(R"({"language":"ja","other":1})");
    QTest::newRow("not json") << "de" << QByteArray("abc") << "de" << QByteArray(R"({"language":"de"})");
    // QByteArray("") is empty but not null, so settle() does create a file, of zero bytes.
    // QByteArray() in other rows means no file at all.
    QTest::newRow("empty file") << "ko" << QByteArray("") << "ko" << QByteArray(R"({"language":"ko"})");
    QTest::newRow("array") << "es" << QByteArray("[1]") << "es" << QByteArray(R"({"language":"es"})");
    // When the key exists but holds no usable text, the candidate applies for this run only and
    // the file is not rewritten. The empty text in the next row behaves the same way.
    QTest::newRow("language not a text")
        << "de" << QByteArray(R"({"language":5})") << "de" << QByteArray(R"({"language":5})");
    QTest::newRow("empty language") << "de" << QByteArray(R"({"language":""})") << "de"
                                    << QByteArray(R"({"language":""})");
}

void TstLanguageManager::settle()
{
    QFETCH(QString, systemCode);
    QFETCH(QByteArray, stored);
    QFETCH(QString, language);
    QFETCH(QByteArray, storedAfter);

    QTemporaryDir dir;
    const QString path = dir.path() + "/" + kChoiceFile;
    // The file must be in place before the manager is built and asked.
    if (!stored.isNull())
        QVERIFY(writeBytes(path, stored));
    LdlanguageManager manager(dir.path());
    manager.initAndCheckSupportLanguageCode(systemCode);
    QCOMPARE(manager.currentLanguageCode(), language);
    QCOMPARE(readBytes(path), storedAfter);
}

void TstLanguageManager::translationLoaded_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("name");

    QTest::newRow("zh-Hans") << "zh-Hans" << QString::fromUtf8("微光之境");
    QTest::newRow("ja") << "ja" << QString::fromUtf8("グリマーリーチ");
    QTest::newRow("ko") << "ko" << QString::fromUtf8("글리머 리치");
    // This row runs after the Korean one in the same process, so it also fails if a translation
    // from an earlier row is still installed.
    QTest::newRow("no translation") << "xx"
                                    << "Glimmer Reach";
}

void TstLanguageManager::translationLoaded()
{
    QFETCH(QString, stored);
    QFETCH(QString, name);

    QTemporaryDir dir;
    QVERIFY(writeBytes(dir.path() + "/" + kChoiceFile, QString(R"({"language":"%1"})").arg(stored).toUtf8()));
    LdlanguageManager manager(dir.path());
    // The candidate is "en" for each row, so a translated name can only come from the stored code.
    manager.initAndCheckSupportLanguageCode("en");
    QCOMPARE(manager.currentLanguageCode(), stored);
    QCOMPARE(gameName(), name);
}

void TstLanguageManager::everyTranslationIsEmbedded_data()
{
    QTest::addColumn<QString>("code");
    // These are the lower-case codes used in the resource names. "zh-hans" is among them although
    // the offered list leaves it out, because a stored choice can still select it.
    for (const char* code : {"zh-hans", "zh-hant", "en", "ja", "ko", "fr", "de", "es"})
        QTest::newRow(code) << QString::fromLatin1(code);
}

void TstLanguageManager::everyTranslationIsEmbedded()
{
    QFETCH(QString, code);
    QTranslator translator;
    QVERIFY(translator.load(QString(":/ld/lanague/lanague_%1.qm").arg(code)));
    // A file can load and still hold no messages, so loading alone is not enough.
    QVERIFY(!translator.isEmpty());
}

void TstLanguageManager::choiceFolderIsMadeWhenMissing()
{
    QTemporaryDir dir;
    // Two levels are missing here, so creating just the last folder would not be enough to store
    // the choice.
    const QString folder = dir.path() + "/G153/C50004";
    LdlanguageManager manager(folder);
    manager.initAndCheckSupportLanguageCode("ko");
    QCOMPARE(manager.currentLanguageCode(), QString("ko"));
    QCOMPARE(readBytes(folder + "/" + kChoiceFile), QByteArray(R"({"language":"ko"})"));
}

void TstLanguageManager::emptyFolderKeepsCandidateWithoutRootFile()
{
    // An empty folder joined with "/" and the file name would point at the root of the disk. The
    // earlier state is noted so that a file already there does not fail the test.
    const QString rootFile = QString("/") + kChoiceFile;
    const bool existedBefore = QFile::exists(rootFile);
    LdlanguageManager manager{QString()};
    manager.initAndCheckSupportLanguageCode("de");
    QCOMPARE(manager.currentLanguageCode(), QString("de"));
    manager.setAppLanguage("fr");
    QCOMPARE(QFile::exists(rootFile), existedBefore);
}

void TstLanguageManager::setAppLanguage()
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/" + kChoiceFile;
    QList<QPair<QString, int>> events;
    LdlanguageManager manager(dir.path(), [&](const QString& message, int code) {
        events.append({message, code});
    });
    manager.initAndCheckSupportLanguageCode("ja");
    manager.setAppLanguage("ko");
    // Takes effect at the next start.
    QCOMPARE(manager.currentLanguageCode(), QString("ja"));
    QCOMPARE(readBytes(path), QByteArray(R"({"language":"ko"})"));
    // An empty code is ignored: the stored "ko" stays and no error is reported.
    manager.setAppLanguage(QString());
    QCOMPARE(readBytes(path), QByteArray(R"({"language":"ko"})"));
    QVERIFY(events.isEmpty());

    // A second manager over the same folder stands for the next start. The stored "ko" must beat
    // the candidate "ja".
    LdlanguageManager next(dir.path());
    next.initAndCheckSupportLanguageCode("ja");
    QCOMPARE(next.currentLanguageCode(), QString("ko"));

    // A folder that cannot hold the file.
    LdlanguageManager broken(path + "/sub", [&](const QString& message, int code) {
        events.append({message, code});
    });
    // The folder lies below the choice file written earlier, and a plain file cannot contain a
    // folder, so storing must fail. The list was empty until now, so exactly one event belongs to
    // this call.
    broken.setAppLanguage("fr");
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().second, -1);
}

void TstLanguageManager::supportedLanguages()
{
    LdlanguageManager manager{QString()};
    // The list starts with an old entry to show that the call replaces the contents and does not
    // append.
    QList<LdlanguageManager::LanguagePair> list{{"stale", "stale"}};
    manager.getSupportLanguageList(list);
    QStringList codes;
    for (const auto& pair : list)
        codes << pair.first;
    // The order is part of the contract; the positions 0 and 4 read below depend on it.
    QCOMPARE(codes, (QStringList{"zh-Hant", "en", "ja", "ko", "fr", "de", "es"}));
    QCOMPARE(list.at(0).second, QString::fromUtf8("繁體中文"));
    QCOMPARE(list.at(4).second, QString::fromUtf8("Français"));

    QMap<QString, QString> map{{"stale", "stale"}};
    manager.getSupportLanguageMap(map);
    // Seven entries prove that the "stale" key is gone as well.
    QCOMPARE(map.size(), 7);
    QCOMPARE(map.value("ko"), QString::fromUtf8("한국어"));
    QVERIFY(!map.contains("zh-Hans"));
}

// Several ids may share one code, as 1028 and 3076 do. An id without an entry comes back as its
// own digits, so 1047 gives "1047".
void TstLanguageManager::languageCodeForId_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("code");
    QTest::newRow("2052") << 2052 << "zh-Hans";
    QTest::newRow("1028") << 1028 << "zh-Hant";
    QTest::newRow("3076") << 3076 << "zh-Hant";
    QTest::newRow("3084") << 3084 << "fr";
    QTest::newRow("5129") << 5129 << "en";
    QTest::newRow("3082") << 3082 << "es";
    QTest::newRow("1037") << 1037 << "iw";
    QTest::newRow("1110") << 1110 << "gl";
    QTest::newRow("unlisted") << 1047 << "1047";
    QTest::newRow("zero") << 0 << "0";
}

void TstLanguageManager::languageCodeForId()
{
    QFETCH(int, id);
    QFETCH(QString, code);
    QCOMPARE(LdlanguageManager::languageCodeForId(id), code);
}

// A region without an id of its own takes that of another region of its language: en_IE gets the
// id of en_US, while en_NZ keeps its own.
void TstLanguageManager::languageIdForLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("id");
    QTest::newRow("zh_CN") << "zh_CN" << 2052;
    QTest::newRow("zh_SG") << "zh_SG" << 2052;
    QTest::newRow("zh_TW") << "zh_TW" << 1028;
    QTest::newRow("zh_HK") << "zh_HK" << 3076;
    QTest::newRow("en_US") << "en_US" << 1033;
    QTest::newRow("en_GB") << "en_GB" << 2057;
    QTest::newRow("en_NZ") << "en_NZ" << 5129;
    QTest::newRow("en_IE") << "en_IE" << 1033;
    QTest::newRow("fr_CA") << "fr_CA" << 3084;
    QTest::newRow("fr_FR") << "fr_FR" << 1036;
    QTest::newRow("de_AT") << "de_AT" << 3079;
    QTest::newRow("de_CH") << "de_CH" << 1031;
    QTest::newRow("es_MX") << "es_MX" << 3082;
    QTest::newRow("ja_JP") << "ja_JP" << 1041;
    QTest::newRow("ko_KR") << "ko_KR" << 1042;
    QTest::newRow("he_IL") << "he_IL" << 1037;
    QTest::newRow("pt_BR") << "pt_BR" << 1046;
    QTest::newRow("pt_PT") << "pt_PT" << 2070;
    QTest::newRow("C") << "C" << 1033;
}

void TstLanguageManager::languageIdForLocale()
{
    QFETCH(QString, locale);
    QFETCH(int, id);
    // The cast gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(int(LdPlatform::languageIdForLocale(QLocale(locale))), id);
}

void TstLanguageManager::systemLanguageFromEnvironment()
{
    // The test runs with the UI language French (Canada).
    QCOMPARE(LdlanguageManager::systemLanguageCode(), QString("fr"));
    QTemporaryDir dir;
    LdlanguageManager manager(dir.path());
    // Called without a candidate, the manager asks the system itself.
    manager.initAndCheckSupportLanguageCode();
    QCOMPARE(manager.currentLanguageCode(), QString("fr"));
}

// The test has its own main because the variables must be set before the application object
// exists: Qt takes the locale from the environment during start-up. LC_ALL and LANGUAGE are both
// set so that the user's own settings cannot show through.
int main(int argc, char* argv[])
{
    // The user's UI language as the system reports it: French (Canada).
    qputenv("LANGUAGE", "fr_CA");
    qputenv("LC_ALL", "fr_CA.UTF-8");
    QCoreApplication app(argc, argv);
    TstLanguageManager test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_languagemanager.moc"
