/*
 * Finds out over the network whether the game must be downloaded or updated and whether a
 * pre-download can be offered. A read goes from the index, through a gray reply when switched on,
 * to the version comparison, the resource list and at last the pre-download list. Each request
 * runs on its own thread, and its answer is queued to the manager, whose handler starts the next
 * step. Failures of the steps up to the resource list meet in failChain, which answers a normal
 * read with a style signal and the other two origins with their done signals.
 */
#include "Game/LdGameRequestManager.h"

#include "ChunkDown/LdCdnHealth.h"
#include "ChunkDown/LdChunkDownloadManager.h"
#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameDownManager.h"
#include "Game/LdGameFileCheckCachedManager.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileHelper.h"
#include "Game/LdGameFileManager.h"
#include "Report/LdEventReport.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"
#include "Thread/LdGameFileCheckThread.h"
#include "Thread/LdRequestThread.h"
#include "UiState/LdUIManager.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>

namespace {
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

void registerTypes()
{
    // Registered by name so that signals carrying these enums can be delivered through queued
    // connections. Registering again is harmless, so every constructor may do it.
    qRegisterMetaType<LdGameRequestManager::LdSytle>("LdGameRequestManager::LdSytle");
    qRegisterMetaType<LdEXE::GAME_CHECK_RESULT_FROM>("LdEXE::GAME_CHECK_RESULT_FROM");
}
} // namespace

LdGameRequestManager* LdGameRequestManager::instance()
{
    return LdSingleton<LdGameRequestManager>::instance([] {
        auto* manager = new LdGameRequestManager();
        // Requests are stopped while the application object still exists, not during the later
        // destruction of static objects. Without an application object there is nothing to connect
        // to, and only the destructor stops them.
        if (QCoreApplication::instance())
            connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, manager,
                    [manager]() { manager->stopRequests(); });
        return manager;
    });
}

// Empty services make each accessor below fall back to the process-wide object.
LdGameRequestManager::LdGameRequestManager(QObject* parent) : LdGameRequestManager(Services(), parent) {}

LdGameRequestManager::LdGameRequestManager(const Services& services, QObject* parent)
    : QObject(parent), m_services(services)
{
    registerTypes();
    m_pPreDownloadRetryTimer = new QTimer(this);
    m_pPreDownloadRetryTimer->setSingleShot(true);
}

LdGameRequestManager::~LdGameRequestManager()
{
    // The retry timer is a child and is deleted by the QObject base after this body, so
    // stopRequests can still use it here.
    stopRequests();
}

void LdGameRequestManager::stopRequests(int waitMs)
{
    m_pPreDownloadRetryTimer->stop();
    // Works on a copy with the member already emptied. The entries are guarded pointers because a
    // finished thread deletes itself, which turns its entry null.
    const QList<QPointer<LdRequestThread>> threads = m_threads;
    m_threads.clear();
    for (const QPointer<LdRequestThread>& thread : threads) {
        if (!thread)
            continue;
        thread->quit();
        // quit() only asks an event loop to end, so the wait is bounded, and a thread that
        // overruns it is logged and left running. The limit counts per thread: three stuck threads
        // can hold the caller for three times waitMs. Without qMax a waitMs of -1 would become an
        // unsigned wait of about 49 days.
        if (!thread->wait(unsigned(qMax(0, waitMs))))
            LD_LOGW("request thread still running after %d ms", waitMs);
    }
}

LdAppInfo* LdGameRequestManager::appInfo() const
{
    // This and the accessors below look the object up at each use, so a process-wide object is not
    // created before something needs it, and never when a service was given.
    return m_services.appInfo ? m_services.appInfo : LdAppInfo::instance();
}

LdGameFileDataManager* LdGameRequestManager::store() const
{
    return m_services.store ? m_services.store : LdGameFileDataManager::instance();
}

LdChunkDownloadManager* LdGameRequestManager::chunk() const
{
    return m_services.chunk ? m_services.chunk : LdChunkDownloadManager::Instance();
}

LdGameFileManager* LdGameRequestManager::fileManager() const
{
    return m_services.fileManager ? m_services.fileManager : LdGameFileManager::instance();
}

LdFilePreference* LdGameRequestManager::preference() const
{
    return m_services.preference ? m_services.preference : LdFilePreference::instance();
}

LdGameFileCheckCachedManager* LdGameRequestManager::checkCache() const
{
    return m_services.checkCache ? m_services.checkCache : LdGameFileCheckCachedManager::instance();
}

LdGameDownManager* LdGameRequestManager::down() const
{
    return m_services.down ? m_services.down : LdGameDownManager::instance();
}

void LdGameRequestManager::removeStalePreDownloadFolders()
{
    const QString installDir = fileManager()->getInstallDirectory();
    if (installDir.isEmpty())
        return;
    // A check, a download or a move of either version may be writing there.
    const bool busy = chunk()->IsJobRunning() || LdGameFileCheckThread::isCheckRunning() ||
                      down()->isWholeFileRouteBusy() || LdUIManager::getInstance()->getGameStatus() != 0;
    if (busy) {
        // Nothing is queued for later: the next read that reaches handleCheckGameFilesUpdate tries
        // again.
        LD_LOGI("pre-download folders not looked at, a check or download runs");
        return;
    }
    store()->removeStalePreDownloadFolders(installDir, fileManager()->getLocalVersion(), QString());
}

// Marks, for the length of a stack frame, which read the running code belongs to. With no read
// active and 4 as the last number, requestGameConfigData opens chain 5. A request started inside
// it captures 5, its handler later runs under 5, and a nested scope such as the one in
// requestGrayGameConfigData keeps 5 instead of opening 6.
class LdGameRequestManager::ChainScope
{
public:
    // A read begins, unless one runs already (a step of a read that starts the next).
    explicit ChainScope(LdGameRequestManager* manager)
        : ChainScope(manager,
                     manager->m_ullCurrentChain != 0 ? manager->m_ullCurrentChain : ++manager->m_ullLastChain)
    {
    }
    // The answer of a request of chain (0: asked outside any read).
    ChainScope(LdGameRequestManager* manager, quint64 chain)
        : m_pManager(manager), m_ullPrevious(manager->m_ullCurrentChain)
    {
        // The old value was saved in the initializer list, before this overwrites it.
        manager->m_ullCurrentChain = chain;
    }
    // Restoring in the destructor covers every early return of the methods that open a scope, and
    // lets scopes nest.
    ~ChainScope() { m_pManager->m_ullCurrentChain = m_ullPrevious; }
    // A copy would put the old number back a second time, at the wrong moment.
    ChainScope(const ChainScope&) = delete;
    ChainScope& operator=(const ChainScope&) = delete;

private:
    LdGameRequestManager* m_pManager;
    quint64 m_ullPrevious;
};

LdRequestThread* LdGameRequestManager::startRequest(RequestKind kind, const QString& url, int timeOutMs,
                                                    std::function<void(int, const QString&)> handler,
                                                    int* setError)
{
    // Created without a parent, since it deletes itself once finished. A null return means the
    // request was refused and the handler will not be called, so the caller has to produce the
    // outcome itself.
    auto* thread = new LdRequestThread();
    const int ret = thread->setRequest(url, nullptr);
    if (setError)
        *setError = ret;
    if (ret != 0) {
        // The thread was never started, so its finished signal will not come and it has to be
        // deleted here.
        delete thread;
        return nullptr;
    }
    thread->setTimeOut(timeOutMs);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The manager is the context: an answer arriving after it is gone goes nowhere. The answer
    // belongs to the read that asked.
    connect(
        thread, &LdRequestThread::requestFinished, this,
        [this, chain = m_ullCurrentChain, handler = std::move(handler)](int error, QString data) {
            // Reopens the chain captured at the start, so whatever the handler requests next
            // carries the same number.
            ChainScope scope(this, chain);
            handler(error, data);
        },
        Qt::QueuedConnection);
    if (m_requestStartedHook)
        m_requestStartedHook(kind, url, timeOutMs);
    // Drops the entries of threads that have deleted themselves; otherwise the list would grow
    // with each request.
    m_threads.removeAll(QPointer<LdRequestThread>());
    m_threads.append(thread);
    // Started last, after the connections, so that not even an immediate answer or finish can be
    // missed.
    thread->start();
    return thread;
}

void LdGameRequestManager::emitDone(int eGameListRequestFrom, bool bUpdate,
                                    LdEXE::GAME_CHECK_RESULT_FROM from)
{
    // A normal read gets no done signal; its outcome travels through requestCDNSytle.
    if (eGameListRequestFrom == FromStartupGame)
        emit doneRequestGameListDataFromStartupGame(bUpdate, from);
    else if (eGameListRequestFrom == FromAfterExitGame)
        emit doneRequestGameListDataFromAfterExitGame(bUpdate, from);
}

void LdGameRequestManager::emitDoneRequestFromStartupGame(LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom)
{
    emit doneRequestGameListDataFromStartupGame(false, eCheckResultFrom);
}

void LdGameRequestManager::emitDoneRequestFromAfterExitGame(LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom)
{
    emit doneRequestGameListDataFromAfterExitGame(false, eCheckResultFrom);
}

void LdGameRequestManager::handleRequestFailed(int eGameListRequestFrom)
{
    // Normal reads are left out because failChain handles them itself.
    if (eGameListRequestFrom != FromStartupGame && eGameListRequestFrom != FromAfterExitGame)
        return;
    emit requestCDNSytle(ErrorGameListNotRetry);
    // Set before the done signal, so a directly connected slot that looks at the flag already
    // finds the read finished.
    m_bHasDoneFirstRequestGameData = true;
    emitDone(eGameListRequestFrom, false, LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
}

void LdGameRequestManager::failChain(int eGameListRequestFrom, LdSytle normalStyle, bool unreachable)
{
    // The given style matters only for a normal read. The other origins are told
    // ErrorGameListNotRetry whatever step failed.
    if (eGameListRequestFrom != FromNormal) {
        handleRequestFailed(eGameListRequestFrom);
        return;
    }
    // Counted first: the home page asks for the wait of its next read on this outcome.
    if (normalStyle == ErrorGameList)
        countNormalFailure(unreachable);
    emit requestCDNSytle(normalStyle);
}

int LdGameRequestManager::normalRetryDelaySeconds() const
{
    // Doubles with each failure in a row: one failure gives 1 s, two give 2 s, three give 4 s. The
    // loop stops once the limit is reached, so a long outage cannot overflow the value, and qMin
    // trims the last doubling when it overshoots.
    int delay = 1;
    for (int i = 1; i < m_nNormalFailuresInRow && delay < kMaxNormalRetrySeconds; ++i)
        delay *= 2;
    return qMin(delay, kMaxNormalRetrySeconds);
}

void LdGameRequestManager::countNormalFailure(bool unreachable)
{
    ++m_nNormalFailuresInRow;
    LD_LOGW("game lists failed %d time(s) in a row, next read of the index in %d s", m_nNormalFailuresInRow,
            normalRetryDelaySeconds());
    // The announcement is made once per outage. A resource list that arrives for a normal read
    // clears m_bUnreachableTold in onGameRemoteFiles, so a later outage is announced again.
    if (!unreachable || m_bUnreachableTold)
        return;
    // Set before the signal, so a slot that leads back here cannot cause a second announcement.
    m_bUnreachableTold = true;
    LD_LOGW("no game server answers: neither the index nor any CDN it lists");
    emit serversUnreachable();
}

int LdGameRequestManager::requestGameConfigData(int eGameListRequestFrom)
{
    ChainScope scope(this);
    // These two origins wait for an outcome, so the flag is lowered until one arrives. A normal
    // read leaves it as it is.
    if (eGameListRequestFrom == FromStartupGame || eGameListRequestFrom == FromAfterExitGame)
        m_bHasDoneFirstRequestGameData = false;
    LD_LOGI("eGameListRequestFrom:%d", eGameListRequestFrom);

    const QString url = appInfo()->getGameResourceUrl();
    if (url.isEmpty()) {
        LdEventReport::reportSelfErrorMessage("game config url is null", -1);
        // Without an outcome the home page would never ask again.
        failChain(eGameListRequestFrom, ErrorGameList);
        return -1;
    }

    int timeOut = m_timeOuts.indexMs;
    // The first-read timeout is used up by a normal read only. A startup or after-exit check that
    // comes earlier takes the short one and leaves m_bFirstRequest set.
    if (eGameListRequestFrom != FromNormal) {
        timeOut = m_timeOuts.shortMs;
    } else if (m_bFirstRequest) {
        timeOut = m_timeOuts.firstIndexMs;
        m_bFirstRequest = false;
    }

    int error = 0;
    LdRequestThread* thread = startRequest(
        GameIndex, url, timeOut,
        [this, eGameListRequestFrom](int e, const QString& data) {
            onGameConfigData(eGameListRequestFrom, e, data);
        },
        &error);
    if (!thread) {
        LD_LOGE("error:%d", error);
        failChain(eGameListRequestFrom, ErrorGameList);
        return -1;
    }
    // Zero says only that the request was started; the outcome follows by signal.
    return 0;
}

void LdGameRequestManager::onGameConfigData(int eGameListRequestFrom, int error, const QString& data)
{
    // Sent for good and bad answers alike, before anything that may end the read.
    emit resumeStartupBtnStatus(true);
    LD_LOGI("request GameConfigData error:%d, eGameListRequestFrom:%d", error, eGameListRequestFrom);

    bool failed = error != 0;
    if (failed) {
        ++m_nIndexFailuresInRow;
    } else {
        // The server was reached, so the count restarts even when its text is refused below. Such
        // a reply fails the read without adding to the evidence that no server answers.
        m_nIndexFailuresInRow = 0;
        const int ret = store()->setConfigJsonData(data);
        if (ret != 0) {
            LD_LOGE("setConfigJsonData:%d, eGameListRequestFrom:%d", ret, eGameListRequestFrom);
            failed = true;
        }
    }
    if (failed) {
        failChain(eGameListRequestFrom, ErrorGameList, m_nIndexFailuresInRow >= kIndexFailuresUnreachable);
        return;
    }

    // The same text is also read for its pre-download part. A failure there does not end the read;
    // it only withdraws the pre-download offer.
    const int preRet = store()->setPreDownloadConfigJsonData(data);
    if (preRet != 0)
        LD_LOGW("setPreDownloadConfigJsonData error: %d", preRet);
    if (preRet != 0 || store()->getPreDownloadSwitch() != 1 || !store()->isPreDownloadValid())
        emit signalPreDownloadCheck(false);

    const int chunkRet = chunk()->SetGameJsonData(data);
    if (chunkRet != 0) {
        LD_LOGE("setGameJsonData error, ret: %d", chunkRet);
        // The chunk engine cannot serve this index; ask again rather than end without an outcome.
        failChain(eGameListRequestFrom, ErrorGameList);
        return;
    }

    // The gray step must come before the version comparison, because its reply can replace the
    // configuration that the comparison reads.
    if (store()->isGraySwitchOn())
        requestGrayGameConfigData(eGameListRequestFrom);
    else
        handleCheckGameFilesUpdate(eGameListRequestFrom);
}

int LdGameRequestManager::requestGrayGameConfigData(int eGameListRequestFrom)
{
    ChainScope scope(this);
    const QString grayUrl = store()->getGrayUrl();
    if (grayUrl.isEmpty()) {
        LD_LOGW("empty strGrayUrl");
        if (eGameListRequestFrom == FromNormal) {
            // No gray release can apply: the stored configuration stands.
            handleCheckGameFilesUpdate(eGameListRequestFrom);
        } else {
            emit requestCDNSytle(ErrorGameListNotRetry);
            m_bHasDoneFirstRequestGameData = true;
            emitDone(eGameListRequestFrom, false, LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
        }
        // Zero in both cases: either the next step has been taken or the outcome has already been
        // signalled, so the caller has nothing to add.
        return 0;
    }

    LdAppInfo* info = appInfo();
    // This form of arg() fills all places in one pass. Chained calls would search the inserted
    // text again, and a "%20" inside the gray address could be mistaken for a place marker. The
    // key suffix follows the app id directly, so it has to bring its own separator.
    const QString url =
        QStringLiteral("%1?deviceId=%2&gameId=%3&appId=%4%5&identify=%6")
            .arg(grayUrl, LdSystemDevice::instance()->getDid(), info->getGameId(),
                 QString::number(info->getAppId()), info->getAppKeySuffix(), QStringLiteral("game"));
    LD_LOGI("start to request GrayGameList: %s", utf8(url).constData());
    LdRequestThread* thread = startRequest(
        GrayIndex, url, m_timeOuts.defaultMs,
        [this, eGameListRequestFrom](int e, const QString& data) {
            onGrayGameConfigData(eGameListRequestFrom, e, data);
        },
        nullptr);
    if (!thread) {
        failChain(eGameListRequestFrom, ErrorGrayGameList);
        return -1;
    }
    return 0;
}

// Gives two answers: supportGray says whether the gray configuration applies, and the return value
// whether its text could be read. The replies that return before "code" is read leave supportGray
// untouched, so the caller must set it beforehand.
int LdGameRequestManager::getGrayGameJsonData(const QString& reply, QString& configText, bool& supportGray)
{
    if (reply.isEmpty())
        return -1;
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8(), &parseError);
    if (!doc.isObject()) {
        const QString message = parseError.errorString() + QStringLiteral(" ,GrayModel config error");
        LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
        return -1;
    }
    const QJsonObject root = doc.object();
    if (!root.contains(QLatin1String("code")))
        return -1;
    // Decided before "data" is examined, so a reply with code 0 and unusable data returns -1 with
    // supportGray true. The caller then fails the read instead of quietly going on with the
    // regular index.
    supportGray = root.value(QLatin1String("code")).toInt() == 0;
    LD_LOGI("gray code:%d", root.value(QLatin1String("code")).toInt());
    const QJsonValue data = root.value(QLatin1String("data"));
    if (!data.isObject()) {
        LdEventReport::reportSelfErrorMessage("gray config error, data is null or not obj", -1);
        return -1;
    }
    if (!data.toObject().value(QLatin1String("default")).isObject()) {
        LdEventReport::reportSelfErrorMessage("gray config error, default is null or not obj", -1);
        return -1;
    }
    // The whole "data" object is handed on, not just "default", because the caller gives it to the
    // same setters that take the index, the pre-download one included.
    configText = QString::fromUtf8(QJsonDocument(data.toObject()).toJson(QJsonDocument::Compact));
    return 0;
}

void LdGameRequestManager::onGrayGameConfigData(int eGameListRequestFrom, int error, const QString& data)
{
    LD_LOGI("gameGray error:%d", error);
    if (error != 0) {
        failChain(eGameListRequestFrom, ErrorGrayGameList);
        return;
    }

    QString configText;
    bool supportGray = false;
    const int parsed = getGrayGameJsonData(data, configText, supportGray);
    LD_LOGI("bSupportGray:%d", supportGray ? 1 : 0);
    // Covers a code other than 0 as well as a reply that is empty, not JSON or without a code. The
    // regular index was stored by onGameConfigData before this request, so the read simply goes on
    // with it.
    if (!supportGray) {
        handleCheckGameFilesUpdate(eGameListRequestFrom);
        return;
    }

    // A reply that applies but whose "data" could not be read fails here, as an empty text.
    const int ret = store()->setConfigJsonData(parsed == 0 ? configText : QString());
    LD_LOGI("parse grayRootJsonData:%d", ret);
    if (ret != 0) {
        failChain(eGameListRequestFrom, ErrorGrayGameList);
        return;
    }
    // The gray text goes to the same three places as the index did, so that the versions, the
    // pre-download data and the chunk engine describe one configuration.
    const int preRet = store()->setPreDownloadConfigJsonData(configText);
    if (preRet != 0)
        LD_LOGW("setPreDownloadConfigJsonData error: %d", preRet);
    const int chunkRet = chunk()->SetGameJsonData(configText);
    if (chunkRet != 0) {
        LD_LOGE("setGameJsonData gray error, ret: %d", chunkRet);
        failChain(eGameListRequestFrom, ErrorGrayGameList);
        return;
    }
    handleCheckGameFilesUpdate(eGameListRequestFrom);
}

void LdGameRequestManager::handleCheckGameFilesUpdate(int eGameListRequestFrom)
{
    const QString localVersion = fileManager()->getLocalVersion();
    const QString remoteVersion = store()->getRemoteVersion();
    LD_LOGI("localVersion:%s,remoteVersion:%s", utf8(localVersion).constData(),
            utf8(remoteVersion).constData());

    checkCache()->checkHashCacheAccSwitchAndIsCrossVersion(remoteVersion,
                                                           store()->isHashCacheCheckAccSwitchOn());
    removeStalePreDownloadFolders();

    // Stays false when no version is installed, although NeedDownload is signalled. The resource
    // list is fetched in that case too, and the done signal then carries false.
    bool needUpdate = false;
    if (localVersion.isEmpty()) {
        LD_LOGI("local GameVersion empty,need download");
        emit requestCDNSytle(NeedDownload);
    } else {
        if (!remoteVersion.isEmpty()) {
            const int result = LdGameFileHelper::compareVersion(localVersion, remoteVersion);
            // A result of 2 means the second version is the newer one, as with local 1.2.0 and
            // remote 1.3.0. No other result asks for an update, a failed comparison included.
            if (result == 2) {
                needUpdate = true;
                LD_LOGI("version is the diff: %s > %s", utf8(remoteVersion).constData(),
                        utf8(localVersion).constData());
            } else if (result == 0) {
                LD_LOGI("version is same: %s", utf8(localVersion).constData());
            } else {
                LD_LOGW("fail to parse versionInfo: %s, %s, nCompareResult: %d",
                        utf8(localVersion).constData(), utf8(remoteVersion).constData(), result);
            }
            LD_LOGI("nCompareResult:%d,bNeedUpdate:%d,curVersion:%s,remoteVersion:%s", result,
                    needUpdate ? 1 : 0, utf8(localVersion).constData(), utf8(remoteVersion).constData());
        }
        // NoNeedUpdate can be told at once, and is also the answer when the remote version is
        // empty. NeedUpdate is held back until the resource list has arrived, in
        // onGameRemoteFiles, since an update cannot begin without it.
        if (!needUpdate)
            emit requestCDNSytle(NoNeedUpdate);
    }
    requestGameRemoteFiles(eGameListRequestFrom, needUpdate);
}

int LdGameRequestManager::requestGameRemoteFiles(int eGameListRequestFrom, bool needUpdate)
{
    // Attempts count from 1, which lets onGameRemoteFiles compare them directly with the number of
    // CDNs.
    return requestGameRemoteFilesAttempt(eGameListRequestFrom, needUpdate, 1);
}

int LdGameRequestManager::requestGameRemoteFilesAttempt(int eGameListRequestFrom, bool needUpdate,
                                                        int attempt)
{
    QString cdn;
    // The store is asked again for each attempt and also names the CDN it chose. That name travels
    // with the request, so the result is credited to the server that was really asked, even if the
    // store's choice changes meanwhile.
    const QString url = store()->getGameFilesPath(&cdn);
    if (url.isEmpty()) {
        LdEventReport::reportSelfErrorMessage("game cdn url is null", -1);
        failChain(eGameListRequestFrom, ErrorGameList);
        return -1;
    }
    const int timeOut = eGameListRequestFrom == FromNormal ? m_timeOuts.defaultMs : m_timeOuts.shortMs;
    int error = 0;
    LdRequestThread* thread = startRequest(
        RemoteFiles, url, timeOut,
        [this, eGameListRequestFrom, needUpdate, attempt, cdn](int e, const QString& data) {
            onGameRemoteFiles(eGameListRequestFrom, needUpdate, attempt, cdn, e, data);
        },
        &error);
    if (!thread) {
        LD_LOGE("requestGameRemoteFiles error:%d", error);
        failChain(eGameListRequestFrom, ErrorGameList);
        return -1;
    }
    return 0;
}

void LdGameRequestManager::onGameRemoteFiles(int eGameListRequestFrom, bool needUpdate, int attempt,
                                             const QString& cdn, int error, const QString& data)
{
    bool failed = false;
    if (error != 0) {
        LD_LOGE("error: %d, reason: %s, eGameListRequestFrom: %d", error, utf8(data.left(512)).constData(),
                eGameListRequestFrom);
        failed = true;
    } else if (store()->setFilesJsonData(data, false) != 0) {
        // A list that arrives but cannot be taken counts against the CDN just like one that never
        // came.
        failed = true;
    }
    if (failed) {
        // An index listing more CDNs than it keeps takes the others the next time it is read.
        LdCdnHealth::instance()->markFailed(cdn);
        // The index just taken names the other CDNs: asking them costs one list each, where a
        // new chain would fetch the whole index again for every CDN.
        const int cdns = store()->getCDNCount();
        // With three CDNs, attempts 1 and 2 lead to another request, and a failure of attempt 3
        // ends the read, so one read sends at most three list requests.
        if (attempt < cdns) {
            LD_LOGW("resource list failed on cdn %d of %d, asking the next, eGameListRequestFrom: %d",
                    attempt, cdns, eGameListRequestFrom);
            // The result is not needed: if the next request cannot be started, that call has
            // already ended the read through failChain.
            requestGameRemoteFilesAttempt(eGameListRequestFrom, needUpdate, attempt + 1);
            return;
        }
        failChain(eGameListRequestFrom, ErrorGameList, store()->everyListedCdnFailing());
        return;
    }
    LdCdnHealth::instance()->markWorking(cdn);
    // Only normal reads raise these counters, so only a normal success clears them; the next
    // failure then starts again at the shortest wait.
    if (eGameListRequestFrom == FromNormal) {
        m_nNormalFailuresInRow = 0;
        m_bUnreachableTold = false;
    }

    // The signal held back by handleCheckGameFilesUpdate: the list needed for the update is now
    // stored.
    if (needUpdate)
        emit requestCDNSytle(NeedUpdate);
    emit gamePalcardAndShowRepairBtn(store()->getChangelog(), !appInfo()->isFirstInstall());
    m_bHasDoneFirstRequestGameData = true;
    LD_LOGI("success to requestGameRemoteFiles done:%d, %d", m_bHasDoneFirstRequestGameData ? 1 : 0,
            needUpdate ? 1 : 0);
    emitDone(eGameListRequestFrom, needUpdate, LdEXE::GAME_CHECK_RESULT_FROM_SERVER);
    // A pre-download is considered only when the installed game needs no update. True means a
    // request for its list is on the way and the answer will send signalPreDownloadCheck, so the
    // return avoids contradicting it with an early false.
    if (!needUpdate && handlePreDownloadCheck(eGameListRequestFrom))
        return;
    emit signalPreDownloadCheck(false);
}

bool LdGameRequestManager::handlePreDownloadCheck(int eGameListRequestFrom)
{
    LdGameFileDataManager* data = store();
    const QString localVersion = fileManager()->getLocalVersion();
    const QString preVersion = data->getPreDownloadVersion();
    // A gray configuration rules out a pre-download, as does a missing version on either side,
    // which would leave nothing to compare.
    if (data->isGraySwitchOn() || data->getPreDownloadSwitch() != 1 || !data->isPreDownloadValid() ||
        localVersion.isEmpty() || preVersion.isEmpty())
        return false;

    const int result = LdGameFileHelper::compareVersion(localVersion, preVersion);
    if (result == 0 || result == 1) {
        LD_LOGI("%s",
                utf8(QStringLiteral("compare pre-download version result: %1").arg(result)).constData());
    } else if (result == -1) {
        LD_LOGW("%s", utf8(QStringLiteral("compare version failed, localVer: %1, preDownloadVer: %2")
                               .arg(localVersion, preVersion))
                          .constData());
    }
    // Only a pre-download version newer than the installed one goes on, such as 1.3.0 over 1.2.0.
    if (result != 2)
        return false;

    LD_LOGI("%s",
            utf8(QStringLiteral("pre-download version is the newer: %1 < %2").arg(localVersion, preVersion))
                .constData());
    QString finished;
    // Reads the version recorded under "preDownloadVersion"; a result other than 0 means there is
    // none to compare, and the check goes on as for a new pre-download.
    if (preference()->read(QStringLiteral("preDownloadVersion"), finished) == 0) {
        const int same = LdGameFileHelper::compareVersion(finished, preVersion);
        LD_LOGI("%s",
                utf8(QStringLiteral("compare finishedPreDownloadVer version result: %1, finish: %2, cur: %3")
                         .arg(same)
                         .arg(finished, preVersion))
                    .constData());
        // The offer is announced first and then marked as finished. There is no return here: the
        // list is still requested below, and its arrival sends the offer again.
        if (same == 0) {
            emit signalPreDownloadCheck(true);
            emit signalPreDownloadAlreadyFinish();
        }
    }
    // A new check starts a new count of list failures.
    m_pPreDownloadRetryTimer->stop();
    m_nPreDownloadFailures = 0;
    m_nPreDownloadDelayMs = 0;
    // A request that cannot be started gives false, and onGameRemoteFiles then withdraws the
    // offer.
    return requestGamePreDownloadRemoteFiles(eGameListRequestFrom) == 0;
}

int LdGameRequestManager::requestGamePreDownloadRemoteFiles(int eGameListRequestFrom)
{
    // Sends no signal on failure; both callers turn a result other than 0 into
    // signalPreDownloadCheck(false). Called from the retry timer it runs with chain 0, outside any
    // read.
    const QString url = store()->getPreDownloadResourcesURL();
    if (url.isEmpty()) {
        LdEventReport::reportSelfErrorMessage("pre-download game cdn url is null", -1);
        return -1;
    }
    int error = 0;
    LdRequestThread* thread = startRequest(
        PreDownloadRemoteFiles, url, m_timeOuts.defaultMs,
        [this, eGameListRequestFrom](int e, const QString& data) {
            onPreDownloadRemoteFiles(eGameListRequestFrom, e, data);
        },
        &error);
    if (!thread) {
        LD_LOGE("create request error: %d", error);
        return -1;
    }
    return 0;
}

void LdGameRequestManager::onPreDownloadRemoteFiles(int eGameListRequestFrom, int error, const QString& data)
{
    if (error != 0) {
        LD_LOGE("%s", utf8(QStringLiteral(
                               "request pre-download Game Remote Files error: %1, eGameListRequestFrom: %2")
                               .arg(error)
                               .arg(eGameListRequestFrom))
                          .constData());
        preDownloadListFailed(eGameListRequestFrom);
        return;
    }
    // The flag marks this as the pre-download list. A text that cannot be read is treated like a
    // failed request and takes part in the retries.
    const int ret = store()->setFilesJsonData(data, true);
    if (ret != 0) {
        LD_LOGE("%s", utf8(QStringLiteral(
                               "parse pre-download Game Remote Files error: %1, eGameListRequestFrom: %2")
                               .arg(ret)
                               .arg(eGameListRequestFrom))
                          .constData());
        preDownloadListFailed(eGameListRequestFrom);
        return;
    }
    m_nPreDownloadFailures = 0;
    m_nPreDownloadDelayMs = 0;
    LD_LOGI("%s",
            utf8(QStringLiteral("request pre-download Game Remote Files succeed, eGameListRequestFrom: %1")
                     .arg(eGameListRequestFrom))
                .constData());
    emit signalPreDownloadCheck(true);
}

void LdGameRequestManager::preDownloadListFailed(int eGameListRequestFrom)
{
    // The startup and after-exit checks get their answer at once; only a normal read is worth
    // repeated attempts.
    if (eGameListRequestFrom != FromNormal) {
        emit signalPreDownloadCheck(false);
        return;
    }
    // A server that keeps failing is asked again after a growing pause, and at last given up.
    ++m_nPreDownloadFailures;
    // The failure that reaches the limit gives up without another pause. Both counters are cleared
    // so that a later check begins with the first delay again.
    if (m_nPreDownloadFailures >= m_preDownloadRetry.maxFailures) {
        const QString message = QStringLiteral("pre-download resource list failed %1 times, given up")
                                    .arg(m_nPreDownloadFailures);
        LD_LOGE("%s", utf8(message).constData());
        LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
        m_nPreDownloadFailures = 0;
        m_nPreDownloadDelayMs = 0;
        emit signalPreDownloadCheck(false);
        return;
    }
    // As an example, with a first delay of 1000 ms, a longest of 3000 ms and a limit of 5
    // failures, the pauses are 1000, 2000, 3000 and 3000 ms, and the fifth failure gives up.
    m_nPreDownloadDelayMs = m_nPreDownloadDelayMs <= 0
                                ? m_preDownloadRetry.firstDelayMs
                                : qMin(m_nPreDownloadDelayMs * 2, m_preDownloadRetry.maxDelayMs);
    LD_LOGI("pre-download list again in %d ms, failures: %d", m_nPreDownloadDelayMs, m_nPreDownloadFailures);
    // The timer is reused, so the handler of the previous failure has to go first. Otherwise the
    // handlers would pile up and one timeout would send several requests.
    m_pPreDownloadRetryTimer->disconnect();
    connect(m_pPreDownloadRetryTimer, &QTimer::timeout, this, [this, eGameListRequestFrom]() {
        // A request that cannot even be started is not tried again; the offer is withdrawn
        // instead.
        if (requestGamePreDownloadRemoteFiles(eGameListRequestFrom) != 0)
            emit signalPreDownloadCheck(false);
    });
    // No pre-download signal is sent while waiting, so listeners keep the last state they were
    // told until the retry ends in one.
    m_pPreDownloadRetryTimer->start(m_nPreDownloadDelayMs);
}
