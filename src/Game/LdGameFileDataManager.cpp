// Over a thousand lines on purpose: every function here reads or writes the store's state under its
// one mutex (the index and configuration, the file and work lists, the route's choices), and the
// lists are validated as they are taken. Splitting the remaining part would spread that lock over
// several classes. What has a seam of its own lives beside it: LdGameValidCdnList (CDN list and
// retry statistics), LdGameVersionFile ("version.txt" and the unused files) and
// LdPreDownloadFolders (the pre-download folders).

#include "Game/LdGameFileDataManager.h"

#include "ChunkDown/LdCdnHealth.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFileUtil.h"
#include "Game/LdExcludePathMatcher.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "Game/LdGameListDiffManager.h"
#include "Game/LdGameStartManager.h"
#include "Game/LdPreDownloadFolders.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdGameFileCheckThread.h"
#include "UiState/LdUIManager.h"
#include "Update/LdAccountManager.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdInputValidator.h"
#include "Utils/LdMd5.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutexLocker>
#include <QThread>
#include <QUuid>

#include <cerrno>
#include <new>
#include <unistd.h>

#include <limits>
#include <memory>

namespace {

QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void selfError(const QString& message)
{
    LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
}

void serverError(const QString& message)
{
    LdEventReport::reportServerErrorMessage(utf8(message).constData(), -1);
}

// A JSON number equal to 1; "1" as text or true do not count.
bool isOne(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}

// A JSON number as a 64-bit integer (0 for anything else), clamped to the 64-bit range.
qint64 toInt64(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (d >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

QString compact(const QJsonValue& value)
{
    QJsonArray wrapper;
    wrapper.append(value);
    QByteArray text = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    return LdInputValidator::printable(QString::fromUtf8(text.mid(1, text.size() - 2)));
}

// Why one resource list entry cannot be used as it is; empty when it can. Its dest becomes a path
// under the install and staging folders and its size the length of the file written there.
QString refusalOf(int index, const QJsonValue& item)
{
    if (!item.isObject()) {
        LD_LOGW("resource list item %d: is not object", index);
        return QStringLiteral("item %1 is not an object").arg(index);
    }
    const QJsonObject entry = item.toObject();
    const QJsonValue destValue = entry.value(QStringLiteral("dest"));
    if (!destValue.isString()) {
        LD_LOGW("resource list item %d: dest is not string (%s)", index, utf8(compact(item)).constData());
        return QStringLiteral("item %1 dest is not text").arg(index);
    }
    const QString dest = destValue.toString();
    if (dest.isEmpty()) {
        LD_LOGW("resource list item %d: empty dest string (%s)", index, utf8(compact(item)).constData());
        return QStringLiteral("item %1 dest is empty").arg(index);
    }
    QString reason;
    if (!LdInputValidator::checkRelativePath(dest, &reason))
        return QStringLiteral("item %1 dest rejected: %2 (%3)")
            .arg(index)
            .arg(LdInputValidator::printable(dest), reason);
    if (!LdInputValidator::toWholeNumber(entry.value(QStringLiteral("size")), LdInputValidator::kMaxFileSize))
        return QStringLiteral("item %1 size missing or invalid: %2")
            .arg(index)
            .arg(LdInputValidator::printable(dest));
    // Every check and download compares against it; one that can never match fails every retry.
    const QJsonValue md5 = entry.value(QStringLiteral("md5"));
    if (!md5.isString())
        LD_LOGW("resource list item %d: md5 is not string (%s)", index, utf8(compact(item)).constData());
    else if (md5.toString().isEmpty())
        LD_LOGW("resource list item %d: empty md5 string (%s)", index, utf8(compact(item)).constData());
    if (!LdInputValidator::isMd5Hex(md5.toString()))
        return QStringLiteral("item %1 md5 is not 32 hexadecimal digits: %2")
            .arg(index)
            .arg(LdInputValidator::printable(dest));
    return QString();
}

// The file a destination names, "/a" and "a" alike.
QString destinationKey(const QString& dest)
{
    return dest.startsWith(QLatin1Char('/')) ? dest.mid(1) : dest;
}
// Why a resource list cannot be taken; empty when it can. A list with one unusable entry is
// refused whole, as the chunk engine refuses its file list: the earlier list stays. Two entries for
// one file would be checked, fetched and moved twice and could never both be right.
QString listRefusal(const QJsonArray& items)
{
    QHash<QString, int> seen;
    seen.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        const QString refusal = refusalOf(i, items.at(i));
        if (!refusal.isEmpty())
            return refusal;
        const QString dest = items.at(i).toObject().value(QStringLiteral("dest")).toString();
        const auto first = seen.constFind(destinationKey(dest));
        if (first != seen.constEnd())
            return QStringLiteral("item %1 dest listed twice (first as item %2): %3")
                .arg(i)
                .arg(first.value())
                .arg(LdInputValidator::printable(dest));
        seen.insert(destinationKey(dest), i);
    }
    return QString();
}

// A list's entries as the store keeps them, their total size (clamped) and, for the current list,
// its destinations by their lower-case form and its md5s by destination.
struct TakenList
{
    QList<QVariantMap> entries;
    QHash<QString, QString> destinations;
    QHash<QString, QString> md5s;
    qint64 totalSize = 0;
};

TakenList takeList(const QJsonArray& items, bool withIndexes)
{
    TakenList taken;
    taken.entries.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        const QJsonObject entry = items.at(i).toObject();
        taken.entries.append(entry.toVariantMap());
        quint64 size = 0;
        LdInputValidator::toWholeNumber(entry.value(QStringLiteral("size")), LdInputValidator::kMaxFileSize,
                                        &size);
        taken.totalSize = qint64(
            qMin<quint64>(quint64(taken.totalSize) + size, quint64(std::numeric_limits<qint64>::max())));
        if (!withIndexes)
            continue;
        const QString dest = entry.value(QStringLiteral("dest")).toString();
        taken.destinations.insert(dest.toLower(), dest);
        taken.md5s.insert(dest, entry.value(QStringLiteral("md5")).toString());
    }
    return taken;
}

// The list's "sampleHashInfo"; false (and nothing set) without one.
bool readSampleInfo(const QJsonObject& root, qint64* sampleNum, qint64* sampleBlockMaxSize)
{
    const QJsonValue sampleInfo = root.value(QStringLiteral("sampleHashInfo"));
    if (!sampleInfo.isObject()) {
        LD_LOGI("GameFiles: sampleHashInfo file is empty");
        return false;
    }
    *sampleNum = toInt64(sampleInfo.toObject().value(QStringLiteral("sampleNum")));
    *sampleBlockMaxSize = toInt64(sampleInfo.toObject().value(QStringLiteral("sampleBlockMaxSize")));
    LD_LOGI("sampleNum:%lld,sampleBlockMaxSize:%lld", static_cast<long long>(*sampleNum),
            static_cast<long long>(*sampleBlockMaxSize));
    return true;
}
} // namespace

LdGameFileDataManager* LdGameFileDataManager::instance()
{
    return LdSingleton<LdGameFileDataManager>::instance([] { return new LdGameFileDataManager(); });
}

LdGameFileDataManager::LdGameFileDataManager(LdChunkDownloadManager* chunk, QObject* parent)
    : QObject(parent), m_pChunk(chunk)
{
    LdChunkDownloadManager* engine = this->chunk();
    connect(engine, &LdChunkDownloadManager::SignalResetMoveFileList, this,
            &LdGameFileDataManager::resetFileToMoveModelList);
    connect(engine, &LdChunkDownloadManager::SignalAddMoveFileList, this,
            &LdGameFileDataManager::addFileToMoveModel);
    connect(engine, &LdChunkDownloadManager::SignalUpdateUnUsingList, this, [](const QStringList& list) {
        LD_LOGI("chunk un-using files, no using: %s", utf8(list.join(QStringLiteral(", "))).constData());
    });
    connect(engine, &LdChunkDownloadManager::SignalCDNCheckResult, this,
            &LdGameFileDataManager::updateCDNCheckResult, Qt::QueuedConnection);
    connect(engine, &LdChunkDownloadManager::SignalNeedRetryDownload, this,
            &LdGameFileDataManager::recordRetryReason, Qt::QueuedConnection);
}

LdGameFileDataManager::~LdGameFileDataManager()
{
    // A check thread must end before the store it works on goes.
    const QList<QThread*> threads = findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (QThread* thread : threads)
        thread->wait();
    qDeleteAll(m_lstModeQueue);
    qDeleteAll(m_lstSampleHashFiles);
}

LdChunkDownloadManager* LdGameFileDataManager::chunk() const
{
    return m_pChunk ? m_pChunk : LdChunkDownloadManager::Instance();
}

int LdGameFileDataManager::setConfigJsonData(const QString& data)
{
    if (data.isEmpty()) {
        selfError(QStringLiteral("config error, data is null"));
        return -1;
    }
    clearConfigJsonData();

    const QByteArray bytes = data.toUtf8();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull() || !document.isObject() ||
        document.object().isEmpty()) {
        selfError(parseError.errorString() + QStringLiteral(" ,config error"));
        return -1;
    }
    const QJsonObject root = document.object();

    const QJsonValue fingerprints = root.value(QStringLiteral("fingerprints"));
    if (!fingerprints.isUndefined()) {
        const QStringList list = LdGameVersionFile::textEntries(fingerprints);
        if (list.isEmpty()) {
            LD_LOGW("config error, fingerprints invalid");
            selfError(QStringLiteral("config error, fingerprints invalid"));
        }
        LdGameFileManager::instance()->setFingerprints(list);
    }

    const QJsonValue defaultValue = root.value(QStringLiteral("default"));
    if (!defaultValue.isObject()) {
        selfError(QStringLiteral("config error,default is null"));
        return -1;
    }
    const QJsonObject defaultObj = defaultValue.toObject();

    readIndexSwitches(root, bytes);
    handIndexToManagers(root);
    if (readDefaultVersion(defaultObj) != 0)
        return -1;
    readDefaultLists(defaultObj);
    return 0;
}

void LdGameFileDataManager::readIndexSwitches(const QJsonObject& root, const QByteArray& data)
{
    const QJsonValue gray = root.value(QStringLiteral("resourcesGray"));
    if (gray.isUndefined()) {
        LD_LOGI("resourcesGray is null");
    } else if (!gray.isObject()) {
        selfError(QStringLiteral("config error, resourcesGray is not obj"));
    } else {
        const QJsonObject grayObj = gray.toObject();
        const QJsonValue graySwitch = grayObj.value(QStringLiteral("graySwitch"));
        QMutexLocker locker(&m_mutex);
        if (!graySwitch.isUndefined())
            m_bGraySwitch = isOne(graySwitch);
        if (m_bGraySwitch)
            m_strGrayUrl = grayObj.value(QStringLiteral("grayUrl")).toString();
    }
    const bool graySwitchOn = isGraySwitchOn();
    if (!graySwitchOn) {
        const QByteArray md5 = LdMd5::hashHex(data);
        bool logged = false;
        {
            QMutexLocker locker(&m_mutex);
            logged = md5 == m_baLoggedIndexMd5;
            m_baLoggedIndexMd5 = md5;
        }
        if (logged)
            LD_LOGI("bGameGraySwitch:%d, same index as logged before, md5: %s, %lld bytes", int(graySwitchOn),
                    md5.constData(), static_cast<long long>(data.size()));
        else
            LD_LOGI("bGameGraySwitch:%d, %s", int(graySwitchOn), data.constData());
    }

    const QJsonValue hashAcc = root.value(QStringLiteral("hashCacheCheckAccSwitch"));
    if (hashAcc.isUndefined()) {
        LD_LOGI("hashCacheCheckAccSwitch is empty!!!");
    } else {
        QMutexLocker locker(&m_mutex);
        m_bHashCacheCheckAccSwitch = isOne(hashAcc);
    }
}

void LdGameFileDataManager::handIndexToManagers(const QJsonObject& root)
{
    // The managers that keep their own part of the index. Those made only by the entry point may
    // not exist yet.
    LdGameDownManager::instance()->UpdateDownloadExperiment(root);
    if (LdGameStartManager* start = LdGameStartManager::instance()) {
        start->UpdateServerConfig(root);
        start->ReadCheckExeIsRunningConfig(root);
        start->ReadKeyFileCheckConfig(root);
    }
    if (LdAccountManager* account = LdAccountManager::instance())
        account->UpdateServerConfig(root);
}

int LdGameFileDataManager::readDefaultVersion(const QJsonObject& defaultObj)
{
    const QJsonValue basePath = defaultObj.value(QStringLiteral("resourcesBasePath"));
    if (!basePath.isString() || basePath.toString().isEmpty()) {
        selfError(QStringLiteral("config error, basePath is null"));
        return -1;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_strBasePath = basePath.toString();
    }

    const QJsonValue version = defaultObj.value(QStringLiteral("version"));
    if (!version.isString() || version.toString().isEmpty()) {
        selfError(QStringLiteral("config error, version is null"));
        return -1;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_strVersion = version.toString();
    }

    const QJsonValue changelogVisible = defaultObj.value(QStringLiteral("changelogVisible"));
    if (changelogVisible.isUndefined()) {
        selfError(QStringLiteral("config error, changelogVisible is undefined"));
    } else if (!changelogVisible.isDouble()) {
        selfError(QStringLiteral("config error, changelog is invalid type"));
    } else {
        QMutexLocker locker(&m_mutex);
        m_bChangelogVisible = changelogVisible.toDouble() != 0;
    }

    const QJsonValue changelog = defaultObj.value(QStringLiteral("changelog"));
    if (changelog.isUndefined()) {
        selfError(QStringLiteral("config error, changelog is null"));
    } else if (!changelog.isObject()) {
        selfError(QStringLiteral("config error, changelog is unvalid type"));
    } else {
        const QString language = LdlanguageManager::instance()->currentLanguageCode();
        const QString text = changelog.toObject().value(language).toString();
        QMutexLocker locker(&m_mutex);
        m_strChangelog = text;
    }

    const QJsonValue resources = defaultObj.value(QStringLiteral("resources"));
    if (resources.isUndefined()) {
        selfError(QStringLiteral("config error, resources is null"));
        return -1;
    }
    if (!resources.isString() || resources.toString().isEmpty()) {
        selfError(QStringLiteral("config error, resources is unvalid type"));
        return -1;
    }
    {
        QMutexLocker locker(&m_mutex);
        m_strResourcesPath = resources.toString();
    }
    return 0;
}

void LdGameFileDataManager::readDefaultLists(const QJsonObject& defaultObj)
{
    const QJsonValue cdnList = defaultObj.value(QStringLiteral("cdnList"));
    if (!cdnList.isArray()) {
        selfError(QStringLiteral("config error, cdnList is null"));
    } else {
        // Built before the lock: a CDN entry reports its own missing keys.
        const QList<LdCDNData> cdns = LdCDNData::fromIndexList(cdnList.toArray());
        const QStringList candidates = LdCDNData::candidateAddresses(cdnList.toArray());
        QMutexLocker locker(&m_mutex);
        m_lstCDN = cdns;
        m_lstCdnCandidates = candidates;
    }

    const QJsonValue sampleHash = defaultObj.value(QStringLiteral("sampleHashSwitch"));
    if (sampleHash.isUndefined()) {
        LD_LOGI("config error, sampleHashSwitch is null");
    } else {
        QMutexLocker locker(&m_mutex);
        m_bSampleHashSwitch = isOne(sampleHash);
    }

    LdGameListDiffManager* diff = LdGameListDiffManager::instance();
    diff->setGameIgnoreResDiffData(&defaultObj);
    if (!diff->getGameIgnoreResDiffModel(nullptr))
        LD_LOGI("pGameDiffModel is null !!!");

    const QStringList excluded =
        LdGameVersionFile::textEntries(defaultObj.value(QStringLiteral("resourcesExcludePath")));
    QString summary;
    {
        QMutexLocker locker(&m_mutex);
        m_lstExcludePaths.append(excluded);
        ++m_ullExcludeChanges;
        summary = QStringLiteral(
                      "graySwitch:%1, hashCacheCheckAccSwitch:%2, sampleHashSwitch:%3, excludePath:[%4], "
                      "grayUrl:%5")
                      .arg(int(m_bGraySwitch))
                      .arg(int(m_bHashCacheCheckAccSwitch))
                      .arg(int(m_bSampleHashSwitch))
                      .arg(m_lstExcludePaths.join(QStringLiteral(", ")), m_strGrayUrl);
    }
    rebuildExcludeMatcher(false);
    LD_LOGI("game config taken, localVersion:%s, %s",
            utf8(LdGameFileManager::instance()->getLocalVersion()).constData(), utf8(summary).constData());
}

void LdGameFileDataManager::rebuildExcludeMatcher(bool isPreDownload)
{
    QStringList excluded;
    quint64 change = 0;
    {
        QMutexLocker locker(&m_mutex);
        excluded = isPreDownload ? m_lstPreDownloadExcludePaths : m_lstExcludePaths;
        change = isPreDownload ? m_ullPreDownloadExcludeChanges : m_ullExcludeChanges;
    }
    auto matcher = std::make_shared<const LdExcludePathMatcher>(excluded);
    QMutexLocker locker(&m_mutex);
    // A change meanwhile has built, or will build, its own.
    if (change != (isPreDownload ? m_ullPreDownloadExcludeChanges : m_ullExcludeChanges))
        return;
    (isPreDownload ? m_spPreDownloadExcludeMatcher : m_spExcludeMatcher) = std::move(matcher);
}

void LdGameFileDataManager::clearConfigJsonData()
{
    QMutexLocker locker(&m_mutex);
    m_strBasePath.clear();
    m_strVersion.clear();
    m_strChangelog.clear();
    m_strResourcesPath.clear();
    m_lstExcludePaths.clear();
    m_spExcludeMatcher.reset();
    ++m_ullExcludeChanges;
    LD_LOGI("cdnList size:%d", int(m_lstCDN.size()));
    m_lstCDN.clear();
    m_lstCdnCandidates.clear();
    m_nPreDownloadSwitch.store(0);
    m_strPreDownloadVersion.clear();
    m_strPreDownloadChangelog.clear();
    m_strPreDownloadResourcesPath.clear();
    m_strPreDownloadBasePath.clear();
    m_lstPreDownloadExcludePaths.clear();
    m_spPreDownloadExcludeMatcher.reset();
    ++m_ullPreDownloadExcludeChanges;
    m_bPreDownloadSampleHashSwitch = false;
    m_bPreDownloadValid = false;
    // The fetched pre-download list is kept: an index read again while a pre-download runs or
    // just ended names the same list, and its end writes "predownload_version.txt" from it.
}

void LdGameFileDataManager::markPreDownloadInvalid()
{
    QMutexLocker locker(&m_mutex);
    m_bPreDownloadValid = false;
}

int LdGameFileDataManager::setPreDownloadConfigJsonData(const QString& data)
{
    if (data.isEmpty()) {
        selfError(QStringLiteral("config error, data is null"));
        LD_LOGW("data is null");
        markPreDownloadInvalid();
        return -1;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        selfError(parseError.errorString() + QStringLiteral(", config error"));
        LD_LOGW("json data parse failed: %s", utf8(parseError.errorString()).constData());
        markPreDownloadInvalid();
        return -1;
    }
    const QJsonObject root = document.object();
    if (root.isEmpty()) {
        LD_LOGW("obj is invalid");
        markPreDownloadInvalid();
        return -1;
    }

    const QJsonValue switchValue = root.value(QStringLiteral("predownloadSwitch"));
    if (!switchValue.isDouble()) {
        selfError(QStringLiteral("config error, predownloadSwitch is invalid"));
        LD_LOGW("predownloadSwitch is invalid");
        markPreDownloadInvalid();
        return -1;
    }
    const int preSwitch = isOne(switchValue) ? 1 : 0;
    m_nPreDownloadSwitch.store(preSwitch);
    LD_LOGI("m_bPreDownloadSwitch: %d", preSwitch);
    if (preSwitch == 0) {
        markPreDownloadInvalid();
        return 0;
    }
    const QJsonValue preValue = root.value(QStringLiteral("predownload"));
    if (preValue.isUndefined()) {
        LD_LOGI("predownload is empty");
        markPreDownloadInvalid();
        return 0;
    }
    if (!preValue.isObject()) {
        LD_LOGI("predownload is invalid");
        markPreDownloadInvalid();
        return -1;
    }
    if (readPreDownloadSection(preValue.toObject()) != 0)
        return -1;
    takePreDownloadExcludePaths(preValue.toObject());
    return 0;
}

int LdGameFileDataManager::readPreDownloadSection(const QJsonObject& pre)
{
    const auto fail = [this](const char* what) {
        selfError(QStringLiteral("config error, %1 is invalid").arg(QLatin1String(what)));
        LD_LOGW("%s is invalid", what);
        markPreDownloadInvalid();
        return -1;
    };

    const QJsonValue version = pre.value(QStringLiteral("version"));
    if (!version.isString())
        return fail("version");
    {
        QMutexLocker locker(&m_mutex);
        m_strPreDownloadVersion = version.toString();
    }
    LD_LOGI("m_strPreDownloadVersion: %s", utf8(version.toString()).constData());

    const QJsonValue changelogVisible = pre.value(QStringLiteral("changelogVisible"));
    if (changelogVisible.isDouble()) {
        QMutexLocker locker(&m_mutex);
        m_bPreDownloadChangelogVisible = changelogVisible.toDouble() != 0;
    } else {
        LD_LOGW("config error, changelogVisible is invalid");
    }

    const QJsonObject changelog = pre.value(QStringLiteral("changelog")).toObject();
    if (changelog.isEmpty()) {
        LD_LOGW("config error, changelog is invalid");
    } else {
        const QString language = LdlanguageManager::instance()->currentLanguageCode();
        const QJsonValue text = changelog.value(language);
        if (text.isUndefined())
            LD_LOGW("Unconfigured new language for pre-download change log");
        QMutexLocker locker(&m_mutex);
        m_strPreDownloadChangelog = text.toString();
    }

    const QJsonValue resources = pre.value(QStringLiteral("resources"));
    if (!resources.isString())
        return fail("resources");
    {
        QMutexLocker locker(&m_mutex);
        m_strPreDownloadResourcesPath = resources.toString();
        // A list fetched for another path belongs to another pre-download.
        if (m_strPreDownloadRequestFilesPath != m_strPreDownloadResourcesPath) {
            m_strPreDownloadRequestFilesData.clear();
            m_strPreDownloadRequestFilesPath.clear();
            m_lstPreDownloadGameFiles.clear();
            m_llPreDownloadSampleNum = 0;
            m_llPreDownloadSampleBlockMaxSize = 0;
        }
    }
    const QJsonValue basePath = pre.value(QStringLiteral("resourcesBasePath"));
    if (!basePath.isString())
        return fail("resourcesBasePath");
    {
        QMutexLocker locker(&m_mutex);
        m_strPreDownloadBasePath = basePath.toString();
    }
    const QJsonValue sampleHash = pre.value(QStringLiteral("sampleHashSwitch"));
    if (!sampleHash.isDouble())
        return fail("sampleHashSwitch");
    {
        QMutexLocker locker(&m_mutex);
        m_bPreDownloadSampleHashSwitch = isOne(sampleHash);
    }
    return 0;
}

void LdGameFileDataManager::takePreDownloadExcludePaths(const QJsonObject& pre)
{
    LdGameListDiffManager* diff = LdGameListDiffManager::instance();
    diff->setPreDownloadGameIgnoreResDiffData(pre);
    LdGameIgnoreResDiffModel record;
    const bool hasRecord = diff->getPreDownloadGameIgnoreResDiffModel(&record);
    QString summary;
    {
        QMutexLocker locker(&m_mutex);
        if (hasRecord) {
            m_lstPreDownloadExcludePaths = record.m_lstExcludePaths;
            ++m_ullPreDownloadExcludeChanges;
        }
        m_bPreDownloadValid = true;
        summary = QStringLiteral("preDownloadSwitch:%1, sampleHashSwitch:%2, version:%3, excludePath:[%4]")
                      .arg(m_nPreDownloadSwitch.load())
                      .arg(int(m_bPreDownloadSampleHashSwitch))
                      .arg(m_strPreDownloadVersion, m_lstPreDownloadExcludePaths.join(QStringLiteral(", ")));
    }
    if (hasRecord)
        rebuildExcludeMatcher(true);
    LD_LOGI("pre-download config taken, localVersion:%s, %s",
            utf8(LdGameFileManager::instance()->getLocalVersion()).constData(), utf8(summary).constData());
}

int LdGameFileDataManager::setFilesJsonData(const QString& data, bool isPreDownload)
{
    if (data.isEmpty()) {
        LD_LOGI("data is NullOrEmpty");
        return -1;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        LD_LOGE("%s", utf8(parseError.errorString()).constData());
        return -1;
    }
    const QJsonObject root = document.object();
    const QJsonValue resource = root.value(QStringLiteral("resource"));
    if (resource.isUndefined()) {
        LD_LOGE("GameFiles: resource filed Missing!!!");
        return -1;
    }
    const QJsonArray items = resource.toArray();
    if (items.isEmpty())
        return -1;

    const QString refusal = listRefusal(items);
    if (!refusal.isEmpty()) {
        QString listPath;
        {
            QMutexLocker locker(&m_mutex);
            listPath = isPreDownload ? m_strPreDownloadResourcesPath : m_strResourcesPath;
        }
        serverError(QStringLiteral("game file list refused, %1, list: %2 (%3)")
                        .arg(refusal,
                             isPreDownload ? QStringLiteral("pre-download") : QStringLiteral("current"),
                             LdInputValidator::printable(listPath)));
        return -1;
    }

    const TakenList taken = takeList(items, !isPreDownload);
    qint64 sampleNum = 0;
    qint64 sampleBlockMaxSize = 0;
    const bool hasSampleInfo = readSampleInfo(root, &sampleNum, &sampleBlockMaxSize);

    {
        QMutexLocker locker(&m_mutex);
        if (isPreDownload) {
            m_strPreDownloadRequestFilesData = data;
            m_strPreDownloadRequestFilesPath = m_strPreDownloadResourcesPath;
            m_lstPreDownloadGameFiles = taken.entries;
            if (hasSampleInfo) {
                m_llPreDownloadSampleNum = sampleNum;
                m_llPreDownloadSampleBlockMaxSize = sampleBlockMaxSize;
            }
        } else {
            m_hashCurrentDest = taken.destinations;
            m_hashCurrentMd5 = taken.md5s;
            m_strRequestFilesData = data;
            m_lstGameFiles = taken.entries;
            if (hasSampleInfo) {
                m_llSampleNum = sampleNum;
                m_llSampleBlockMaxSize = sampleBlockMaxSize;
            }
        }
    }

    LD_LOGI("remote gameList totalSize:%lld", static_cast<long long>(taken.totalSize));
    if (isPreDownload) {
        LdGameFileManager::instance()->setPreDownloadTotalSize(taken.totalSize);
    } else {
        LdGameFileManager::instance()->setRemoteTotalSize(taken.totalSize);
        emit remoteGameFilesTotalSizeSiganl();
    }
    return 0;
}

int LdGameFileDataManager::getCDNCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_lstCDN.size());
}

QString LdGameFileDataManager::getGameFilesPath(QString* cdnUrl)
{
    QString url;
    int index = 0;
    int count = 0;
    {
        QMutexLocker locker(&m_mutex);
        count = m_lstCDN.size();
        if (count == 0)
            return QString();
        index = m_nGameCDNIndex;
        const QString& base = m_lstCDN.at(index % count).url;
        url = base + m_strResourcesPath;
        if (cdnUrl)
            *cdnUrl = base;
        m_nGameCDNIndex = index == std::numeric_limits<qint32>::max() ? 0 : index + 1;
    }
    LD_LOGI("gameCDNIndex:%d, cdnSize:%d", index, count);
    return url;
}

bool LdGameFileDataManager::everyListedCdnFailing() const
{
    QStringList candidates;
    {
        QMutexLocker locker(&m_mutex);
        candidates = m_lstCdnCandidates;
    }
    const LdCdnHealth* health = LdCdnHealth::instance();
    for (const QString& address : qAsConst(candidates)) {
        if (!health->isFailing(address))
            return false;
    }
    return true;
}

QString LdGameFileDataManager::getPreDownloadResourcesURL()
{
    QString url;
    {
        QMutexLocker locker(&m_mutex);
        const int count = m_lstCDN.size();
        if (count != 0) {
            const int index = m_nPreDownloadCDNIndex;
            url = m_lstCDN.at(index % count).url + m_strPreDownloadResourcesPath;
            m_nPreDownloadCDNIndex = index == std::numeric_limits<qint32>::max() ? 0 : index + 1;
        }
    }
    if (url.isEmpty()) {
        LD_LOGW("m_cdnList empty");
        return QString();
    }
    LD_LOGI("pre-download resources url: %s", utf8(url).constData());
    return url;
}

bool LdGameFileDataManager::isInExcludePath(const QString& path, bool isPreDownload) const
{
    if (path.isEmpty())
        return false;
    std::shared_ptr<const LdExcludePathMatcher> matcher;
    {
        QMutexLocker locker(&m_mutex);
        matcher = isPreDownload ? m_spPreDownloadExcludeMatcher : m_spExcludeMatcher;
    }
    return matcher && matcher->matches(path);
}

void LdGameFileDataManager::updateCDNCheckResult(const QList<LdCDNData>& cdnList, const QString& resourcePath)
{
    QList<LdCDNData> valid;
    {
        QMutexLocker locker(&m_mutex);
        m_validCdns.set(cdnList, resourcePath);
        valid = m_validCdns.cdns();
    }

    for (int i = 0; i < valid.size(); ++i) {
        const LdCDNData& cdn = valid.at(i);
        const QString line = QStringLiteral("cdn check list: %1. ").arg(i + 1) +
                             QStringLiteral("{url: %1, value: %2, speed: %3, P: %4, K1: %5, K2: %6}")
                                 .arg(cdn.url)
                                 .arg(cdn.value)
                                 .arg(cdn.speed)
                                 .arg(cdn.P)
                                 .arg(cdn.K1)
                                 .arg(cdn.K2);
        LD_LOGI("%s", utf8(line).constData());
    }

    // An install's or a repair's download reports as a download, an update's and a pre-download's
    // (whose panel shows the installed game) as an update.
    LdUIManager* ui = LdUIManager::getInstance();
    const LdDownRunState run = ui->run();
    const bool update =
        run.holdsPanels() ? run.origin() == LD_GAME_CHECK_FROM_UPDATE : ui->getHomeState() != 0;
    auto* event = update ? new LdTrackEventData(10029, QStringLiteral("starter_game_update_changeCDN"))
                         : new LdTrackEventData(10024, QStringLiteral("starter_game_down_changeCDN"));
    const QString chosen = valid.isEmpty() ? QString() : valid.first().url;
    event->setResult(0, chosen);
    QList<QVariantMap> entries;
    for (const LdCDNData& cdn : qAsConst(valid)) {
        QVariantMap entry;
        entry.insert(QStringLiteral("cdn_list_url"), cdn.url);
        entry.insert(QStringLiteral("cdn_list_speed"), QString::number(cdn.speed));
        entry.insert(QStringLiteral("cdn_list_qz"), QString::number(cdn.P));
        entry.insert(QStringLiteral("cdn_list_value"), QString::number(-qint64(cdn.value)));
        entry.insert(QStringLiteral("cdn_list_isChoose"),
                     cdn.url == chosen ? QStringLiteral("1") : QStringLiteral("0"));
        entries.append(entry);
    }
    event->addProperty(QStringLiteral("cdn_list"), entries);
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

bool LdGameFileDataManager::getCDNCheckParam(bool isPreDownload, QList<LdCDNData>& cdnList,
                                             QString& resourcePath)
{
    cdnList.clear();
    {
        QMutexLocker locker(&m_mutex);
        for (const LdCDNData& cdn : qAsConst(m_lstCDN)) {
            if (!cdn.url.isEmpty())
                cdnList.append(cdn);
        }
        resourcePath = isPreDownload ? m_strPreDownloadBasePath : m_strBasePath;
    }
    if (cdnList.isEmpty()) {
        const QString message =
            QStringLiteral("valid cdn list is empty, isPreDownload: %1").arg(int(isPreDownload));
        LD_LOGW("%s", utf8(message).constData());
        serverError(message);
    }
    if (resourcePath.isEmpty()) {
        const QString message =
            QStringLiteral("resourcePath is empty, isPreDownload: %1").arg(int(isPreDownload));
        LD_LOGW("%s", utf8(message).constData());
        serverError(message);
    }
    return !cdnList.isEmpty() && !resourcePath.isEmpty();
}

bool LdGameFileDataManager::isValidCdnListCurrent(bool isPreDownload) const
{
    QMutexLocker locker(&m_mutex);
    return m_validCdns.isCurrent(isPreDownload ? m_strPreDownloadBasePath : m_strBasePath, m_lstCDN);
}

QString LdGameFileDataManager::getCDNUrl(int index) const
{
    QMutexLocker locker(&m_mutex);
    return m_validCdns.url(index);
}

int LdGameFileDataManager::getValidCDNCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_validCdns.count();
}

void LdGameFileDataManager::clearValidCDNList()
{
    QMutexLocker locker(&m_mutex);
    m_validCdns.clear();
}

void LdGameFileDataManager::recordRetryReason(const QString& destPath, int retryTimes,
                                              LdEXE::DOWNLOAD_RETRY_REASON reason)
{
    Q_UNUSED(destPath)
    const QString name = retryReasonName(int(reason));
    // Attempts count from 1: anything lower names no CDN.
    if (retryTimes < 1 || name.isEmpty()) {
        LD_LOGW("retry not counted, retryTimes: %d, reason: %d", retryTimes, int(reason));
        return;
    }
    QMutexLocker locker(&m_mutex);
    m_validCdns.recordRetry(retryTimes, name);
}

QList<LdGameFileDataManager::RetryRecord> LdGameFileDataManager::getRetryStatistics() const
{
    QMutexLocker locker(&m_mutex);
    return m_validCdns.retryStatistics();
}

QString LdGameFileDataManager::retryReasonName(int reason)
{
    return LdGameValidCdnList::retryReasonName(reason);
}

QString LdGameFileDataManager::getRemoteVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_strVersion;
}

QString LdGameFileDataManager::getChangelog() const
{
    QMutexLocker locker(&m_mutex);
    return m_strChangelog;
}

bool LdGameFileDataManager::isChangelogVisible() const
{
    QMutexLocker locker(&m_mutex);
    return m_bChangelogVisible;
}

QString LdGameFileDataManager::getPreDownloadVersion() const
{
    QMutexLocker locker(&m_mutex);
    return m_strPreDownloadVersion;
}

QString LdGameFileDataManager::getPreDownloadChangelog() const
{
    QMutexLocker locker(&m_mutex);
    return m_strPreDownloadChangelog;
}

bool LdGameFileDataManager::isPreDownloadChangelogVisible() const
{
    QMutexLocker locker(&m_mutex);
    return m_bPreDownloadChangelogVisible;
}

bool LdGameFileDataManager::isGraySwitchOn() const
{
    QMutexLocker locker(&m_mutex);
    return m_bGraySwitch;
}

QString LdGameFileDataManager::getGrayUrl() const
{
    QMutexLocker locker(&m_mutex);
    return m_strGrayUrl;
}

bool LdGameFileDataManager::isHashCacheCheckAccSwitchOn() const
{
    QMutexLocker locker(&m_mutex);
    return m_bHashCacheCheckAccSwitch;
}

bool LdGameFileDataManager::isSampleHashSwitchOn() const
{
    QMutexLocker locker(&m_mutex);
    return m_bSampleHashSwitch;
}

qint64 LdGameFileDataManager::getSampleNum() const
{
    QMutexLocker locker(&m_mutex);
    return m_llSampleNum;
}

qint64 LdGameFileDataManager::getSampleBlockMaxSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llSampleBlockMaxSize;
}

bool LdGameFileDataManager::isPreDownloadValid() const
{
    QMutexLocker locker(&m_mutex);
    return m_bPreDownloadValid;
}

bool LdGameFileDataManager::isPreDownloadSampleHashSwitchOn() const
{
    QMutexLocker locker(&m_mutex);
    return m_bPreDownloadSampleHashSwitch;
}

qint64 LdGameFileDataManager::getPreDownloadSampleNum() const
{
    QMutexLocker locker(&m_mutex);
    return m_llPreDownloadSampleNum;
}

qint64 LdGameFileDataManager::getPreDownloadSampleBlockMaxSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llPreDownloadSampleBlockMaxSize;
}

QStringList LdGameFileDataManager::getExcludePaths() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstExcludePaths;
}

QStringList LdGameFileDataManager::getPreDownloadExcludePaths() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstPreDownloadExcludePaths;
}

QList<QVariantMap> LdGameFileDataManager::getGameFilesJsonList() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstGameFiles;
}

QList<QVariantMap> LdGameFileDataManager::getPreDownloadGameFilesJsonList() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstPreDownloadGameFiles;
}

QHash<QString, QString> LdGameFileDataManager::getCurrentDestinations() const
{
    QMutexLocker locker(&m_mutex);
    return m_hashCurrentDest;
}

QHash<QString, QString> LdGameFileDataManager::getCurrentFileMd5s() const
{
    QMutexLocker locker(&m_mutex);
    return m_hashCurrentMd5;
}

void LdGameFileDataManager::clearCurrentFileMd5s()
{
    QMutexLocker locker(&m_mutex);
    m_hashCurrentMd5.clear();
}

int LdGameFileDataManager::getModeFileNumber() const
{
    int records = 0;
    int destinations = 0;
    {
        QMutexLocker locker(&m_mutex);
        records = m_lstModeQueue.size();
        destinations = m_mapQueuedDest.size();
    }
    if (records != destinations)
        selfError(QStringLiteral("get mode file number error, %1:%2").arg(records).arg(destinations));
    return records;
}

QString LdGameFileDataManager::versionFilePath(QString& member, const char* fileName)
{
    {
        QMutexLocker locker(&m_mutex);
        if (!member.isEmpty())
            return member;
    }
    const QString cacheFolder = LdSystem::instance()->getGameCachePath();
    if (cacheFolder.isEmpty())
        return QString();
    const QString path = cacheFolder + QLatin1Char('/') + QLatin1String(fileName);
    QMutexLocker locker(&m_mutex);
    if (member.isEmpty())
        member = path;
    return member;
}

QString LdGameFileDataManager::getVersionFilePath()
{
    return versionFilePath(m_strVersionFilePath, "version.txt");
}

QString LdGameFileDataManager::getPreDownloadVersionFilePath()
{
    return versionFilePath(m_strPreDownloadVersionFilePath, "predownload_version.txt");
}

namespace {
void postResourceFailure(int eCheckFrom, int code, const QString& message)
{
    auto* event = new LdTrackEventData(10099, QStringLiteral("getGameResource_fail"));
    event->addProperty(QStringLiteral("check_from"), QString::number(eCheckFrom));
    event->setResult(code, message);
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

void postEvent(int id, const char* name, const char* key = nullptr, const QString& value = QString())
{
    auto* event = new LdTrackEventData(id, QLatin1String(name));
    if (key)
        event->addProperty(QLatin1String(key), value);
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

// Removes a file, with the system's own call and its error number when Qt's fails.
void removeFile(const QString& path)
{
    if (QFile::remove(path)) {
        LD_LOGI("success to remove file:%s", utf8(path).constData());
        return;
    }
    if (::unlink(QFile::encodeName(path).constData()) == 0)
        LD_LOGI("success to delete file:%s", utf8(path).constData());
    else
        LD_LOGW("code:%lu,fail to delete file:%s", static_cast<unsigned long>(errno), utf8(path).constData());
}
} // namespace

bool LdGameFileDataManager::isChunkRoute() const
{
    QMutexLocker locker(&m_mutex);
    return m_bChunkRoute;
}

QList<QVariantMap> LdGameFileDataManager::checkList(int eCheckFrom, bool* usable) const
{
    QMutexLocker locker(&m_mutex);
    *usable = true;
    if (eCheckFrom != LD_GAME_CHECK_FROM_PREDOWNLOAD)
        return m_lstGameFiles;
    // A pre-download check has nothing to check without a pre-download: the current list would be
    // staged into no folder at all.
    if (m_nPreDownloadSwitch.load() != 1 || !m_bPreDownloadValid) {
        *usable = false;
        return QList<QVariantMap>();
    }
    return m_lstPreDownloadGameFiles;
}

QString LdGameFileDataManager::activeRunReason() const
{
    if (m_fnActiveRun)
        return m_fnActiveRun();
    if (chunk()->IsJobActive())
        return QStringLiteral("a chunk job runs");
    if (LdGameDownManager::instance()->isWholeFileRunActive())
        return QStringLiteral("a whole-file download runs");
    return QString();
}

int LdGameFileDataManager::checkGameFileModes(bool bForce, int eCheckFrom)
{
    // A second check over the files the running one works on would race it for them.
    const QString busy = activeRunReason();
    if (!busy.isEmpty()) {
        LD_LOGW("check from %d refused: %s", eCheckFrom, utf8(busy).constData());
        return kCheckRefusedRunActive;
    }
    LdChunkDownloadManager* engine = chunk();
    const bool preDownloadCheck = eCheckFrom == LD_GAME_CHECK_FROM_PREDOWNLOAD;
    const bool chunkRoute =
        engine->IsChunkDownloadEnabled() && (eCheckFrom == LD_GAME_CHECK_FROM_START ||
                                             eCheckFrom == LD_GAME_CHECK_FROM_UPDATE || preDownloadCheck);
    {
        QMutexLocker locker(&m_mutex);
        m_bChunkRoute = chunkRoute;
    }
    LdUIManager::getInstance()->setChunkRoute(chunkRoute);
    const bool preDownloadSwitch = getPreDownloadSwitch() == 1;

    const int started = chunkRoute ? startChunkCheck(bForce, eCheckFrom)
                                   : startWholeFileCheck(bForce, eCheckFrom, preDownloadSwitch);
    if (started != 0)
        return started;

    if (!(preDownloadSwitch && preDownloadCheck)) {
        if (eCheckFrom == LD_GAME_CHECK_FROM_UPDATE) {
            emit showCheckingUpdateTipsSignal(true);
            postEvent(10058, "starter_game_update_scan_begin", "samplehash_switch",
                      isSampleHashSwitchOn() ? QStringLiteral("1") : QStringLiteral("0"));
        } else {
            emit showCheckingUpdateTipsSignal(false);
        }
    }
    LD_LOGI("check_from_status:%d, bForceFullHashCheck:%d", eCheckFrom, int(bForce));
    return 0;
}

int LdGameFileDataManager::startChunkCheck(bool bForce, int eCheckFrom)
{
    LdChunkDownloadManager* engine = chunk();
    LdUIManager* ui = LdUIManager::getInstance();
    LdGameFileManager* files = LdGameFileManager::instance();
    const bool preDownloadCheck = eCheckFrom == LD_GAME_CHECK_FROM_PREDOWNLOAD;
    LD_LOGI("chunk download on");
    if (!engine->IsResourceDataReady()) {
        LD_LOGW("chunk download is not support");
        selfError(QStringLiteral("start chunk download but chunk download is not support"));
        postResourceFailure(eCheckFrom, -3, QStringLiteral("chunk download is not support"));
        return -3;
    }
    bool usable = true;
    const QList<QVariantMap> list = checkList(eCheckFrom, &usable);
    if (!usable) {
        LD_LOGW("LD_GAME_CHECK_FROM_STATUS:%d, gameFilesJsonList empty", eCheckFrom);
        postResourceFailure(eCheckFrom, -2, QStringLiteral("get game resource failed: empty list"));
        return -2;
    }

    LdSystem* system = LdSystem::instance();
    engine->SetCachePath(system->getGameDirectoryPath());
    engine->SetPreDownloadPath(system->getGamePreDownloadDirectoryPath());

    bool sampleSwitch = false;
    qint64 sampleNum = 0;
    qint64 sampleBlockMaxSize = 0;
    bool hashCacheSwitch = true;
    {
        QMutexLocker locker(&m_mutex);
        sampleSwitch = preDownloadCheck ? m_bPreDownloadSampleHashSwitch : m_bSampleHashSwitch;
        sampleNum = preDownloadCheck ? m_llPreDownloadSampleNum : m_llSampleNum;
        sampleBlockMaxSize = preDownloadCheck ? m_llPreDownloadSampleBlockMaxSize : m_llSampleBlockMaxSize;
        hashCacheSwitch = m_bHashCacheCheckAccSwitch;
    }
    engine->SetCallback([this, sampleSwitch, sampleNum, sampleBlockMaxSize](
                            const QString& destPath, qint64 size, const QString& installDir) {
        return checkIgnoreDiffFile(destPath, size, installDir, sampleSwitch, sampleNum, sampleBlockMaxSize);
    });
    const ChunkDownloadType type = preDownloadCheck ? ChunkDownloadPreDownload : ChunkDownloadGame;
    const bool withoutCache = bForce || !hashCacheSwitch;

    ui->setGameCheckStatusFrom(eCheckFrom);
    postEvent(10047, "starter_fix_scan");
    LdGameDownManager::instance()->setCheckNeedDownload(false);

    LD_LOGI("GameFilesNum: %d, ignoreCheck after localGameVersion: %s, InstallDir: %s,cacheDir: %s",
            int(list.size()), utf8(files->getLocalVersion()).constData(),
            utf8(files->getInstallDirectory()).constData(), utf8(system->getGameDirectoryPath()).constData());
    freeAllGameObjectData();
    LdGameListDiffManager::instance()->clearIgnoreDiffLists();
    for (const QVariantMap& entry : list)
        addGameObjectData(entry.value(QStringLiteral("dest")).toString());

    engine->StartChunkDownload(withoutCache, type);
    return 0;
}

int LdGameFileDataManager::startWholeFileCheck(bool bForce, int eCheckFrom, bool preDownloadSwitch)
{
    LdGameFileManager* files = LdGameFileManager::instance();
    const bool preDownloadCheck = eCheckFrom == LD_GAME_CHECK_FROM_PREDOWNLOAD;
    const QString installDir = QDir::cleanPath(files->getInstallDirectory());
    if (!QFileInfo(installDir).isDir()) {
        const bool made = !files->getInstallDirectory().isEmpty() && QDir().mkpath(installDir);
        LD_LOGI("install dir not exist when check, create dir ret: %d, path: %s", int(made),
                utf8(installDir).constData());
    }
    bool usable = true;
    const QList<QVariantMap> list = checkList(eCheckFrom, &usable);
    if (list.isEmpty()) {
        LD_LOGW("LD_GAME_CHECK_FROM_STATUS:%d, gameFilesJsonList empty", eCheckFrom);
        postResourceFailure(eCheckFrom, -2, QStringLiteral("get game resource failed: empty list"));
        return -2;
    }

    LdSystem* system = LdSystem::instance();
    const QString target =
        preDownloadCheck ? system->getGamePreDownloadDirectoryPath() : system->getGameDirectoryPath();
    {
        QMutexLocker locker(&m_mutex);
        m_strCheckTargetFolder = target;
    }

    LD_LOGI("start check local files: %d, gameCheckFrom:%d", int(list.size()), eCheckFrom);
    LdGameFileCheckThread::Services services;
    services.store = this;
    auto* thread =
        new (std::nothrow) LdGameFileCheckThread(list, bForce, eCheckFrom, preDownloadSwitch, services, this);
    if (!thread) {
        LD_LOGE("LD_GAME_CHECK_FROM_STATUS:%d, thread init failed", eCheckFrom);
        postResourceFailure(eCheckFrom, -1, QStringLiteral("get game resource failed: thread init failed"));
        return -1;
    }
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    LdUIManager::getInstance()->setGameCheckStatusFrom(eCheckFrom);
    thread->start();
    return 0;
}

bool LdGameFileDataManager::checkIgnoreDiffFile(const QString& destPath, qint64 size,
                                                const QString& installDir, bool sampleSwitch,
                                                qint64 sampleNum, qint64 sampleBlockMaxSize) const
{
    const QString path = LdInputValidator::joinUnderBase(installDir, destPath);
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() != size)
        return false;
    if (!sampleSwitch || sampleBlockMaxSize < 1 || sampleNum < 1)
        return true;
    QString expected;
    {
        QMutexLocker locker(&m_mutex);
        for (const QVariantMap& entry : qAsConst(m_lstGameFiles)) {
            if (entry.value(QStringLiteral("dest")).toString() == destPath) {
                expected = entry.value(QStringLiteral("sampleHash")).toString();
                break;
            }
        }
    }
    const QByteArray sampled = GetFileSampleMd5(path, sampleBlockMaxSize, double(sampleNum));
    return !expected.isEmpty() && !sampled.isEmpty() && QString::fromLatin1(sampled).endsWith(expected);
}

void LdGameFileDataManager::addFileToMoveModel(const QString& sourceDir, const QString& destPath, qint64 size,
                                               bool ignoreZeroSize)
{
    if (sourceDir.isEmpty()) {
        LD_LOGW("empty sourceDir: %s", utf8(destPath).constData());
        return;
    }
    if (destPath.isEmpty()) {
        LD_LOGW("empty destPath: %s", utf8(sourceDir).constData());
        return;
    }
    if (size < 0) {
        LD_LOGW("size invalid: destPath: %s, size: %lld", utf8(destPath).constData(),
                static_cast<long long>(size));
        return;
    }
    if (size == 0 && ignoreZeroSize) {
        LD_LOGI("ignore 0 size file: %s", utf8(destPath).constData());
        return;
    }
    QString kept;
    {
        QMutexLocker locker(&m_mutex);
        auto it = m_hashFileToMove.constFind(destPath);
        if (it == m_hashFileToMove.constEnd()) {
            m_hashFileToMove.insert(destPath, MoveEntry{sourceDir, destPath});
            return;
        }
        kept = it->sourceDir;
    }
    LD_LOGW("duplicate add: %s, %s", utf8(destPath).constData(), utf8(kept).constData());
}

void LdGameFileDataManager::resetFileToMoveModelList()
{
    int count = 0;
    {
        QMutexLocker locker(&m_mutex);
        count = m_hashFileToMove.size();
        m_hashFileToMove.clear();
    }
    LD_LOGI("reset file to move model list, size: %d", count);
}

bool LdGameFileDataManager::takeFileToMoveModel(QString& sourceDir, QString& destPath)
{
    QMutexLocker locker(&m_mutex);
    if (m_hashFileToMove.isEmpty())
        return false;
    auto it = m_hashFileToMove.begin();
    sourceDir = it->sourceDir;
    destPath = it->destPath;
    m_hashFileToMove.erase(it);
    return true;
}

QList<QPair<QString, QString>> LdGameFileDataManager::fileToMoveEntries() const
{
    QMutexLocker locker(&m_mutex);
    QList<QPair<QString, QString>> entries;
    entries.reserve(m_hashFileToMove.size());
    for (const MoveEntry& entry : m_hashFileToMove)
        entries.append(qMakePair(entry.sourceDir, entry.destPath));
    return entries;
}

void LdGameFileDataManager::takeFilesToMove(const QStringList& destPaths)
{
    QMutexLocker locker(&m_mutex);
    for (const QString& destPath : destPaths)
        m_hashFileToMove.remove(destPath);
}

int LdGameFileDataManager::getFileToMoveModelCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_hashFileToMove.size();
}

void LdGameFileDataManager::touchEmptyFile(const LdGameFileMode& mode, const QString& targetFolder)
{
    QString reason;
    const QString path = targetFolder.isEmpty()
                             ? QString()
                             : LdInputValidator::joinUnderBase(targetFolder, mode.dest, &reason);
    if (path.isEmpty()) {
        LD_LOGW("0 size file not staged, dest: %s, folder: %s, %s",
                utf8(LdInputValidator::printable(mode.dest)).constData(), utf8(targetFolder).constData(),
                utf8(reason).constData());
        return;
    }
    const QString folder = QFileInfo(path).path();
    if (!QFileInfo(folder).isDir()) {
        const bool made = QDir().mkpath(folder);
        LD_LOGI("bmkPath:%d,fold:%s", int(made), utf8(folder).constData());
    }
    if (QFileInfo::exists(path))
        removeFile(path);
    // Staged like any downloaded file: the installed copy stays as it is until the move.
    LD_LOGI("0 size file, touch file in staging directory");
    QFile file(path);
    const bool created = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.close();
    LD_LOGI("ret: %d,create file :%s", int(created), utf8(path).constData());
    if (created)
        addFileToMoveModel(targetFolder, mode.dest, 0, false);
}

void LdGameFileDataManager::pushMode(LdGameFileMode* mode)
{
    if (!mode) {
        LD_LOGW("model nullptr");
        return;
    }
    std::unique_ptr<LdGameFileMode> owner(mode);
    if (mode->size == 0) {
        LD_LOGI("%s,size:%lld,md5:%s", utf8(mode->dest).constData(), static_cast<long long>(mode->size),
                utf8(mode->md5).constData());
        QString target;
        {
            QMutexLocker locker(&m_mutex);
            target = m_strCheckTargetFolder;
        }
        touchEmptyFile(*mode, target);
        return;
    }
    if (mode->dest.isEmpty() || mode->md5.isEmpty() || mode->size < 0) {
        LD_LOGW("mode not queued, dest: %s, size: %lld", utf8(mode->dest).constData(),
                static_cast<long long>(mode->size));
        return;
    }
    {
        QMutexLocker locker(&m_mutex);
        if (!m_mapQueuedDest.contains(mode->dest)) {
            m_mapQueuedDest.insert(mode->dest, mode->dest);
            m_lstModeQueue.append(owner.release());
            return;
        }
    }
    LD_LOGE("exist mode : %s", utf8(mode->dest).constData());
}

LdGameFileMode* LdGameFileDataManager::getMode()
{
    LdGameFileMode* mode = nullptr;
    bool recorded = true;
    int rest = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (m_lstModeQueue.isEmpty())
            return nullptr;
        mode = m_lstModeQueue.takeFirst();
        recorded = m_mapQueuedDest.remove(mode->dest) > 0;
        rest = m_lstModeQueue.size();
    }
    if (!recorded)
        LD_LOGE("error, remove mode : %s : %d", utf8(mode->dest).constData(), rest);
    if (mode->cdnRetryIndex != 0)
        emit SignalGetRetryMode(mode->cdnRetryIndex, rest);
    return mode;
}

void LdGameFileDataManager::freeModeData()
{
    QList<LdGameFileMode*> queued;
    QList<LdGameFileMode*> sampled;
    {
        QMutexLocker locker(&m_mutex);
        queued.swap(m_lstModeQueue);
        m_mapQueuedDest.clear();
        sampled.swap(m_lstSampleHashFiles);
    }
    LD_LOGI("free model data, size: %d", int(queued.size()));
    qDeleteAll(queued);
    qDeleteAll(sampled);
}

void LdGameFileDataManager::pushSampleHashFileModel(LdGameFileMode* mode)
{
    if (!mode)
        return;
    QMutexLocker locker(&m_mutex);
    m_lstSampleHashFiles.append(mode);
}

LdGameFileMode* LdGameFileDataManager::takeSampleHashFileModel()
{
    QMutexLocker locker(&m_mutex);
    return m_lstSampleHashFiles.isEmpty() ? nullptr : m_lstSampleHashFiles.takeFirst();
}

int LdGameFileDataManager::getSampleHashFileModelCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstSampleHashFiles.size();
}

void LdGameFileDataManager::clearSampleHashFileModel()
{
    QList<LdGameFileMode*> sampled;
    {
        QMutexLocker locker(&m_mutex);
        sampled.swap(m_lstSampleHashFiles);
    }
    LD_LOGI("clear sample hash file model, size: %d", int(sampled.size()));
    qDeleteAll(sampled);
}

void LdGameFileDataManager::addGameObjectData(const QString& destPath)
{
    QMutexLocker locker(&m_mutex);
    if (!m_mapGameObject.contains(destPath))
        m_mapGameObject.insert(destPath, destPath);
}

void LdGameFileDataManager::freeAllGameObjectData()
{
    int count = 0;
    {
        QMutexLocker locker(&m_mutex);
        count = m_mapGameObject.size();
        m_mapGameObject.clear();
    }
    LD_LOGI("free all game object data, size: %d", count);
}

bool LdGameFileDataManager::containsGameObject(const QString& destPath) const
{
    QMutexLocker locker(&m_mutex);
    return m_mapGameObject.contains(destPath);
}

int LdGameFileDataManager::getGameObjectCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_mapGameObject.size();
}

void LdGameFileDataManager::addLocalFileSize(qint64 size)
{
    if (size <= 0)
        return;
    QMutexLocker locker(&m_mutex);
    m_llCheckedLocalSize += size;
}

qint64 LdGameFileDataManager::getLocalFileSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llCheckedLocalSize < 1 ? 0 : m_llCheckedLocalSize;
}

void LdGameFileDataManager::resetLocalFileSize()
{
    QMutexLocker locker(&m_mutex);
    m_llCheckedLocalSize = 0;
}

void LdGameFileDataManager::addCachedCheckSize(qint64 size)
{
    QMutexLocker locker(&m_mutex);
    m_llCachedCheckSize += qMax<qint64>(size, 0);
}

qint64 LdGameFileDataManager::getCachedCheckSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llCachedCheckSize;
}

void LdGameFileDataManager::resetCachedCheckSize()
{
    QMutexLocker locker(&m_mutex);
    m_llCachedCheckSize = 0;
}

QString LdGameFileDataManager::createDownloadEventId()
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QMutexLocker locker(&m_mutex);
    m_strDownloadEventId = id;
    return id;
}

QString LdGameFileDataManager::getDownloadEventId() const
{
    QMutexLocker locker(&m_mutex);
    return m_strDownloadEventId;
}

void LdGameFileDataManager::setGameAddressPath(const QString& path)
{
    if (path.isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    m_strGameAddressPath = path;
}

void LdGameFileDataManager::resetGameAddressPath()
{
    {
        QMutexLocker locker(&m_mutex);
        m_strGameAddressPath.clear();
    }
    LD_LOGI("reset game address path");
}

QString LdGameFileDataManager::getGameAddressPath() const
{
    QMutexLocker locker(&m_mutex);
    return m_strGameAddressPath;
}

bool LdGameFileDataManager::isDiskEnoughDownload(qint64 leftSize, qint64& available)
{
    const QString installDir = LdGameFileManager::instance()->getInstallDirectory();
    const qint64 free =
        m_fnFreeSpace ? m_fnFreeSpace(installDir) : LdGameFileHelper::availableBytes(installDir);
    available = free - kDiskReserveBytes;
    const bool enough = free != -1 && available > leftSize;
    LD_LOGI("diskAvailable size:[%lld] leftSize:[%lld], enough: %d", static_cast<long long>(available),
            static_cast<long long>(leftSize), int(enough));
    return enough;
}

void LdGameFileDataManager::writeCurrentFilesConfig(bool isPreDownload)
{
    const QString path = isPreDownload ? getPreDownloadVersionFilePath() : getVersionFilePath();
    if (path.isEmpty()) {
        LD_LOGE("write game file version error, path is null");
        selfError(QStringLiteral("write game file version error, path is null"));
        return;
    }
    QString raw;
    QStringList excluded;
    {
        QMutexLocker locker(&m_mutex);
        raw = isPreDownload ? m_strPreDownloadRequestFilesData : m_strRequestFilesData;
        excluded = isPreDownload ? m_lstPreDownloadExcludePaths : m_lstExcludePaths;
    }
    if (raw.isEmpty()) {
        if (isPreDownload)
            LD_LOGW("m_strPreDownloadRequestFilesData is null");
        else
            LD_LOGI("m_requestFilesData is null");
        return;
    }

    QByteArray content;
    if (!LdGameVersionFile::contentFor(raw, excluded, &content)) {
        // The old list no longer describes what is installed: an empty file takes its place.
        LD_LOGE("write version info error");
        selfError(QStringLiteral("fail to write version info"));
    }
    QString error;
    if (!LdFileUtil::writeFileAtomically(path, content, &error)) {
        LD_LOGE("write game file version error, %s", utf8(error).constData());
        selfError(QStringLiteral("fail to cache version info"));
        return;
    }
    LD_LOGI("finished to write version info size:%d", int(content.size()));
}

void LdGameFileDataManager::readHistoryFilesConfig(bool isPreDownload)
{
    auto unusedCount = [this] {
        QMutexLocker locker(&m_mutex);
        return int(m_lstUnusingFiles.size());
    };
    const QString path = getVersionFilePath();
    if (path.isEmpty()) {
        LD_LOGI("HistoryFileConfig Path not exit, unusingFilesNums:%d", unusedCount());
        return;
    }
    QByteArray content;
    if (!LdFileUtil::readFileBounded(path, kMaxVersionFileBytes, content)) {
        LD_LOGW("HistoryFileConfig failed open file, unusingFilesNums:%d", unusedCount());
        return;
    }
    const LdGameVersionFile::History history = LdGameVersionFile::read(content);
    if (history.reachedGameInfo && history.hasGameInfo) {
        LD_LOGI("localGameInfoCache--> fileName:%s, md5:%s, version:%s", utf8(history.fileName).constData(),
                utf8(history.md5).constData(), utf8(history.version).constData());
        LdGameListDiffManager::instance()->setPreviousGameInfo(history.fileName, history.md5,
                                                               history.version);
    } else if (history.reachedGameInfo) {
        LD_LOGI("localGameInfoCache empty");
    }
    if (!history.usable) {
        selfError(history.error);
        if (!history.logText.isEmpty())
            LD_LOGW("%s,unusingFilesNums:%d", utf8(history.logText).constData(), unusedCount());
        return;
    }

    LD_LOGI("lastVersionExcludePath size:%d", int(history.excludedPaths.size()));
    QStringList excluded = history.excludedPaths;
    excluded += isPreDownload ? getPreDownloadExcludePaths() : getExcludePaths();
    excluded.removeDuplicates();
    LD_LOGI("Total ExcludePath size:%d", int(excluded.size()));

    QMap<QString, QString> gameObjects;
    {
        QMutexLocker locker(&m_mutex);
        m_lstUnusingFiles.clear();
        gameObjects = m_mapGameObject;
    }
    LD_LOGI("remoteGameAllFileMapNums:%d, bIgnoreDiffDownlaod:%d", int(gameObjects.size()),
            int(LdAppInfo::instance()->isIgnoreDiffDownload()));
    const QStringList unused = LdGameVersionFile::unusedFiles(history.dests, gameObjects, excluded);
    {
        QMutexLocker locker(&m_mutex);
        m_lstUnusingFiles = unused;
    }
    LD_LOGI("unusingFilesListNums:%d", int(unused.size()));
}

QStringList LdGameFileDataManager::getUnusingFilesList() const
{
    QMutexLocker locker(&m_mutex);
    return m_lstUnusingFiles;
}

QString LdGameFileDataManager::preDownloadFolderOf(const QString& installDir)
{
    return LdPreDownloadFolders::stagingOf(installDir);
}

QString LdGameFileDataManager::preDownloadChunkFolderOf(const QString& installDir)
{
    return LdPreDownloadFolders::chunkOf(installDir);
}

QStringList LdGameFileDataManager::preDownloadFolderVersions(const QString& installDir)
{
    return LdPreDownloadFolders::versionsIn(installDir);
}

bool LdGameFileDataManager::keepsPreDownloadFolders(const QStringList& folderVersions,
                                                    const QString& offeredVersion,
                                                    const QString& remoteVersion,
                                                    const QString& installedVersion,
                                                    const QString& committingVersion)
{
    return LdPreDownloadFolders::worthKeeping(folderVersions, offeredVersion, remoteVersion, installedVersion,
                                              committingVersion);
}

QString LdGameFileDataManager::offeredPreDownloadVersion() const
{
    QMutexLocker locker(&m_mutex);
    if (m_nPreDownloadSwitch.load() == 0 || !m_bPreDownloadValid)
        return QString();
    return m_strPreDownloadVersion;
}

bool LdGameFileDataManager::removeStalePreDownloadFolders(const QString& installDir,
                                                          const QString& installedVersion,
                                                          const QString& committingVersion)
{
    const QString folder = preDownloadFolderOf(installDir);
    const QString chunkFolder = preDownloadChunkFolderOf(installDir);
    if (folder.isEmpty() || (!QFileInfo::exists(folder) && !QFileInfo::exists(chunkFolder)))
        return false;
    const QStringList versions = preDownloadFolderVersions(installDir);
    const QString offered = offeredPreDownloadVersion();
    const QString remote = getRemoteVersion();
    if (keepsPreDownloadFolders(versions, offered, remote, installedVersion, committingVersion))
        return false;
    LD_LOGI(
        "remove pre-download folders, holding: [%s], offered: %s, remote: %s, installed: %s, committing: %s",
        utf8(versions.join(QStringLiteral(", "))).constData(), utf8(offered).constData(),
        utf8(remote).constData(), utf8(installedVersion).constData(), utf8(committingVersion).constData());
    return LdPreDownloadFolders::remove(installDir);
}
