/*
 * Lays out a small game publisher on disk: two releases of one game below cdn, a second address
 * for the same files, and the JSON documents that describe them. write() builds v1, derives v2
 * from it, writes both, and only then has rootObject() turn pairs of releases into an index.
 * rootObject() reads m_cdnUrls, so write() has to fill that list first. The releases and the
 * finished JSON stay in public members, where a test can compare them with what a client fetched.
 */
#include "LdTestPublisherCdn.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace {
// QSaveFile writes to a temporary file that replaces path only on commit(), so a failed write
// leaves an earlier file as it was. A folder that could not be made shows up here as a failed
// open.
bool writeText(const QString& path, const QByteArray& data, QString* error)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
} // namespace

// Starts from the release's own index and adds the switches on top; insert() replaces a key that
// is already there.
QJsonObject LdTestPublisherCdn::rootObject(const LdTestRelease& current, const LdTestRelease* preDownload,
                                           const LdTestRelease* last, const Switches& switches,
                                           const QString& baseUrl) const
{
    QJsonObject root =
        QJsonDocument::fromJson(LdTestRelease::indexJson(current, m_cdnUrls, preDownload, last)).object();
    root.insert("chunkDownloadSwitch", switches.chunkDownload ? 1 : 0);
    QJsonObject gray;
    gray.insert("graySwitch", switches.gray ? 1 : 0);
    gray.insert("grayUrl", baseUrl + grayPath());
    root.insert("resourcesGray", gray);
    root.insert("hashCacheCheckAccSwitch", switches.hashCache ? 1 : 0);
    QJsonObject download;
    for (const char* key :
         {"dropNetworkError", "disabledCompressed", "dropWrongContentLength", "dropWrongContentEncoding"})
        download.insert(key, switches.experiment ? 1 : 0);
    root.insert("experiment", QJsonObject{{"download", download}});
    root.insert("checkExeIsRunning", 0);
    root.insert("keyFileCheckSwitch", switches.keyFiles ? 1 : 0);
    root.insert("keyFileCheckList", QJsonArray{QString(kGameProgram)});
    root.insert("RHIOptionSwitch", switches.rhi ? 1 : 0);
    root.insert("RHIOptionList", QJsonArray());
    // An empty list leaves the key out altogether, which a client may treat differently from an
    // empty array.
    if (!switches.fingerprints.isEmpty())
        root.insert("fingerprints", QJsonArray::fromStringList(switches.fingerprints));
    // Sections are edited as copies, since value() does not return a reference, and then put back.
    // A missing "predownload" is skipped so that no empty section appears.
    for (const char* name : {"default", "predownload"}) {
        if (!root.contains(name))
            continue;
        QJsonObject section = root.value(name).toObject();
        section.insert("sampleHashSwitch", switches.sampleHash ? 1 : 0);
        root.insert(name, section);
    }
    return root;
}

bool LdTestPublisherCdn::write(const QString& baseUrl, const Switches& switches, QString* error)
{
    const QString cdnRoot = m_strRoot + "/cdn";
    m_cdnUrls = QStringList{baseUrl + "cdn/", baseUrl + "cdn2/"};

    const qint64 chunk = 64 * 1024;
    v1 = LdTestRelease();
    v1.version = QStringLiteral("1");
    v1.root = cdnRoot;
    v1.chunkSize = chunk;
    v1.files = {
        {QString(kGameProgram), 64 * 1024, 11, {}},
        {QStringLiteral("/Data/level1.pak"), 300 * 1024 + 17, 12, {}},
        {QStringLiteral("/Data/level2.pak"), 100 * 1024, 13, {}},
        {QStringLiteral("/Data/old.pak"), 20 * 1024, 14, {}},
        {QStringLiteral("/Data/config.ini"), 2048, 15, {}},
    };
    // The given program's bytes stand in for generated ones, and the size follows them. files[0]
    // must therefore stay the game program.
    if (!switches.gameProgramFile.isEmpty()) {
        QFile program(switches.gameProgramFile);
        if (!program.open(QIODevice::ReadOnly)) {
            if (error)
                *error = QStringLiteral("cannot read %1").arg(switches.gameProgramFile);
            return false;
        }
        const QByteArray bytes = program.readAll();
        v1.givenBytes.insert(QString(kGameProgram), bytes);
        v1.files[0].size = bytes.size();
    }
    if (switches.extraBytes > 0)
        v1.files.append({QStringLiteral("/Data/movie.pak"), switches.extraBytes, 17, {}});
    // Derived after the optional edits above, so v2 starts from them. level1.pak has 307217 bytes:
    // four full chunks of 65536 and a last one of 45073.
    v2 = v1.nextVersion(QStringLiteral("2"), {{QStringLiteral("/Data/level1.pak"), {1, 3}}});
    // Runs backwards because removeAt() shifts the later entries down, which would make a forward
    // loop skip one.
    for (int i = v2.files.size() - 1; i >= 0; --i) {
        if (v2.files[i].dest == QLatin1String("/Data/old.pak"))
            v2.files.removeAt(i);
        else if (v2.files[i].dest == QLatin1String("/Data/config.ini"))
            v2.files[i].size = 0;
    }
    v2.files.append({QStringLiteral("/Data/level3.pak"), 50 * 1024 + 3, 16, {}});

    if (!QDir().mkpath(cdnRoot) || !v1.write(error) || !v2.write(error))
        return false;
    // A second CDN address reaching the same files.
    const QString mirror = m_strRoot + "/cdn2";
    // An existing link is kept, so the same root can be written again; QFile::link() would fail on
    // it.
    if (!QFileInfo::exists(mirror) && !QFile::link(cdnRoot, mirror)) {
        if (error)
            *error = QStringLiteral("cannot link %1").arg(mirror);
        return false;
    }

    // The update index is also the gray reply's data, so it has gray off: following the gray URL
    // does not announce another gray version.
    Switches updateSwitches = switches;
    updateSwitches.gray = false;
    indexJson =
        QJsonDocument(rootObject(v1, &v2, nullptr, switches, baseUrl)).toJson(QJsonDocument::Indented);
    const QJsonObject updateRoot = rootObject(v2, nullptr, &v1, updateSwitches, baseUrl);
    updateIndexJson = QJsonDocument(updateRoot).toJson(QJsonDocument::Indented);
    grayReply = QJsonDocument(QJsonObject{{"code", 0}, {"data", updateRoot}}).toJson(QJsonDocument::Compact);
    return writeText(m_strRoot + "/" + indexPath(), indexJson, error) &&
           writeText(m_strRoot + "/" + updateIndexPath(), updateIndexJson, error) &&
           writeText(m_strRoot + "/" + grayPath(), grayReply, error) &&
           (!switches.homeFeeds || writeHomeFeeds(baseUrl, error));
}
