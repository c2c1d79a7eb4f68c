// The installed animated background: its record file, the folder check, picture signatures and
// the clean-up of stale files.
#include "LdTestAnimateBg.h"
#include "LdTestEventSink.h"
#include "Report/LdEventReport.h"
#include "Update/LdAnimateBgManager.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <cerrno>

namespace {
// Truncation matters when a file is written over: a shorter content leaves no tail of the old one.
// Gives false when the file cannot be opened or the write is short; f closes on return, before the
// caller looks at the file again.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives an empty array, so a caller cannot tell a missing file from
// an empty one by the result alone.
QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Changes one bit and keeps the file's length, so a check that fails afterwards fails over content
// and not size. A file of index bytes or fewer, or a missing one, gives false, and the QVERIFY
// around the call then stops the test instead of testing undamaged data.
bool flipByte(const QString& path, int index)
{
    QByteArray bytes = readBytes(path);
    if (index >= bytes.size())
        return false;
    bytes[index] = char(bytes.at(index) ^ 0x20);
    return writeBytes(path, bytes);
}

// Puts an expected list in the order entryNames() gives, because an md5 may sort before or after
// "animate_bg.json" depending on its first digit.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList entryNames(const QString& folder)
{
    // Hidden brings in names such as ".hidden", and System brings in links whose target is gone.
    // Without them a clean-up could leave such entries behind and the comparison would still pass.
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// One background folder with an installed background built from a recipe.
struct Installed
{
    // Outlives the manager: the destructor body deletes the manager first, and the temporary
    // folder is removed with the members after that.
    QTemporaryDir dir;
    QString base;
    QByteArray zip;
    QString md5;
    LdAnimateBgManager* manager = nullptr;

    // Writes the archive and the unpacked folder under base, and the record too unless saveConfig
    // is false. False means the set-up is incomplete, so callers wrap it in QVERIFY. The manager
    // is made anew here and is null before the first call.
    bool install(const LdTestAnimateBg& recipe, bool saveConfig = true)
    {
        if (!dir.isValid())
            return false;
        base = dir.path() + "/animate_bg";
        delete manager;
        manager = new LdAnimateBgManager(base);
        zip = recipe.build();
        if (zip.isEmpty())
            return false;
        // The archive is named after the digest of its own bytes. folder() and archive() build
        // their paths from md5, so they are right only from here on.
        md5 = LdTestAnimateBg::md5Hex(zip);
        if (!QDir().mkpath(base) || !writeBytes(archive(), zip) || !recipe.writeFolder(folder()))
            return false;
        // With saveConfig false the files are in place but nothing records them as installed; that
        // is the state the folder check and the clean-up tests start from.
        return !saveConfig ||
               manager->saveAnimateConfigFile(recipe.frameRate, recipe.durationInSecond, md5) == 0;
    }
    QString folder() const { return base + "/" + md5; }
    QString archive() const { return base + "/" + md5 + ".zip"; }
    QString config() const { return base + "/animate_bg.json"; }
    // Deleting null does nothing, so a test may delete the manager early as long as it sets the
    // pointer to null. QTemporaryDir cannot be copied, hence neither can this struct, and two
    // owners of one manager cannot arise.
    ~Installed() { delete manager; }
};

// One departure from a complete installation per value. NoAnimateData, AnimateDataWithoutSignature
// and BadSloganSignature are set in the recipe before anything is built; the remaining kinds of
// damage are done to the files after install().
enum class Damage
{
    None,
    MissingFrame7,
    EditedSignatureFile,
    NoAnimateData,
    AnimateDataWithoutSignature,
    BadSloganSignature,
    NoSlogan,
    NoArchive,
    OtherArchive,
    NoFolder,
};
} // namespace
// Lets the enum travel through QVariant, which QTest::addColumn and QFETCH need. The macro has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Damage)

class TestAnimateBgManager : public QObject
{
    Q_OBJECT

private slots:
    void configRoundTrip()
    {
        QTemporaryDir dir;
        // The folder does not exist yet, so the first save has to create it.
        LdAnimateBgManager manager(dir.path() + "/animate_bg");
        const QString md5 = "0123456789abcdef0123456789ABCDEF";
        QCOMPARE(manager.saveAnimateConfigFile(30, 4, md5), 0);
        // Compares the exact bytes: compact JSON, keys in alphabetical order as QJsonObject keeps
        // them, and the md5 in the letter case it was given.
        QCOMPARE(readBytes(dir.path() + "/animate_bg/animate_bg.json"),
                 QByteArray("{\"durationInSecond\":4,\"frameRate\":30,\"md5\":\"" + md5.toLatin1() + "\"}"));
        QString folder;
        QString readMd5;
        int frameRate = 0;
        int duration = 0;
        QCOMPARE(manager.getLastAnimateBgInfo(folder, readMd5, frameRate, duration), 0);
        QCOMPARE(folder, dir.path() + "/animate_bg/" + md5);
        QCOMPARE(readMd5, md5);
        QCOMPARE(frameRate, 30);
        QCOMPARE(duration, 4);

        // Replaced whole, never appended to.
        QCOMPARE(manager.saveAnimateConfigFile(1, 2, "ffffffffffffffffffffffffffffffff"), 0);
        QCOMPARE(manager.getLastAnimateBgInfo(folder, readMd5, frameRate, duration), 0);
        QCOMPARE(readMd5, QString("ffffffffffffffffffffffffffffffff"));
        QCOMPARE(frameRate, 1);
        // The record must be the sole entry, so a temporary file left over from replacing it would
        // fail here as well.
        QCOMPARE(entryNames(dir.path() + "/animate_bg"), QStringList{"animate_bg.json"});
    }

    void saveRefusesMd5ThatIsNoName_data()
    {
        QTest::addColumn<QString>("md5");
        QTest::newRow("parent folder") << "../x";
        // One digit short of the 32 an md5 has.
        QTest::newRow("31 digits") << "0123456789abcdef0123456789abcde";
        // Has the right length of 32, so the final "g" is the one thing that can get it refused.
        QTest::newRow("not hex") << "0123456789abcdef0123456789abcdeg";
        QTest::newRow("empty") << "";
    }

    void saveRefusesMd5ThatIsNoName()
    {
        QFETCH(QString, md5);
        QTemporaryDir dir;
        LdAnimateBgManager manager(dir.path());
        // A refused md5 must give -1 and also leave no record behind, since later reads take the
        // folder's path from it.
        QCOMPARE(manager.saveAnimateConfigFile(10, 3, md5), -1);
        QVERIFY(!QFile::exists(dir.path() + "/animate_bg.json"));
    }

    void readConfigTable_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("result");
        // The quotes are part of the value, so it can be spliced into the JSON text of the rows as
        // it is.
        const QByteArray md5 = "\"0123456789abcdef0123456789abcdef\"";
        QTest::newRow("complete") << "{\"md5\":" + md5 + ",\"frameRate\":5,\"durationInSecond\":2}" << 0;
        QTest::newRow("no md5") << QByteArray("{\"frameRate\":5,\"durationInSecond\":2}") << -1;
        QTest::newRow("no frameRate") << "{\"md5\":" + md5 + ",\"durationInSecond\":2}" << -1;
        QTest::newRow("no durationInSecond") << "{\"md5\":" + md5 + ",\"frameRate\":5}" << -1;
        // Has all three keys with proper types; what must be refused is an md5 that would lead the
        // folder path out of the base folder.
        QTest::newRow("md5 leaving the folder")
            << QByteArray("{\"md5\":\"../../x\",\"frameRate\":5,\"durationInSecond\":2}") << -1;
        QTest::newRow("md5 a number")
            << QByteArray("{\"md5\":5,\"frameRate\":5,\"durationInSecond\":2}") << -1;
        QTest::newRow("array") << QByteArray("[1,2]") << -1;
        QTest::newRow("not JSON") << QByteArray("{{") << -1;
        // One byte more than the manager's limit for a record file.
        QTest::newRow("far too large") << QByteArray(LdAnimateBgManager::kMaxConfigBytes + 1, ' ') << -1;
    }

    void readConfigTable()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        LdAnimateBgManager manager(dir.path());
        QVERIFY(writeBytes(dir.path() + "/animate_bg.json", content));
        // Starting values that a record would not give: the text shows that a refused record
        // leaves folder alone, and the -7s show that 5 and 2 were really read.
        QString folder = "unchanged";
        QString md5;
        int frameRate = -7;
        int duration = -7;
        QTEST(manager.getLastAnimateBgInfo(folder, md5, frameRate, duration), "result");
        QFETCH(int, result);
        if (result != 0) {
            QCOMPARE(folder, QString("unchanged"));
        } else {
            QCOMPARE(frameRate, 5);
            QCOMPARE(duration, 2);
        }
    }

    void missingConfig()
    {
        QTemporaryDir dir;
        LdAnimateBgManager manager(dir.path());
        QString folder;
        QString md5;
        int frameRate = 0;
        int duration = 0;
        QCOMPARE(manager.getLastAnimateBgInfo(folder, md5, frameRate, duration), -1);
        // A record that is already absent counts as removed, so the result is 0 and not an error,
        // while reading it gives -1.
        QCOMPARE(manager.removeAnimateBgConfigFile(), 0);
    }

    void removeConfig()
    {
        QTemporaryDir dir;
        LdAnimateBgManager manager(dir.path());
        QCOMPARE(manager.saveAnimateConfigFile(1, 1, "0123456789abcdef0123456789abcdef"), 0);
        QCOMPARE(manager.removeAnimateBgConfigFile(), 0);
        QVERIFY(!QFile::exists(dir.path() + "/animate_bg.json"));
    }

    // A delete that fails both ways is reported with errno.
    void failedDeleteIsReported()
    {
        QTemporaryDir dir;
        LdAnimateBgManager manager(dir.path());
        const QString path = dir.path() + "/animate_bg.json";
        // A folder with a file in it stands where the record belongs. Unlike taking away
        // permissions, this makes the delete fail for a root user too.
        QVERIFY(QDir().mkpath(path));
        QVERIFY(writeBytes(path + "/inside", "x"));
        LdTestEventSink sink;
        // The result is 0 although nothing was deleted; the event is the one sign of the failure.
        // The sink is created before the call and the event is waited for, because it does not
        // arrive within the call.
        QCOMPARE(manager.removeAnimateBgConfigFile(), 0);
        QVERIFY(sink.waitForEvent(LdEventReport::kSelfErrorId, 10000));
        const LdTestMessage event = sink.last(LdEventReport::kSelfErrorId);
        QCOMPARE(event.msg(), "fail to delete " + path);
        // EISDIR is what Linux gives for unlinking a folder, so the code reported must come from
        // that attempt.
        QCOMPARE(event.code(), EISDIR);
        QVERIFY(QFile::exists(path + "/inside"));
    }

    void folderCheckTable_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<int>("frameRate");
        QTest::addColumn<int>("duration");
        QTest::addColumn<bool>("upperCaseMd5");
        QTest::addColumn<bool>("valid");
        // Whether slogan.png exists after the check. It is false where the check deletes it, and
        // also where the damage itself took it away, as with NoSlogan and NoFolder.
        QTest::addColumn<bool>("sloganKept");

        QTest::newRow("complete") << Damage::None << 10 << 6 << false << true << true;
        QTest::newRow("md5 in upper case") << Damage::None << 10 << 6 << true << true << true;
        QTest::newRow("frame 7 of 60 missing") << Damage::MissingFrame7 << 10 << 6 << false << false << true;
        QTest::newRow("edited ld_signature.json")
            << Damage::EditedSignatureFile << 10 << 6 << false << false << true;
        QTest::newRow("no ld_animate_data.json")
            << Damage::NoAnimateData << 10 << 6 << false << false << true;
        QTest::newRow("ld_animate_data.json without signature")
            << Damage::AnimateDataWithoutSignature << 10 << 6 << false << false << true;
        QTest::newRow("frameRate 0") << Damage::None << 0 << 6 << false << false << true;
        QTest::newRow("durationInSecond 0") << Damage::None << 10 << 0 << false << false << true;
        // -10 * -6 is 60, exactly the number of frames on disk, so the signs have to be judged and
        // not just the product.
        QTest::newRow("negative frames") << Damage::None << -10 << -6 << false << false << true;
        // 65536 * 65536 is 2^32, which would wrap to 0 in 32-bit arithmetic.
        QTest::newRow("product beyond 32 bits") << Damage::None << 65536 << 65536 << false << false << true;
        QTest::newRow("100001 frames") << Damage::None << 100001 << 1 << false << false << true;
        // 3601 * 1 is one more than the 3600 frames allowed.
        QTest::newRow("one frame over the cap") << Damage::None << 3601 << 1 << false << false << true;
        // The one row where the check itself changes the folder: besides answering false it
        // removes the slogan picture whose signature does not fit.
        QTest::newRow("bad slogan signature deletes the slogan")
            << Damage::BadSloganSignature << 10 << 6 << false << false << false;
        QTest::newRow("no slogan") << Damage::NoSlogan << 10 << 6 << false << false << false;
        QTest::newRow("no archive") << Damage::NoArchive << 10 << 6 << false << false << true;
        QTest::newRow("archive of other bytes") << Damage::OtherArchive << 10 << 6 << false << false << true;
        QTest::newRow("no folder") << Damage::NoFolder << 10 << 6 << false << false << false;
    }

    void folderCheckTable()
    {
        QFETCH(Damage, damage);
        QFETCH(int, frameRate);
        QFETCH(int, duration);
        QFETCH(bool, upperCaseMd5);

        // The files always hold 60 frames; the row's rate and length are what the check is told.
        LdTestAnimateBg recipe;
        // 10 frames a second for 6 seconds give the 60 frames, the same rate and length most rows
        // pass to the check.
        recipe.frameRate = 10;
        recipe.durationInSecond = 6;
        if (damage == Damage::NoAnimateData)
            recipe.withAnimateData = false;
        // Well-formed JSON with an md5 but no signature, so parsing succeeds and the refusal has
        // to come from what is absent.
        if (damage == Damage::AnimateDataWithoutSignature)
            recipe.animateDataOverride = "{\"md5\":\"whatever\"}";
        if (damage == Damage::BadSloganSignature)
            recipe.badSignatureNames << "slogan";
        Installed bg;
        // Nothing is installed: the folder check must judge the folder it is given.
        QVERIFY(bg.install(recipe, false));
        switch (damage) {
        case Damage::MissingFrame7:
            QVERIFY(QFile::remove(bg.folder() + "/home_7.jpg"));
            break;
        case Damage::EditedSignatureFile:
            // A newline at the end leaves the JSON's meaning as it was, so this row is refused
            // only if the bytes of the file are judged.
            QVERIFY(writeBytes(bg.folder() + "/ld_signature.json",
                               readBytes(bg.folder() + "/ld_signature.json") + "\n"));
            break;
        case Damage::NoSlogan:
            QVERIFY(QFile::remove(bg.folder() + "/slogan.png"));
            break;
        case Damage::NoArchive:
            QVERIFY(QFile::remove(bg.archive()));
            break;
        case Damage::OtherArchive:
            // The file keeps its name but its bytes no longer have that digest, so the check has
            // to compute the md5 and not go by the name.
            QVERIFY(writeBytes(bg.archive(), bg.zip + "tail"));
            break;
        case Damage::NoFolder:
            QDir(bg.folder()).removeRecursively();
            break;
        default:
            break;
        }
        // The md5 text names the files as given; it is compared with computed digests in any case.
        const QString md5 = upperCaseMd5 ? bg.md5.toUpper() : bg.md5;
        // Both renames come before bg.md5 changes, because archive() and folder() derive the old
        // paths from it. Afterwards folder() gives the upper-case path that the check below uses.
        if (upperCaseMd5) {
            QVERIFY(QFile::rename(bg.archive(), bg.base + "/" + md5 + ".zip"));
            QVERIFY(QDir().rename(bg.folder(), bg.base + "/" + md5));
            bg.md5 = md5;
        }
        QTEST(bg.manager->checkAnimateFoldValid(bg.folder(), frameRate, duration, md5), "valid");
        // Has to follow the check, which may delete the slogan.
        QTEST(QFile::exists(bg.folder() + "/slogan.png"), "sloganKept");
        // An empty folder path is refused whatever the row did to the files.
        QVERIFY(!bg.manager->checkAnimateFoldValid(QString(), 10, 6, md5));
    }

    void folderCheckRefusesMd5ThatIsNoName()
    {
        Installed bg;
        QVERIFY(bg.install(LdTestAnimateBg()));
        // Shows first that the installation passes, with 2 * 3 = 6 frames, so the two refusals
        // below can be due to the md5 text alone.
        QVERIFY(bg.manager->checkAnimateFoldValid(bg.folder(), 2, 3, bg.md5));
        QVERIFY(!bg.manager->checkAnimateFoldValid(bg.folder(), 2, 3, "../" + bg.md5));
        QVERIFY(!bg.manager->checkAnimateFoldValid(bg.folder(), 2, 3, bg.md5.left(31)));
    }

    void signatureTable_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("valid");
        // The empty damage text means the files stay as installed. Rows that are still false with
        // it are refused because of the name asked for.
        QTest::newRow("frame valid") << "home_3"
                                     << "" << true;
        QTest::newRow("slogan valid") << "slogan"
                                      << "" << true;
        QTest::newRow("picture byte flipped") << "home_3"
                                              << "flip picture" << false;
        QTest::newRow("signature byte flipped") << "home_3"
                                                << "flip signature" << false;
        QTest::newRow("slogan byte flipped") << "slogan"
                                             << "flip picture" << false;
        // The recipe leaves home_2 unsigned: the picture is there but ld_signature.json has no
        // entry for it.
        QTest::newRow("no entry") << "home_2"
                                  << "" << false;
        QTest::newRow("empty name") << ""
                                    << "" << false;
        QTest::newRow("no such picture") << "home_99"
                                         << "" << false;
        // Without the "../" this is a picture with a good signature, so the folder part is what
        // must be refused.
        QTest::newRow("name with a folder") << "../home_3"
                                            << "" << false;
        QTest::newRow("no ld_signature.json") << "home_3"
                                              << "no signature file" << false;
        // The signature check is given a name and no folder, so it depends on the saved record to
        // find the pictures. Here the files exist but the record does not.
        QTest::newRow("nothing installed") << "home_3"
                                           << "no config" << false;
        QTest::newRow("signature file not JSON") << "home_3"
                                                 << "garbage signature file" << false;
    }

    void signatureTable()
    {
        QFETCH(QString, name);
        QFETCH(QString, damage);
        LdTestAnimateBg recipe;
        recipe.unsignedNames << "home_2";
        Installed bg;
        QVERIFY(bg.install(recipe, damage != "no config"));
        if (damage == "flip picture")
            QVERIFY(flipByte(bg.folder() + (name == "slogan" ? "/slogan.png" : "/" + name + ".jpg"), 20));
        // The signature is decoded, changed by one bit at byte 100 and encoded again. The entry
        // thus stays valid base64 of the same length, and the failure comes from verifying it, not
        // from decoding. The signature must be longer than 100 bytes.
        if (damage == "flip signature") {
            QJsonObject object =
                QJsonDocument::fromJson(readBytes(bg.folder() + "/ld_signature.json")).object();
            QByteArray signature = QByteArray::fromBase64(object.value(name).toString().toLatin1());
            signature[100] = char(signature.at(100) ^ 0x01);
            object.insert(name, QString::fromLatin1(signature.toBase64()));
            QVERIFY(writeBytes(bg.folder() + "/ld_signature.json", QJsonDocument(object).toJson()));
        }
        if (damage == "no signature file")
            QVERIFY(QFile::remove(bg.folder() + "/ld_signature.json"));
        if (damage == "garbage signature file")
            QVERIFY(writeBytes(bg.folder() + "/ld_signature.json", "not json"));
        QTEST(bg.manager->checkAnimateBgSignatureValid(name), "valid");
    }

    // Each picture is judged by its own signature: a frame signed over other bytes fails alone.
    void frameSignedOverOtherBytes()
    {
        LdTestAnimateBg recipe;
        // The picture stays intact and has an entry; the signature in it was made over other
        // bytes.
        recipe.badSignatureNames << "home_4";
        Installed bg;
        QVERIFY(bg.install(recipe));
        QVERIFY(!bg.manager->checkAnimateBgSignatureValid("home_4"));
        QVERIFY(bg.manager->checkAnimateBgSignatureValid("home_5"));
        // Frames get no signature test in the folder check.
        QVERIFY(bg.manager->checkAnimateFoldValid(bg.folder(), 2, 3, bg.md5));
    }

    void clearingKeepsTheCurrentThree()
    {
        Installed bg;
        QVERIFY(bg.install(LdTestAnimateBg()));
        const QString other = "ffffffffffffffffffffffffffffffff";
        QVERIFY(writeBytes(bg.base + "/" + other + ".zip", "old archive"));
        // A nested folder, so removing the stale background takes a recursive delete.
        QVERIFY(QDir().mkpath(bg.base + "/" + other + "/deep"));
        QVERIFY(writeBytes(bg.base + "/" + other + "/deep/home_1.jpg", "old frame"));
        QVERIFY(writeBytes(bg.base + "/stray.txt", "stray"));
        QVERIFY(writeBytes(bg.base + "/.hidden", "hidden"));
        // Shares the first 8 digits with the installed archive: a name must match whole to be
        // kept.
        QVERIFY(writeBytes(bg.base + "/" + bg.md5.left(8) + ".zip", "prefix only"));
        // Links are removed, never followed.
        const QString outside = bg.dir.path() + "/outside";
        // Lies beside the base folder, not in it. Had the clean-up gone through linkdir, keep.txt
        // would be missing at the end.
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeBytes(outside + "/keep.txt", "keep"));
        QVERIFY(QFile::link(outside, bg.base + "/linkdir"));
        QVERIFY(QFile::link(outside + "/keep.txt", bg.base + "/linkfile"));

        const QStringList folderBefore = entryNames(bg.folder());
        bg.manager->clearOtherLocalCachedFiles();
        // What stays is the folder, the archive and the record. The checks after it make sure
        // these three were kept unchanged and not merely by name.
        QCOMPARE(entryNames(bg.base), sorted({bg.md5, bg.md5 + ".zip", "animate_bg.json"}));
        QCOMPARE(entryNames(bg.folder()), folderBefore);
        QCOMPARE(readBytes(bg.archive()), bg.zip);
        QCOMPARE(readBytes(outside + "/keep.txt"), QByteArray("keep"));
        QVERIFY(bg.manager->checkAnimateFoldValid(bg.folder(), 2, 3, bg.md5));
    }

    void clearingWithMd5InOtherCase()
    {
        Installed bg;
        QVERIFY(bg.install(LdTestAnimateBg(), false));
        // The record has the md5 in upper case while the files on disk are named in lower case. A
        // case-sensitive comparison would take the installed background for a stale one and delete
        // it.
        QCOMPARE(bg.manager->saveAnimateConfigFile(2, 3, bg.md5.toUpper()), 0);
        QVERIFY(writeBytes(bg.base + "/stray.txt", "stray"));
        bg.manager->clearOtherLocalCachedFiles();
        QCOMPARE(entryNames(bg.base), sorted({bg.md5, bg.md5 + ".zip", "animate_bg.json"}));
    }

    void clearingWithoutInstalledBackgroundDeletesNothing_data()
    {
        QTest::addColumn<QByteArray>("config");
        // A null array stands for no record at all; the test writes a record file for the other
        // rows.
        QTest::newRow("no animate_bg.json") << QByteArray();
        QTest::newRow("md5 that is no name")
            << QByteArray("{\"md5\":\"..\",\"frameRate\":2,\"durationInSecond\":3}");
        QTest::newRow("md5 empty") << QByteArray("{\"md5\":\"\",\"frameRate\":2,\"durationInSecond\":3}");
    }

    void clearingWithoutInstalledBackgroundDeletesNothing()
    {
        QFETCH(QByteArray, config);
        Installed bg;
        QVERIFY(bg.install(LdTestAnimateBg(), false));
        if (!config.isNull())
            QVERIFY(writeBytes(bg.config(), config));
        QVERIFY(writeBytes(bg.base + "/stray.txt", "stray"));
        // Without a usable record there is no telling which background is current, so even the
        // stray file has to stay. Deleting on a guess could remove the one in use.
        const QStringList before = entryNames(bg.base);
        bg.manager->clearOtherLocalCachedFiles();
        QCOMPARE(entryNames(bg.base), before);
    }

    void md5Helpers()
    {
        QVERIFY(LdAnimateBgManager::sameMd5("0123456789abcdef0123456789abcdef",
                                            "0123456789ABCDEF0123456789ABCDEF"));
        QVERIFY(!LdAnimateBgManager::sameMd5("0123456789abcdef0123456789abcdef",
                                             "0123456789abcdef0123456789abcdee"));
        // Two empty texts are equal as strings but are no md5, so they must not count as a match.
        QVERIFY(!LdAnimateBgManager::sameMd5("", ""));
        // The product is 4294967296, more than 32 bits hold, so it has to be computed in 64 bits.
        QCOMPARE(LdAnimateBgManager::frameCount(65536, 65536), qint64(1) << 32);
        // A few thousand frames at most: 65,000 is refused.
        QVERIFY(LdAnimateBgManager::isFrameCountValid(30, 120));
        QVERIFY(!LdAnimateBgManager::isFrameCountValid(30, 121));
        QVERIFY(!LdAnimateBgManager::isFrameCountValid(25, 2600));
        // The product is 1, which would pass if the two factors were not judged as well.
        QVERIFY(!LdAnimateBgManager::isFrameCountValid(-1, -1));
    }

    // The main thread's folder check: answered later by the manager's worker, once however many
    // ask, and again only when the files it looked at changed.
    void asyncFolderCheckRunsOnce()
    {
        LdTestAnimateBg recipe;
        recipe.frameRate = 10;
        recipe.durationInSecond = 6;
        Installed bg;
        QVERIFY(bg.install(recipe));
        // Stands for the object that asks; an answer is given only while its context exists.
        QObject context;
        QList<bool> answers;
        auto ask = [&] {
            bg.manager->checkAnimateFoldValidAsync(bg.folder(), 10, 6, bg.md5, &context,
                                                   [&](bool valid) { answers << valid; });
        };
        ask();
        ask();
        QVERIFY(answers.isEmpty()); // never inside the call
        // Runs the event loop until both answers are in. The count below shows that the second
        // request joined the first one's check.
        QTRY_COMPARE(answers, (QList<bool>{true, true}));
        QCOMPARE(bg.manager->asyncFolderChecks(), 1);
        ask();
        // A result that is already known is still delivered later, so a caller never has its
        // callback run inside its own call.
        QVERIFY(answers.size() == 2);
        QTRY_COMPARE(answers.size(), 3);
        QVERIFY(answers.last());
        // Still 1: the third answer came from the earlier result, as no file had changed.
        QCOMPARE(bg.manager->asyncFolderChecks(), 1);

        // A frame gone: the folder is checked again.
        QTest::qWait(5);
        QVERIFY(QFile::remove(bg.folder() + "/home_7.jpg"));
        ask();
        QTRY_COMPARE(answers.size(), 4);
        QVERIFY(!answers.last());
        QCOMPARE(bg.manager->asyncFolderChecks(), 2);

        // Another folder text, rate or length is another check; a context that has gone is not
        // answered.
        auto gone = std::make_unique<QObject>();
        bool goneAnswered = false;
        // Same arguments as the request below, so the two share one check and the count rises from
        // 2 to 3, not to 4.
        bg.manager->checkAnimateFoldValidAsync(bg.folder(), 3601, 1, bg.md5, gone.get(),
                                               [&](bool) { goneAnswered = true; });
        // Starts as true, so the false expected later must have come from the callback.
        bool capAnswer = true;
        bool capAnswered = false;
        bg.manager->checkAnimateFoldValidAsync(bg.folder(), 3601, 1, bg.md5, &context, [&](bool valid) {
            capAnswer = valid;
            capAnswered = true;
        });
        // The context goes before the event loop runs again, so its answer cannot have been
        // delivered yet.
        gone.reset();
        QTRY_VERIFY(capAnswered);
        QVERIFY(!capAnswer);
        // Looked at after the other request for the same check was answered, when the result is
        // known to have been handed out.
        QVERIFY(!goneAnswered);
        QCOMPARE(bg.manager->asyncFolderChecks(), 3);
    }

    // A manager that goes while its worker checks waits for the check and answers nobody.
    void managerDestroyedWhileChecking()
    {
        LdTestAnimateBg recipe;
        recipe.frameRate = 10;
        recipe.durationInSecond = 6;
        Installed bg;
        QVERIFY(bg.install(recipe));
        QObject context;
        int answers = 0;
        bg.manager->checkAnimateFoldValidAsync(bg.folder(), 10, 6, bg.md5, &context,
                                               [&](bool) { ++answers; });
        // Deleted without running the event loop after the request, so no answer can have been
        // delivered before.
        delete bg.manager;
        // Keeps ~Installed() from deleting the manager a second time.
        bg.manager = nullptr;
        // Gives an answer that might still be queued the chance to run; without this the count
        // would be 0 in any case.
        QCoreApplication::processEvents();
        QCOMPARE(answers, 0);
    }

    void failedArchiveRoundTrip()
    {
        QTemporaryDir dir;
        LdAnimateBgManager manager(dir.path() + "/animate_bg");
        // An empty text means that no archive is recorded as failed.
        QCOMPARE(manager.failedArchiveMd5(), QString());
        QCOMPARE(manager.saveFailedArchiveMd5("../x"), -1);
        const QString md5 = "0123456789abcdef0123456789abcdef";
        QCOMPARE(manager.saveFailedArchiveMd5(md5), 0);
        QCOMPARE(manager.failedArchiveMd5(), md5);
        // Written past the manager, as a file changed on disk would be. The md5 is judged on
        // reading as well as on saving, so a path in it reads as no record.
        QVERIFY(writeBytes(dir.path() + "/animate_bg/animate_bg_failed.json", "{\"md5\":\"../../etc\"}"));
        QCOMPARE(manager.failedArchiveMd5(), QString());
    }
};

// Runs the tests under a QCoreApplication: the event loop that the asynchronous answers need is
// there, and no display is required.
QTEST_GUILESS_MAIN(TestAnimateBgManager)
#include "tst_animatebgmanager.moc"
