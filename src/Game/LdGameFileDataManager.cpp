#include "Game/LdGameFileDataManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameFileMode.h"
#include "Game/LdGameListDiffManager.h"
#include "Game/LdGameStartManager.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "Update/LdAccountManager.h"
#include "Utils/LdInputValidator.h"
#include "Widget/Home/LdUIManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutexLocker>

#include <limits>

namespace {
const char* const kRetryReasonNames[] = {"SizeInvalid",        "DownloadError",      "DownloadFinishError",
                                         "ChunkRequestError",  "ChunkHTTPCodeError", "ChunkSizeError",
                                         "ChunkMD5WrongError", "ChunkFileError",     "ChunkNoDataError"};
constexpr int kRetryReasonCount = int(sizeof(kRetryReasonNames) / sizeof(kRetryReasonNames[0]));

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

QStringList textEntries(const QJsonValue& value)
{
    QStringList out;
    const QJsonArray entries = value.toArray();
    for (const QJsonValue& entry : entries) {
        if (entry.isString())
            out.append(entry.toString());
    }
    return out;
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
    return QString();
}
} // namespace

LdGameFileDataManager* LdGameFileDataManager::instance()
{
    return LdSingleton<LdGameFileDataManager>::instance([] { return new LdGameFileDataManager(); });
}

LdGameFileDataManager::LdGameFileDataManager(QObject* parent) : QObject(parent) {}

LdGameFileDataManager::~LdGameFileDataManager()
{
    qDeleteAll(m_lstModeQueue);
}

int LdGameFileDataManager::setConfigJsonData(const QString& data)
{
    if (data.isEmpty()) {
        selfError(QStringLiteral("config error, data is null"));
        return -1;
    }
    clearConfigJsonData();

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull() || !document.isObject() ||
        document.object().isEmpty()) {
        selfError(parseError.errorString() + QStringLiteral(" ,config error"));
        return -1;
    }
    const QJsonObject root = document.object();

    const QJsonValue fingerprints = root.value(QStringLiteral("fingerprints"));
    if (!fingerprints.isUndefined()) {
        const QStringList list = textEntries(fingerprints);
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
    if (!graySwitchOn)
        LD_LOGI("bGameGraySwitch:%d, %s", int(graySwitchOn), utf8(data).constData());

    const QJsonValue hashAcc = root.value(QStringLiteral("hashCacheCheckAccSwitch"));
    if (hashAcc.isUndefined()) {
        LD_LOGI("hashCacheCheckAccSwitch is empty!!!");
    } else {
        QMutexLocker locker(&m_mutex);
        m_bHashCacheCheckAccSwitch = isOne(hashAcc);
    }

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

    const QJsonValue cdnList = defaultObj.value(QStringLiteral("cdnList"));
    if (!cdnList.isArray()) {
        selfError(QStringLiteral("config error, cdnList is null"));
    } else {
        // Built before the lock: a CDN entry reports its own missing keys.
        QList<LdCDNData> cdns;
        const QJsonArray entries = cdnList.toArray();
        for (const QJsonValue& entry : entries) {
            const QJsonObject object = entry.toObject();
            cdns.append(LdCDNData(&object));
        }
        QMutexLocker locker(&m_mutex);
        m_lstCDN = cdns;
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

    const QStringList excluded = textEntries(defaultObj.value(QStringLiteral("resourcesExcludePath")));
    QString summary;
    {
        QMutexLocker locker(&m_mutex);
        m_lstExcludePaths.append(excluded);
        summary = QStringLiteral(
                      "graySwitch:%1, hashCacheCheckAccSwitch:%2, sampleHashSwitch:%3, excludePath:[%4], "
                      "grayUrl:%5")
                      .arg(int(m_bGraySwitch))
                      .arg(int(m_bHashCacheCheckAccSwitch))
                      .arg(int(m_bSampleHashSwitch))
                      .arg(m_lstExcludePaths.join(QStringLiteral(", ")), m_strGrayUrl);
    }
    LD_LOGI("game config taken, localVersion:%s, %s",
            utf8(LdGameFileManager::instance()->getLocalVersion()).constData(), utf8(summary).constData());
    return 0;
}

void LdGameFileDataManager::clearConfigJsonData()
{
    QMutexLocker locker(&m_mutex);
    m_strBasePath.clear();
    m_strVersion.clear();
    m_strChangelog.clear();
    m_strResourcesPath.clear();
    m_lstExcludePaths.clear();
    LD_LOGI("cdnList size:%d", int(m_lstCDN.size()));
    m_lstCDN.clear();
    m_nPreDownloadSwitch.store(0);
    m_strPreDownloadVersion.clear();
    m_strPreDownloadChangelog.clear();
    m_strPreDownloadResourcesPath.clear();
    m_strPreDownloadBasePath.clear();
    m_lstPreDownloadExcludePaths.clear();
    m_bPreDownloadSampleHashSwitch = false;
    m_bPreDownloadValid = false;
    m_strPreDownloadRequestFilesData.clear();
    m_lstPreDownloadGameFiles.clear();
    m_llPreDownloadSampleNum = 0;
    m_llPreDownloadSampleBlockMaxSize = 0;
}

int LdGameFileDataManager::setPreDownloadConfigJsonData(const QString& data)
{
    auto invalid = [this] {
        QMutexLocker locker(&m_mutex);
        m_bPreDownloadValid = false;
    };
    if (data.isEmpty()) {
        selfError(QStringLiteral("config error, data is null"));
        LD_LOGW("data is null");
        invalid();
        return -1;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        selfError(parseError.errorString() + QStringLiteral(", config error"));
        LD_LOGW("json data parse failed: %s", utf8(parseError.errorString()).constData());
        invalid();
        return -1;
    }
    const QJsonObject root = document.object();
    if (root.isEmpty()) {
        LD_LOGW("obj is invalid");
        invalid();
        return -1;
    }

    const QJsonValue switchValue = root.value(QStringLiteral("predownloadSwitch"));
    if (!switchValue.isDouble()) {
        selfError(QStringLiteral("config error, predownloadSwitch is invalid"));
        LD_LOGW("predownloadSwitch is invalid");
        invalid();
        return -1;
    }
    const int preSwitch = isOne(switchValue) ? 1 : 0;
    m_nPreDownloadSwitch.store(preSwitch);
    LD_LOGI("m_bPreDownloadSwitch: %d", preSwitch);
    if (preSwitch == 0) {
        invalid();
        return 0;
    }
    const QJsonValue preValue = root.value(QStringLiteral("predownload"));
    if (preValue.isUndefined()) {
        LD_LOGI("predownload is empty");
        invalid();
        return 0;
    }
    if (!preValue.isObject()) {
        LD_LOGI("predownload is invalid");
        invalid();
        return -1;
    }
    const QJsonObject pre = preValue.toObject();

    auto fail = [&](const char* what) {
        selfError(QStringLiteral("config error, %1 is invalid").arg(QLatin1String(what)));
        LD_LOGW("%s is invalid", what);
        invalid();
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

    LdGameListDiffManager* diff = LdGameListDiffManager::instance();
    diff->setPreDownloadGameIgnoreResDiffData(pre);
    LdGameIgnoreResDiffModel record;
    const bool hasRecord = diff->getPreDownloadGameIgnoreResDiffModel(&record);
    QString summary;
    {
        QMutexLocker locker(&m_mutex);
        if (hasRecord)
            m_lstPreDownloadExcludePaths = record.m_lstExcludePaths;
        m_bPreDownloadValid = true;
        summary = QStringLiteral("preDownloadSwitch:%1, sampleHashSwitch:%2, version:%3, excludePath:[%4]")
                      .arg(m_nPreDownloadSwitch.load())
                      .arg(int(m_bPreDownloadSampleHashSwitch))
                      .arg(m_strPreDownloadVersion, m_lstPreDownloadExcludePaths.join(QStringLiteral(", ")));
    }
    LD_LOGI("pre-download config taken, localVersion:%s, %s",
            utf8(LdGameFileManager::instance()->getLocalVersion()).constData(), utf8(summary).constData());
    return 0;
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

    // A list with one unusable entry is refused whole, as the chunk engine refuses its file list:
    // the earlier list stays.
    for (int i = 0; i < items.size(); ++i) {
        const QString refusal = refusalOf(i, items.at(i));
        if (!refusal.isEmpty()) {
            serverError(QStringLiteral("game file list refused, %1").arg(refusal));
            return -1;
        }
    }

    QList<QVariantMap> list;
    list.reserve(items.size());
    QHash<QString, QString> destinations;
    QHash<QString, QString> md5s;
    qint64 totalSize = 0;
    for (int i = 0; i < items.size(); ++i) {
        const QJsonObject entry = items.at(i).toObject();
        list.append(entry.toVariantMap());
        quint64 size = 0;
        LdInputValidator::toWholeNumber(entry.value(QStringLiteral("size")), LdInputValidator::kMaxFileSize,
                                        &size);
        totalSize =
            qint64(qMin<quint64>(quint64(totalSize) + size, quint64(std::numeric_limits<qint64>::max())));
        if (isPreDownload)
            continue;
        const QString dest = entry.value(QStringLiteral("dest")).toString();
        destinations.insert(dest.toLower(), dest);
        const QJsonValue md5 = entry.value(QStringLiteral("md5"));
        if (!md5.isString())
            LD_LOGW("resource list item %d: md5 is not string (%s)", i, utf8(compact(entry)).constData());
        else if (md5.toString().isEmpty())
            LD_LOGW("resource list item %d: empty md5 string (%s)", i, utf8(compact(entry)).constData());
        else
            md5s.insert(dest, md5.toString());
    }

    const QJsonValue sampleInfo = root.value(QStringLiteral("sampleHashInfo"));
    const bool hasSampleInfo = sampleInfo.isObject();
    qint64 sampleNum = 0;
    qint64 sampleBlockMaxSize = 0;
    if (!hasSampleInfo) {
        LD_LOGI("GameFiles: sampleHashInfo file is empty");
    } else {
        sampleNum = toInt64(sampleInfo.toObject().value(QStringLiteral("sampleNum")));
        sampleBlockMaxSize = toInt64(sampleInfo.toObject().value(QStringLiteral("sampleBlockMaxSize")));
        LD_LOGI("sampleNum:%lld,sampleBlockMaxSize:%lld", static_cast<long long>(sampleNum),
                static_cast<long long>(sampleBlockMaxSize));
    }

    {
        QMutexLocker locker(&m_mutex);
        if (isPreDownload) {
            m_strPreDownloadRequestFilesData = data;
            m_lstPreDownloadGameFiles = list;
            if (hasSampleInfo) {
                m_llPreDownloadSampleNum = sampleNum;
                m_llPreDownloadSampleBlockMaxSize = sampleBlockMaxSize;
            }
        } else {
            m_hashCurrentDest = destinations;
            m_hashCurrentMd5 = md5s;
            m_strRequestFilesData = data;
            m_lstGameFiles = list;
            if (hasSampleInfo) {
                m_llSampleNum = sampleNum;
                m_llSampleBlockMaxSize = sampleBlockMaxSize;
            }
        }
    }

    LD_LOGI("remote gameList totalSize:%lld", static_cast<long long>(totalSize));
    if (isPreDownload) {
        LdGameFileManager::instance()->setPreDownloadTotalSize(totalSize);
    } else {
        LdGameFileManager::instance()->setRemoteTotalSize(totalSize);
        emit remoteGameFilesTotalSizeSiganl();
    }
    return 0;
}

QString LdGameFileDataManager::getGameFilesPath()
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
        url = m_lstCDN.at(index % count).url + m_strResourcesPath;
        m_nGameCDNIndex = index == std::numeric_limits<qint32>::max() ? 0 : index + 1;
    }
    LD_LOGI("gameCDNIndex:%d, cdnSize:%d", index, count);
    return url;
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
    QMutexLocker locker(&m_mutex);
    const QStringList& excluded = isPreDownload ? m_lstPreDownloadExcludePaths : m_lstExcludePaths;
    for (const QString& prefix : excluded) {
        if (path.startsWith(prefix, Qt::CaseSensitive))
            return true;
    }
    return false;
}

void LdGameFileDataManager::updateCDNCheckResult(const QList<LdCDNData>& cdnList, const QString& resourcePath)
{
    QList<LdCDNData> valid;
    {
        QMutexLocker locker(&m_mutex);
        m_lstValidCDN = cdnList;
        m_strValidBasePath = resourcePath;
        m_vecRetryStatistics.clear();
        for (int i = 0; i < m_lstValidCDN.size(); ++i) {
            RetryRecord record;
            record.insert(QStringLiteral("old_cdn_url"), m_lstValidCDN.at(i).url);
            record.insert(QStringLiteral("new_cdn_url"),
                          m_lstValidCDN.at((i + 1) % m_lstValidCDN.size()).url);
            for (const char* name : kRetryReasonNames)
                record.insert(QLatin1String(name), QStringLiteral("0"));
            m_vecRetryStatistics.append(record);
        }
        valid = m_lstValidCDN;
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

    const bool update = LdUIManager::getInstance()->getHomeState() != 0;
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
    if (m_strValidBasePath.isEmpty() || m_lstValidCDN.isEmpty())
        return false;
    if (m_strValidBasePath != (isPreDownload ? m_strPreDownloadBasePath : m_strBasePath))
        return false;
    for (const LdCDNData& valid : qAsConst(m_lstValidCDN)) {
        bool found = false;
        for (const LdCDNData& cdn : qAsConst(m_lstCDN)) {
            if (!cdn.url.isEmpty() && cdn.hasSameWeights(valid)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

QString LdGameFileDataManager::getCDNUrl(int index) const
{
    QMutexLocker locker(&m_mutex);
    if (m_lstValidCDN.isEmpty() || m_strValidBasePath.isEmpty())
        return QString();
    const int count = m_lstValidCDN.size();
    // A negative index wraps like a positive one instead of reading before the list.
    const int at = ((index % count) + count) % count;
    return m_lstValidCDN.at(at).url + m_strValidBasePath;
}

void LdGameFileDataManager::clearValidCDNList()
{
    QMutexLocker locker(&m_mutex);
    m_lstValidCDN.clear();
    m_strValidBasePath.clear();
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
    if (m_lstValidCDN.isEmpty() || m_vecRetryStatistics.isEmpty())
        return;
    const int index = (retryTimes - 1) % m_vecRetryStatistics.size();
    RetryRecord& record = m_vecRetryStatistics[index];
    const qulonglong count = record.value(name).toULongLong();
    record.insert(name, QString::number(count + 1));
}

QList<LdGameFileDataManager::RetryRecord> LdGameFileDataManager::getRetryStatistics() const
{
    QMutexLocker locker(&m_mutex);
    return m_vecRetryStatistics.toList();
}

QString LdGameFileDataManager::retryReasonName(int reason)
{
    if (reason < 0 || reason >= kRetryReasonCount)
        return QString();
    return QLatin1String(kRetryReasonNames[reason]);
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

qint64 LdGameFileDataManager::getCachedCheckSize() const
{
    QMutexLocker locker(&m_mutex);
    return m_llCheckedLocalSize < 1 ? 0 : m_llCheckedLocalSize;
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
