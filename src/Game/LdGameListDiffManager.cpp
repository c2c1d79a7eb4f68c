/*
 * Holds the ignore-diff records and file lists and turns them into JSON files in the cache folder.
 * Setters replace data under m_mutex and getters hand out copies, so no pointer to a record leaves
 * the object. An export first copies what it needs into a Snapshot under the lock, then does the
 * slow deleting and writing without it. Both export entry points end in writeDiffFile, which
 * accepts just the file names belonging to the requested kind.
 */
#include "Game/LdGameListDiffManager.h"

#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFileUtil.h"
#include "Report/LdEventReport.h"
#include "System/LdSystem.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

#include <cerrno>
#include <unistd.h>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

QJsonObject infoObject(const LdGamePackageInfo& info)
{
    // The three keys are written even when their values are empty, so each game info object in the
    // files has the same shape.
    QJsonObject object;
    object.insert(QStringLiteral("fileName"), info.fileName);
    object.insert(QStringLiteral("md5"), info.md5);
    object.insert(QStringLiteral("version"), info.version);
    return object;
}

// QFile::remove, then the plain system call; true when the file is gone.
bool removeExisting(const QString& path, int* error)
{
    *error = 0;
    // The error code handed back is the one of the second attempt, read directly after it failed
    // so that no other call can overwrite errno.
    if (QFile::remove(path))
        return true;
    if (::unlink(QFile::encodeName(path).constData()) == 0) {
        LD_LOGI("success to delete file:%s", utf8(path).constData());
        return true;
    }
    *error = errno;
    return false;
}
} // namespace

LdGameListDiffManager* LdGameListDiffManager::instance()
{
    return LdSingleton<LdGameListDiffManager>::instance([] { return new LdGameListDiffManager(); });
}

LdGameListDiffManager::LdGameListDiffManager(const QString& cacheDir, QObject* parent)
    : QObject(parent), m_strCacheDirOverride(cacheDir)
{
}

LdGameListDiffManager::~LdGameListDiffManager() = default;

QString LdGameListDiffManager::cacheFolder() const
{
    // Resolved anew for each file written, not remembered, so a constructor override wins and
    // otherwise the folder LdSystem names at that moment is used.
    return m_strCacheDirOverride.isEmpty() ? LdSystem::instance()->getGameCachePath() : m_strCacheDirOverride;
}

void LdGameListDiffManager::setGameIgnoreResDiffData(const QJsonObject* pJsonGameData)
{
    if (!pJsonGameData) {
        LD_LOGW("pJsonGameData == null");
        return;
    }
    // Built before the lock: the record sends its own error reports.
    auto model = std::make_unique<LdGameIgnoreResDiffModel>(pJsonGameData);
    // The lock covers just the exchange of the pointer and the release of the old record. Readers
    // copy under the same lock, so none can be reading the old record while it is destroyed.
    QMutexLocker locker(&m_mutex);
    m_pGameIgnoreResDiffModel = std::move(model);
}

void LdGameListDiffManager::setPreDownloadGameIgnoreResDiffData(const QJsonObject& jsonGameData)
{
    // An index without a pre-download part therefore leaves the earlier record in place; it does
    // not clear it.
    if (jsonGameData.isEmpty()) {
        LD_LOGW("PreDownload pJsonGameData invalid");
        return;
    }
    const QJsonObject copy = jsonGameData;
    auto model = std::make_unique<LdGameIgnoreResDiffModel>(&copy);
    QMutexLocker locker(&m_mutex);
    m_pPreDownloadIgnoreResDiffModel = std::move(model);
}

bool LdGameListDiffManager::getGameIgnoreResDiffModel(LdGameIgnoreResDiffModel* out) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_pGameIgnoreResDiffModel)
        return false;
    // A null out is allowed and turns the call into a plain test for a record.
    if (out)
        *out = *m_pGameIgnoreResDiffModel;
    return true;
}

bool LdGameListDiffManager::getPreDownloadGameIgnoreResDiffModel(LdGameIgnoreResDiffModel* out) const
{
    QMutexLocker locker(&m_mutex);
    if (!m_pPreDownloadIgnoreResDiffModel)
        return false;
    if (out)
        *out = *m_pPreDownloadIgnoreResDiffModel;
    return true;
}

void LdGameListDiffManager::setPreviousGameInfo(const QString& fileName, const QString& md5,
                                                const QString& version)
{
    // The three fields change together under the lock, so a snapshot cannot pair the MD5 of one
    // version with the file name of another.
    QMutexLocker locker(&m_mutex);
    m_localPreviousInfo = LdGamePackageInfo{fileName, md5, version};
}

LdGamePackageInfo LdGameListDiffManager::previousGameInfo() const
{
    QMutexLocker locker(&m_mutex);
    return m_localPreviousInfo;
}

void LdGameListDiffManager::clearIgnoreDiffLists()
{
    // The size total belongs to the need-download list and must be reset with it. The records and
    // the previous game info stay.
    QMutexLocker locker(&m_mutex);
    m_lstNeedDownload.clear();
    m_lstNoNeedDownload.clear();
    m_llNeedSize = 0;
}

LdGameListDiffManager::Snapshot LdGameListDiffManager::snapshot(bool isPreDownload) const
{
    // The flag selects just the record. The two lists and the size exist once and are shared by
    // both kinds, so an export describes whichever check filled them last, and the caller has to
    // pass the flag of that check.
    QMutexLocker locker(&m_mutex);
    Snapshot data;
    const LdGameIgnoreResDiffModel* model =
        isPreDownload ? m_pPreDownloadIgnoreResDiffModel.get() : m_pGameIgnoreResDiffModel.get();
    if (model) {
        data.hasModel = true;
        data.model = *model;
    }
    data.localPrevious = m_localPreviousInfo;
    data.needDownload = m_lstNeedDownload;
    data.noNeedDownload = m_lstNoNeedDownload;
    data.needSize = m_llNeedSize;
    return data;
}

void LdGameListDiffManager::exportIgnoreDiffListFile(bool isPreDownload)
{
    // One snapshot for both files, so they describe the same moment; written without the lock.
    const Snapshot data = snapshot(isPreDownload);
    if (isPreDownload) {
        writeDiffFile(QLatin1String(kPreNeedDownloadFile), true, data);
        writeDiffFile(QLatin1String(kPreNoNeedDownloadFile), true, data);
    } else {
        writeDiffFile(QLatin1String(kNeedDownloadFile), false, data);
        writeDiffFile(QLatin1String(kNoNeedDownloadFile), false, data);
    }
    LD_LOGI("igonreList: needDownload fileNums:%d, no needDownload fileNums:%d",
            int(data.needDownload.size()), int(data.noNeedDownload.size()));
}

void LdGameListDiffManager::saveIgnoreDiffFile(const QString& fileName, bool isPreDownload)
{
    // Takes its own snapshot, so two calls in a row may describe different moments;
    // exportIgnoreDiffListFile is the way to get a matching pair.
    writeDiffFile(fileName, isPreDownload, snapshot(isPreDownload));
}

void LdGameListDiffManager::writeDiffFile(const QString& fileName, bool isPreDownload,
                                          const Snapshot& data) const
{
    if (fileName.isEmpty()) {
        LD_LOGW("saveIgnoreDiffFile fileName empty !!!");
        return;
    }
    const QString needName = QLatin1String(isPreDownload ? kPreNeedDownloadFile : kNeedDownloadFile);
    const QString noNeedName = QLatin1String(isPreDownload ? kPreNoNeedDownloadFile : kNoNeedDownloadFile);
    // The name has to fit the flag as well as be known: "diff_need_download.json" with
    // isPreDownload set matches neither name, and nothing is deleted or written.
    const bool isNeedFile = fileName == needName;
    if (!isNeedFile && fileName != noNeedName) {
        LD_LOGW("%s, unkown ignoreDiff type", utf8(fileName).constData());
        return;
    }

    const QString path = cacheFolder() + QLatin1Char('/') + fileName;
    LD_LOGI("save ignoreDiff file:%s", utf8(path).constData());

    // The file only describes the last check, so an old one goes first: a failed write then
    // leaves no stale description behind.
    const QFileInfo existing(path);
    // exists() follows links and is false for a link whose target is gone, so the second test is
    // what finds a dangling link.
    if (existing.exists() || existing.isSymLink()) {
        int error = 0;
        // A failed delete is logged and reported but does not end the call; the write below is
        // still tried.
        if (!removeExisting(path, &error)) {
            LD_LOGE("code:%lu,fail to delete file:%s", static_cast<unsigned long>(error),
                    utf8(path).constData());
            LdEventReport::reportSelfErrorMessage(
                utf8(QStringLiteral("fail to delete %1").arg(fileName)).constData(), error);
        }
    }

    QJsonObject object;
    if (!data.hasModel) {
        // Without a record both infos are written with empty strings, and the list is still added
        // below, so the file has the same keys either way.
        object.insert(QStringLiteral("previousGameInfo"), infoObject(LdGamePackageInfo()));
        object.insert(QStringLiteral("currentGameInfo"), infoObject(LdGamePackageInfo()));
        LD_LOGW("%s,GameIgnoreResDiffModel is null", utf8(fileName).constData());
    } else {
        const LdGamePackageInfo& p = data.model.m_previousGameInfo;
        const LdGamePackageInfo& c = data.model.m_currentGameInfo;
        const LdGamePackageInfo& l = data.localPrevious;
        // The locally recorded previous version wins, but only when it is complete. Otherwise the
        // index's own previous version is taken as a whole; fields of the two are never mixed.
        object.insert(QStringLiteral("previousGameInfo"), infoObject(l.isComplete() ? l : p));
        object.insert(QStringLiteral("currentGameInfo"), infoObject(c));
        LD_LOGI(
            "previous: fileName:%s,md5:%s,version:%s  current: fileName:%s,md5:%s,version:%s, localCache: "
            "fileName:%s,md5:%s,version:%s",
            utf8(p.fileName).constData(), utf8(p.md5).constData(), utf8(p.version).constData(),
            utf8(c.fileName).constData(), utf8(c.md5).constData(), utf8(c.version).constData(),
            utf8(l.fileName).constData(), utf8(l.md5).constData(), utf8(l.version).constData());
    }
    if (isNeedFile) {
        object.insert(QStringLiteral("res_diff_need_download"),
                      QJsonArray::fromStringList(data.needDownload));
        // JSON numbers are doubles here, which hold whole byte counts exactly up to 2^53, far
        // above the size of a game. Only the need-download file carries a total.
        object.insert(QStringLiteral("res_diff_file_total_size_need_download"), double(data.needSize));
    } else {
        object.insert(QStringLiteral("res_diff_no_need_download"),
                      QJsonArray::fromStringList(data.noNeedDownload));
    }

    QString error;
    // A failure is only logged. If the old file was deleted above, there is then no file at all,
    // which readers have to expect.
    if (!LdFileUtil::writeFileAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact), &error))
        LD_LOGE("fail to write :%s (%s)", utf8(path).constData(), utf8(error).constData());
}
