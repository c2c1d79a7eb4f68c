/*
 * Fetches a JSON index, may lay a per-device gray index over it, compares the listed versions with
 * the running one and offers an installer through updateSelf. The same index then starts the
 * background animation and the news feed. A download passes from an endpoint test thread to an
 * update thread; both feed byte counters guarded by m_mutex, which a timer turns into progress
 * signals. Checking and copying the installer run on a one-thread pool and answer through queued
 * calls. m_eChain admits one index chain at a time, and m_bIsOptional records which of the two
 * packages is being offered.
 */
#include "Update/LdUpdateManager.h"

#include "App/LdAppManager.h"
#include "Common/LdLog.h"
#include "Common/LdSingleton.h"
#include "CrashReport/LdCrashReport.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameFileHelper.h"
#include "Network/LdClientRequest.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdAppInfo.h"
#include "System/LdSystemDevice.h"
#include "System/LdlanguageManager.h"
#include "Thread/LdAnimateBgUpdateThread.h"
#include "Thread/LdRequestThread.h"
#include "Thread/LdUpdateCDNCheckThread.h"
#include "Thread/LdUpdateMD5Thread.h"
#include "Thread/LdUpdateThread.h"
#include "Update/LdAnimateBgManager.h"
#include "Update/LdGameModelManager.h"
#include "Update/LdInstallerRunCopy.h"
#include "Utils/LdCommonUtil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>

namespace {
// Callers that take constData() straight from the result may use the pointer until the end of that
// statement, when the temporary array is freed. A text needed longer has to be kept as a
// QByteArray, as onGrayReply does.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Every endpoint of the "default" package with a non-empty "url", in order.
QStringList endpointUrls(const QList<LdCDNData>& list)
{
    QStringList urls;
    for (const LdCDNData& cdn : list) {
        if (!cdn.url.isEmpty())
            urls.append(cdn.url);
    }
    return urls;
}

// A present, non-null switch takes its integer value (0 for a non-number); null keeps it.
void readSwitch(const QJsonObject& root, const char* key, int& value, const char* absentText)
{
    // An absent key also keeps the old value, so a gray index that leaves a switch out does not
    // undo what the first index set.
    if (!root.contains(QLatin1String(key))) {
        LD_LOGI("%s", absentText);
        return;
    }
    const QJsonValue item = root.value(QLatin1String(key));
    if (item.isNull())
        return;
    // The number 1 gives 1, while the text "1" and the boolean true both give 0.
    value = item.isDouble() ? item.toInt() : 0;
}
} // namespace

namespace {
// Asks whether the object exists first, because instance() would otherwise create a manager during
// exit just to stop it.
void stopNewsParseAtExit()
{
    if (LdSingleton<LdUpdateManager>::exists()) {
        LdUpdateManager::instance()->stopNewsParse();
        LdUpdateManager::instance()->stopInstallerWork();
    }
}

// What the installer download may still write: the rest of the declared size, or of the bound an
// undeclared size is read within.
qint64 installerBound(qint64 declared)
{
    // A declared size of 0 or less counts as undeclared and gives the fixed maximum.
    return declared > 0 ? declared : LdUpdateThread::kMaxInstallerBytes;
}

// A cached installer that cannot be the one offered goes at once: kept, it would only take room
// until the next start, and the next download starts from 0 anyway.
void removeWrongInstaller(const QString& path, const QString& reason)
{
    const bool removed = QFile::remove(path);
    LD_LOGW("installer failed its check (%s), removed: %d, %s", utf8(reason).constData(), removed ? 1 : 0,
            utf8(path).constData());
}
} // namespace

LdUpdateManager* LdUpdateManager::instance()
{
    // Set when this very call makes the object, so the exit routine is registered at creation and
    // not again on each later call.
    bool created = false;
    LdUpdateManager* manager =
        LdSingleton<LdUpdateManager>::instance([] { return new LdUpdateManager(); }, &created);
    // A feed being parsed must be done before Qt's globals go.
    if (created)
        qAddPostRoutine(stopNewsParseAtExit);
    return manager;
}

// Clearing drops a parse that is queued but has not begun. One that is already running takes no
// cancel flag, so it is waited for to its end.
void LdUpdateManager::stopNewsParse()
{
    m_newsParsePool.clear();
    m_newsParsePool.waitForDone();
}

// The flag is shared with the jobs and is not set back here, so work asked for after this call
// reports false without being run.
void LdUpdateManager::stopInstallerWork()
{
    // Cancelled, the check or copy ends within one block; its result is dropped with this object.
    m_pInstallerCancel->store(true);
    m_installerPool.waitForDone();
}

LdUpdateManager::LdUpdateManager(QObject* parent) : LdUpdateManager(Options(), parent) {}

LdUpdateManager::LdUpdateManager(const Options& options, QObject* parent)
    : QObject(parent), m_options(options), m_pSpeedTimer(new QTimer(this))
{
    m_pSpeedTimer->setInterval(m_options.speedTickMs);
    connect(m_pSpeedTimer, &QTimer::timeout, this, &LdUpdateManager::onSpeedTick);
    // One thread per pool makes its jobs run one after another. The two pools are separate, so a
    // long installer check does not hold up the parsing of a news feed.
    m_newsParsePool.setMaxThreadCount(1);
    m_installerPool.setMaxThreadCount(1);
    // Both packages share the given folder. An empty option leaves each model with its own cache
    // location.
    if (!m_options.gameCacheFolder.isEmpty()) {
        m_defaultModel.setCacheFolderForTest(m_options.gameCacheFolder);
        m_optionalModel.setCacheFolderForTest(m_options.gameCacheFolder);
    }
}

// Everything that works in the background is ended here while the members still exist: jobs hold a
// pointer to this object, and thread handlers touch its counters and pointers.
LdUpdateManager::~LdUpdateManager()
{
    // Each thread is cancelled before it is waited for, so none of these waits is long.
    m_pSpeedTimer->stop();
    stopInstallerWork();
    // A feed being parsed is bounded by the body's cap; its result is dropped with this object.
    stopNewsParse();
    if (m_pCDNCheckThread) {
        // Called without arguments, disconnect() cuts all outgoing signals, so a last result
        // cannot run a handler of an object that is being torn down.
        m_pCDNCheckThread->disconnect();
        delete m_pCDNCheckThread;
        m_pCDNCheckThread = nullptr;
    }
    if (m_pUpdateThread) {
        m_pUpdateThread->disconnect();
        m_pUpdateThread->stop();
        m_pUpdateThread->wait();
        delete m_pUpdateThread;
        m_pUpdateThread = nullptr;
    }
    // The checker schedules its own deletion when it finishes, so this guarded pointer may already
    // be null. If it is not, the thread must be joined first, since a QThread may not be destroyed
    // while it runs.
    if (m_pMD5Thread) {
        m_pMD5Thread->wait();
        delete m_pMD5Thread.data();
    }
    if (m_pAnimateBgThread) {
        m_pAnimateBgThread->disconnect();
        delete m_pAnimateBgThread;
        m_pAnimateBgThread = nullptr;
    }
    // Retired fetchers free themselves once they end. The entries of those already gone read as
    // null and are skipped.
    for (const QPointer<LdAnimateBgUpdateThread>& old : qAsConst(m_lstRetiredBgThreads)) {
        if (old)
            delete old.data();
    }
}

// Applies an index to the members and returns 0, or returns -1 for an empty or malformed text
// before anything has been changed. A part whose key is absent keeps its earlier value, which is
// what lets onGrayReply lay a second index over the first.
int LdUpdateManager::addRemoteVersionData(const QString& text)
{
    if (text.isEmpty())
        return -1;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        LD_LOGE("json parse error: %s", utf8(error.errorString()).constData());
        return -1;
    }
    const QJsonObject root = document.object();
    const QString language = LdlanguageManager::instance()->currentLanguageCode();

    // A value that is present but is not an object reaches setData as an empty object. This part
    // has to be read before the animation and navigation parts below, which take their endpoints
    // from it.
    if (root.contains("default"))
        m_defaultModel.setData(root.value("default").toObject());
    else
        LD_LOGI("default is null");

    if (root.contains("optional"))
        m_optionalModel.setData(root.value("optional").toObject());

    readSwitch(root, "crashInitSwitch", m_nCrashInitSwitch, "crashInitSwitch is null");
    readSwitch(root, "animateBgSwitch", m_nAnimateBgSwitch, "animateBgSwitch is null");

    if (!root.contains("animateBackgroundLanguage")) {
        LD_LOGI("animateBackground is null");
    } else {
        const QJsonObject languages = root.value("animateBackgroundLanguage").toObject();
        if (!languages.contains(language)) {
            LD_LOGI("json object not contains:%s", utf8(language).constData());
        } else {
            // The endpoints come from the default package even when the optional one is going to
            // be offered.
            m_animateBgModel.cdnUrls = endpointUrls(m_defaultModel.cdnList());
            m_animateBgModel.setData(languages.value(language).toObject());
        }
    }

    readSwitch(root, "navigationBarSwitch", m_nNavigationBarSwitch, "navigationBarSwitch is null");

    const QJsonValue navigation = root.value("navigationBarLanguage");
    QString navigationText;
    if (!navigation.isObject()) {
        LD_LOGI("navigationBarLanguage is null or not type of Object");
    } else {
        const QJsonValue path = navigation.toObject().value(language);
        if (path.isString()) {
            m_navigationBarModel.cdnUrls = endpointUrls(m_defaultModel.cdnList());
            m_navigationBarModel.path = path.toString();
        }
        // Feeds the log line below and nothing else, so a path of the wrong type, such as a
        // number, is visible there although the model ignored it.
        navigationText = path.toVariant().toString();
    }

    const QJsonValue gray = root.value("resourcesGray");
    if (!gray.isObject()) {
        LD_LOGI("resourcesGray is null or not type of object");
    } else {
        const QJsonObject grayObject = gray.toObject();
        if (grayObject.contains("grayUrl"))
            m_strGrayUrl = grayObject.value("grayUrl").toVariant().toString();
        // Unlike readSwitch, a null value here is not skipped: toInt() turns it into 0, which
        // switches gray off.
        if (grayObject.contains("graySwitch"))
            m_nGraySwitch = grayObject.value("graySwitch").toInt();
    }

    LD_LOGI("crashInitSwitch:%d,animateSwitch:%d,navigationBarSwitch:%d,navigationBarLanguage[\"%s\"]:%s,"
            "nGraySwitch:%d,grayUrl:%s,strLanguage:%s",
            m_nCrashInitSwitch, m_nAnimateBgSwitch, m_nNavigationBarSwitch, utf8(language).constData(),
            utf8(navigationText).constData(), m_nGraySwitch, utf8(m_strGrayUrl).constData(),
            utf8(language).constData());
    return 0;
}

// Does its work on the calling thread, where checkInstallerAsync uses the pool. An empty path
// gives false without a look at the disk.
bool LdUpdateManager::checkInstallerFileMd5()
{
    LdUpdateModel* model = chosenModel();
    const QString path = model->getCachePath();
    return !path.isEmpty() && LdGameFileHelper::checkFileMd5(path, model->installerMD5());
}

// Runs work on the installer pool, then calls done with its result on this object's thread. It
// returns false without ever calling done when a job is already under way. m_bInstallerWork has no
// lock, so this must be called on the object's own thread, where done also clears it.
bool LdUpdateManager::runInstallerWork(const std::function<bool(const LdInstallerRunCopy::Progress&)>& work,
                                       const std::function<void(bool)>& done)
{
    if (m_bInstallerWork) {
        LD_LOGW("installer work is running");
        return false;
    }
    m_bInstallerWork = true;
    // A negative size becomes 0, which the progress callback below treats as unknown.
    const qint64 total = qMax<qint64>(chosenModel()->installerSize(), 0);
    // The flag, the hook and the total are copied before the job starts, so the worker reads no
    // members of this object; it uses the pointer just to post calls back.
    const std::shared_ptr<std::atomic_bool> cancel = m_pInstallerCancel;
    const std::function<void()> begins = m_options.installerWorkBegins;
    m_installerPool.start([this, work, done, total, cancel, begins] {
        if (begins)
            begins();
        const LdInstallerRunCopy::Progress progress = [this, total, cancel](qint64 bytes) {
            // Queued, because this runs on the worker and the signal belongs on the object's
            // thread. The larger of the two values serves as total: 4096 bytes of a declared 10000
            // report 4096 and 10000, while an undeclared size reports 4096 and 4096.
            QMetaObject::invokeMethod(
                this, [this, bytes, total] { emit installerWorkProgress(bytes, qMax(total, bytes)); },
                Qt::QueuedConnection);
            return !cancel->load();
        };
        // Cancelling may have happened while the job was still queued. Then work is not called,
        // and false is posted as its result.
        const bool result = !cancel->load() && work(progress);
        // This object waits for the job before it goes, so the call finds it alive.
        QMetaObject::invokeMethod(
            this,
            [this, done, result] {
                // Cleared before done runs, so that done, or a slot it reaches, can start the next
                // job straight away, for example the restart that follows a successful check.
                m_bInstallerWork = false;
                done(result);
            },
            Qt::QueuedConnection);
    });
    return true;
}

// Judges the cached file on the worker with the cheapest tests first: existence, size, then MD5.
// The answer arrives through installerChecked; a false return means another job was running and no
// signal will follow from this call.
bool LdUpdateManager::checkInstallerAsync()
{
    LdUpdateModel* model = chosenModel();
    // Path, MD5 and size are read here and handed over as copies, because a new index may rewrite
    // the model while the worker is busy.
    const QString path = model->getCachePath();
    const QString md5 = model->installerMD5();
    const qint64 declared = model->installerSize();
    // Set on the worker before the result is handed back, read here after it.
    auto removed = std::make_shared<std::atomic_bool>(false);
    return runInstallerWork(
        [path, md5, declared, removed](const LdInstallerRunCopy::Progress& progress) {
            // A file of another size than declared cannot be the installer: no need to read it. A
            // shorter one is a download to resume; a longer one is wrong.
            const QFileInfo info(path);
            if (path.isEmpty() || !info.isFile())
                return false;
            // With 1000 bytes declared, a file of 1200 is removed, one of 600 is kept for resuming
            // and reported as not valid, and one of exactly 1000 goes on to the MD5 check. Without
            // a declared size both size tests are skipped.
            if (declared > 0 && info.size() > declared) {
                removeWrongInstaller(path,
                                     QStringLiteral("%1 bytes, %2 declared").arg(info.size()).arg(declared));
                removed->store(true);
                return false;
            }
            if (declared > 0 && info.size() != declared)
                return false;
            QString reason;
            bool wrong = false;
            if (LdInstallerRunCopy::checkMd5(path, md5, &reason, installerBound(declared), progress, &wrong))
                return true;
            LD_LOGW("installer check failed: %s", utf8(reason).constData());
            // A check can fail without setting this flag. The file is then kept and simply counts
            // as not valid.
            if (wrong) {
                removeWrongInstaller(path, reason);
                removed->store(true);
            }
            return false;
        },
        [this, removed](bool valid) {
            // Stored before the signal is emitted, so a slot can already tell a removed file from
            // one that is missing or incomplete.
            m_bInstallerRemoved = removed->load();
            emit installerChecked(valid);
        });
}

// Makes a checked private copy on the worker, then starts it from this object's thread. Listeners
// get installerHandedOver(false) both for a refused copy and for a restart that returned false;
// the event report is sent for the refused copy alone.
bool LdUpdateManager::restartIntoInstallerAsync()
{
    LdUpdateModel* model = chosenModel();
    const QString path = model->getCachePath();
    const QString md5 = model->installerMD5();
    const qint64 bound = installerBound(model->installerSize());
    // Shared by the two lambdas: the worker fills in the path of the copy before its result is
    // queued, and the second lambda reads it afterwards, so no lock is needed.
    auto copy = std::make_shared<QString>();
    return runInstallerWork(
        [path, md5, bound, copy](const LdInstallerRunCopy::Progress& progress) {
            QString reason;
            bool wrong = false;
            if (!path.isEmpty() && LdInstallerRunCopy::make(path, md5, LdInstallerRunCopy::runFolderFor(path),
                                                            copy.get(), &reason, bound, progress, &wrong))
                return true;
            LD_LOGW("installer copy refused: %s", utf8(reason).constData());
            if (wrong)
                removeWrongInstaller(path, reason);
            return false;
        },
        [this, path, copy](bool made) {
            if (!made) {
                const QString message = QStringLiteral("installer invalid, no restart: ") + path;
                LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
                emit installerHandedOver(false);
                return;
            }
            emit installerHandedOver(appManager()->updateRestartApp(*copy));
        });
}

// Compares the space still needed with the space available and fills in all three outputs on each
// path, so none of the pointers may be null. With 100 MB declared and 30 MB cached it asks for 70
// + 100 = 170 MB; with a complete file it asks for the 100 MB of the copy.
bool LdUpdateManager::installerFitsOnDisk(qint64* needed, qint64* available, QString* folder)
{
    LdUpdateModel* model = chosenModel();
    const QString path = model->getCachePath();
    *folder = QFileInfo(path).path();
    const qint64 bound = installerBound(model->installerSize());
    const QFileInfo cached(path);
    // Limited to the bound, so a cached file that is too long counts as complete and the remaining
    // download cannot become negative.
    const qint64 have = cached.isFile() ? qBound<qint64>(0, cached.size(), bound) : 0;
    // The rest of the download, then the private copy that is started.
    *needed = (bound - have) + bound;
    *available =
        m_options.availableBytes ? m_options.availableBytes(path) : LdGameFileHelper::availableBytes(path);
    if (*available < 0) {
        // Unknown free space refuses nothing: the download reports a full disk itself.
        LD_LOGW("free space unknown for %s", utf8(path).constData());
        return true;
    }
    if (*available >= *needed)
        return true;
    LD_LOGW("installer needs %lld bytes on the disk of %s, %lld free", static_cast<long long>(*needed),
            utf8(path).constData(), static_cast<long long>(*available));
    return false;
}

qint64 LdUpdateManager::getInstallerSize()
{
    return chosenModel()->installerSize();
}

QString LdUpdateManager::getInstallerCachePath()
{
    return chosenModel()->getCachePath();
}

QString LdUpdateManager::getTargetVersion()
{
    return chosenModel()->version();
}

namespace {
// The first bytes of a reply body, never cutting a UTF-8 sequence in two.
QString bodyHead(const QString& body)
{
    const QByteArray bytes = body.toUtf8();
    const int maxBytes = LdUpdateManager::kMaxQuotedBodyBytes;
    if (bytes.size() <= maxBytes)
        return body;
    // Points at the first byte to leave out, which exists because the body is longer than the
    // limit.
    int end = maxBytes;
    // Bytes of the form 10xxxxxx continue a character. If a three-byte character starts one byte
    // before the limit, end steps back once to its lead byte and the whole character is dropped.
    while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    return QString::fromUtf8(bytes.constData(), end);
}

// Callers pass an event made with new and do not touch it again after this call.
void postEvent(LdTrackEventData* event)
{
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

// The endpoint list is part of the comparison, so the same archive offered from other endpoints
// counts as a new record and replaces a running fetch.
bool sameRecord(const LdAnimateBgModel& a, const LdAnimateBgModel& b)
{
    return a.url == b.url && a.md5 == b.md5 && a.frameRate == b.frameRate &&
           a.durationInSecond == b.durationInSecond && a.cdnUrls == b.cdnUrls;
}
} // namespace

// A collaborator given in the options wins over the process-wide instance; null selects the
// latter. The three accessors below follow the same rule.
LdAppInfo* LdUpdateManager::appInfo() const
{
    return m_options.appInfo ? m_options.appInfo : LdAppInfo::instance();
}

LdAppManager* LdUpdateManager::appManager() const
{
    return m_options.appManager ? m_options.appManager : LdAppManager::instance();
}

LdGameModelManager* LdUpdateManager::gameModelManager() const
{
    return m_options.gameModelManager ? m_options.gameModelManager : LdGameModelManager::instance();
}

LdAnimateBgManager* LdUpdateManager::animateBgManager() const
{
    return m_options.animateBgManager ? m_options.animateBgManager : LdAnimateBgManager::instance();
}

// The endpoint test counts as busy for as long as its pointer is set, even after the thread has
// ended, because its queued result may still start the download. The update thread object is kept
// between runs, so for that one the running state decides.
bool LdUpdateManager::isDownloadBusy() const
{
    return m_pCDNCheckThread || (m_pUpdateThread && m_pUpdateThread->isRunning());
}

void LdUpdateManager::moveChain(Chain to)
{
    m_eChain = to;
}

// First step of the chain, refused unless the state is Idle. As waiting for a retry is a state of
// its own, a call during that wait is refused too and requests cannot pile up. The retry flag
// travels along to the later steps and tells each whether to try again by itself after a failure.
void LdUpdateManager::requestInstallerVersion(bool retry)
{
    if (m_eChain != Chain::Idle) {
        LD_LOGW("Installer version is checking");
        return;
    }
    moveChain(Chain::RequestingIndex);
    const QString url = appInfo()->getSelfVersionUrl();
    // The state goes back to Idle, so a later call can try again once an address is known.
    if (url.isEmpty()) {
        moveChain(Chain::Idle);
        LD_LOGI("self version url empty");
        return;
    }
    auto* thread = new LdRequestThread();
    // The thread frees itself when it ends. The reply handler has this object as context, so it
    // runs on this object's thread and is dropped if the manager has gone by then.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &LdRequestThread::requestFinished, this,
            [this, retry](int error, const QString& data) { onInstallerVersionReply(retry, error, data); });
    const int result = thread->setRequest(url, nullptr);
    if (result != 0) {
        moveChain(Chain::Idle);
        LD_LOGE("create request Installer Version error: %d", result);
    }
    thread->start();
}

// Doubles the delay with each failure in a row up to a limit. With a first delay of 1000 ms and a
// limit of 5000 ms, failures one to four give 1000, 2000, 4000 and 5000 ms.
int LdUpdateManager::indexRetryDelayMs(int failuresInRow, int firstMs, int maxMs)
{
    // A negative first delay becomes 0, and a limit below the first delay is raised to it, so the
    // result is never shorter than the first delay.
    const qint64 first = qMax(0, firstMs);
    const qint64 most = qMax<qint64>(first, maxMs);
    // Kept in 64 bits: the last doubling may pass the limit, and even the int range, before qMin
    // brings it back.
    qint64 delay = first;
    for (int i = 1; i < failuresInRow && delay < most; ++i)
        delay *= 2;
    return int(qMin(delay, most));
}

// Ends in one of three ways: a new request is scheduled, the chain returns to Idle, or the index
// is taken over and the chain goes on to the gray request or the version check.
void LdUpdateManager::onInstallerVersionReply(bool retry, int error, const QString& data)
{
    if (error != 0) {
        if (retry) {
            // This counter serves the logs and is not reset on success, while the count of
            // failures in a row is, since it determines the delay.
            ++m_nIndexRetryCount;
            ++m_nIndexFailuresInRow;
            // An unreachable index is asked less and less often, so that a launcher left offline
            // neither loads the network nor fills its log.
            m_nLastIndexRetryDelayMs =
                indexRetryDelayMs(m_nIndexFailuresInRow, m_options.indexRetryMs, m_options.indexRetryMaxMs);
            LD_LOGI("request installer version failed, errCode: %d (%s), retryCount: %d, next in %d ms",
                    error, utf8(bodyHead(data)).constData(), m_nIndexRetryCount, m_nLastIndexRetryDelayMs);
            moveChain(Chain::WaitingIndexRetry);
            // The state has to be Idle before the new request, which would otherwise refuse itself
            // as already running.
            auto fire = [this] {
                moveChain(Chain::Idle);
                requestInstallerVersion(true);
            };
            if (m_options.indexRetryScheduler) {
                // A scheduler from the options may call back after this object is gone, hence the
                // guarded pointer. The timer in the other branch has this object as context and
                // needs no such guard.
                QPointer<LdUpdateManager> self(this);
                m_options.indexRetryScheduler(m_nLastIndexRetryDelayMs, [self, fire] {
                    if (self)
                        fire();
                });
            } else {
                QTimer::singleShot(m_nLastIndexRetryDelayMs, Qt::PreciseTimer, this, fire);
            }
        } else {
            moveChain(Chain::Idle);
            LD_LOGW("request installer version failed, errCode: %d (%s)", error,
                    utf8(bodyHead(data)).constData());
        }
        return;
    }
    // Any reply ends the series of failures, even one that cannot be parsed below. A parse failure
    // ends the chain and is not retried here.
    m_nIndexFailuresInRow = 0;
    if (addRemoteVersionData(data) != 0) {
        moveChain(Chain::Idle);
        LD_LOGI("failed to parse RemoteVersion: %s", utf8(bodyHead(data)).constData());
        return;
    }
    LD_LOGI("succeed in request installer info, tryCount: %d", m_nIndexRetryCount);
    // With gray on, the version check waits for the gray reply, because that reply may replace the
    // versions to compare.
    if (m_nGraySwitch == 1) {
        checkIsNeedGray(retry);
    } else {
        checkInstallerVersion();
        handleCrashReportInit(retry);
    }
    LD_LOGI("GraySwitch:%d", m_nGraySwitch);
}

// Asks whether this device gets the gray index, and returns -1 when the request could not be set
// up. It is also the target of the retry timer, so the address is built afresh on each try.
int LdUpdateManager::checkIsNeedGray(bool retry)
{
    LdAppInfo* info = appInfo();
    // Joined, not arg()-filled: a "%" in the device id or the address must stay text.
    const QString url = m_strGrayUrl + QStringLiteral("?deviceId=") + LdSystemDevice::instance()->getDid() +
                        QStringLiteral("&gameId=") + info->getGameId() + QStringLiteral("&appId=") +
                        QString::number(info->getAppId()) + info->getAppKeySuffix() +
                        QStringLiteral("&identify=installer");
    LD_LOGI("ready to request GrayInstallerList: %s", utf8(url).constData());
    moveChain(Chain::RequestingGray);
    auto* thread = new LdRequestThread();
    const int result = thread->setRequest(url, nullptr);
    if (result != 0) {
        // This thread was not started, so its finished signal would never come to free it.
        delete thread;
        moveChain(Chain::Idle);
        LD_LOGI("request GrayInstaller error:%d", result);
        return -1;
    }
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &LdRequestThread::requestFinished, this,
            [this, retry](int error, const QString& data) { onGrayReply(retry, error, data); });
    thread->start();
    return 0;
}

// A failed request is retried at most kMaxGrayRetries times, and just when the chain was started
// with retry. A successful one moves on to the version check, with the gray index applied if the
// reply switches gray on.
void LdUpdateManager::onGrayReply(bool retry, int error, const QString& data)
{
    LD_LOGI("error:%d,tryGrayCount:%d", error, m_nTryGrayCount);
    if (error != 0) {
        const QByteArray text = utf8(bodyHead(data));
        if (!retry) {
            moveChain(Chain::Idle);
            LD_LOGW("request gray version failed, errCode: %d (%s)", error, text.constData());
        } else if (m_nTryGrayCount >= kMaxGrayRetries) {
            moveChain(Chain::Idle);
            LD_LOGI("request gray version failed, retry over max count, errCode: %d (%s)", error,
                    text.constData());
        } else {
            // A negative count starts at 1. The wait grows by one unit per try: with a unit of
            // 1000 ms the first three retries come after 1000, 2000 and 3000 ms.
            m_nTryGrayCount = m_nTryGrayCount < 0 ? 1 : m_nTryGrayCount + 1;
            LD_LOGI("request gray version failed, errCode: %d (%s), tryGrayCount: %d", error,
                    text.constData(), m_nTryGrayCount);
            moveChain(Chain::WaitingGrayRetry);
            QTimer::singleShot(m_nTryGrayCount * m_options.grayRetryUnitMs, Qt::PreciseTimer, this,
                               [this] { checkIsNeedGray(true); });
        }
        return;
    }
    LD_LOGI("request gray version succeed, tryGrayCount: %d", m_nTryGrayCount);
    LD_LOGI("gray resp body: %s", utf8(data).constData());
    QString text;
    bool supported = false;
    getGrayInstallerJsonData(data, text, supported);
    // Without gray support the index read earlier stands and the check goes on with it. If gray is
    // on but the reply carries no usable data, text is still empty, gets refused here, and the
    // chain ends.
    if (supported && addRemoteVersionData(text) != 0) {
        moveChain(Chain::Idle);
        LD_LOGI("fail to parse Gray RemoteVersion: %s", utf8(bodyHead(text)).constData());
        return;
    }
    checkInstallerVersion();
    handleCrashReportInit(retry);
    LD_LOGI("bSupportGray:%d", supported ? 1 : 0);
}

// A body such as {"code":0,"data":{"default":{...}}} sets supported and puts the inner object into
// text, which must itself have the layout of an index. The code is read before the data, so
// supported can be true although -1 is returned; text is then left untouched.
int LdUpdateManager::getGrayInstallerJsonData(const QString& body, QString& text, bool& supported)
{
    if (body.isEmpty())
        return -1;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull() || document.isEmpty()) {
        const QString message = error.errorString() + QStringLiteral(" ,GrayModel config error");
        LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
        return -1;
    }
    const QJsonObject root = document.object();
    if (!root.contains(QLatin1String("code")))
        return -1;
    const QJsonValue code = root.value(QLatin1String("code"));
    // Only the number 0 turns gray on; a text or another type never does.
    supported = code.isDouble() && code.toDouble() == 0;
    LD_LOGI("gray code:%d", code.toInt());
    const QJsonValue data = root.value(QLatin1String("data"));
    if (!data.isObject()) {
        LdEventReport::reportSelfErrorMessage("gray config error, data is null or not obj", -1);
        return -1;
    }
    const QJsonValue entry = data.toObject().value(QLatin1String("default"));
    if (!entry.isObject()) {
        LdEventReport::reportSelfErrorMessage("gray config error, default is null or not obj", -1);
        return -1;
    }
    // Turned back into text because addRemoteVersionData, which the caller applies next, takes a
    // string.
    text = QString::fromUtf8(QJsonDocument(entry.toObject()).toJson(QJsonDocument::Compact));
    return 0;
}

// Picks the package to offer, using compareVersion, whose answer 1 means that the first version is
// the newer one. On a match the chain goes on to the MD5 check; otherwise it ends here without a
// signal.
void LdUpdateManager::checkInstallerVersion()
{
    // A test or download writes the chosen entry's cache file: an MD5 check would delete it and a
    // change of the chosen entry would point the running download at another package.
    if (isDownloadBusy()) {
        LD_LOGW("installer download is running, version check skipped");
        moveChain(Chain::Idle);
        return;
    }
    const QString current = QString::fromLatin1(kCurrentVersion);
    const QString defaultVersion = m_defaultModel.version();
    const QString optionalVersion = m_optionalModel.version();
    const int optionAndDefault = LdGameFileHelper::compareVersion(optionalVersion, defaultVersion);
    const int optionAndCurrent = LdGameFileHelper::compareVersion(optionalVersion, current);
    LD_LOGI("curVersion:%s,defaultVersion:%s,optionalVersion:%s, OptionAndDefaultResult;%d,"
            "OptionAndCurrentResult:%d",
            kCurrentVersion, utf8(defaultVersion).constData(), utf8(optionalVersion).constData(),
            optionAndDefault, optionAndCurrent);
    // The optional package wins whenever it is newer than the running version, even if the default
    // one is newer still. Running 1.2 with optional 1.3 and default 1.4 offers 1.3; the comparison
    // between the two packages goes into the log alone.
    if (optionAndCurrent == 1) {
        m_bIsOptional = true;
        handleVersionUpdate();
    } else if (LdGameFileHelper::compareVersion(defaultVersion, current) == 1) {
        m_bIsOptional = false;
        handleVersionUpdate();
    } else {
        moveChain(Chain::Idle);
    }
}

void LdUpdateManager::handleVersionUpdate()
{
    startMD5Check(m_bIsOptional, true);
}

// Checks a package's cached installer on its own thread, then emits updateSelf, telling whether it
// can be installed without a download. clearChecking is true for the last step of the index chain,
// which owns the state; an offer made outside the chain passes false, so that it does not end a
// chain in progress.
void LdUpdateManager::startMD5Check(bool optional, bool clearChecking)
{
    if (clearChecking)
        moveChain(Chain::CheckingInstaller);
    LdUpdateModel* model = optional ? &m_optionalModel : &m_defaultModel;
    auto* thread = new LdUpdateMD5Thread(model->getCachePath(), model->installerMD5());
    m_pMD5Thread = thread;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(
        thread, &LdUpdateMD5Thread::handleMD5Result, this,
        [this, optional, clearChecking](bool bDirectInstall) {
            // The package is fixed by the captured flag, not by m_bIsOptional, which may have
            // changed since. The changelog itself is read now, so it matches the index in force
            // when the result arrives.
            const QString changelog = optional ? m_optionalModel.changelog() : m_defaultModel.changelog();
            if (clearChecking) {
                // Set before the signal goes out, so a slot of updateSelf may request a new index
                // at once.
                moveChain(Chain::Idle);
                LD_LOGI("Check Installer Version succeed");
            }
            emit updateSelf(optional, bDirectInstall, changelog);
        },
        Qt::QueuedConnection);
    thread->start();
}

// Offers the default package when the running version is the older one, which compareVersion
// answers with 2, no matter what the optional package holds. It works outside the index chain and
// leaves m_eChain alone.
void LdUpdateManager::checkIsNeedUpdateDefaultVersion()
{
    const QString defaultVersion = m_defaultModel.version();
    const int result = LdGameFileHelper::compareVersion(QString::fromLatin1(kCurrentVersion), defaultVersion);
    LD_LOGI("localVer:%s,remoteVer:%s,nCompareCurVerAndDefaultVerResult:%d", kCurrentVersion,
            utf8(defaultVersion).constData(), result);
    if (result != 2)
        return;
    if (isDownloadBusy()) {
        if (m_bDownloadStopped) {
            // A stopped download's threads are still ending: the offer follows their end.
            LD_LOGI("default version offer waits for the stopped installer download to end");
            m_bDefaultOfferWaiting = true;
            return;
        }
        LD_LOGW("installer download is running, default version offer skipped");
        return;
    }
    // Past this point the offer is being made, so one still waiting from an earlier call must not
    // bring it a second time.
    m_bDefaultOfferWaiting = false;
    m_bIsOptional = false;
    startMD5Check(false, false);
}

// Called as each of the two download threads ends. If the other one is still busy, the flag stays
// set and that thread's end brings the offer.
void LdUpdateManager::offerDefaultOnceIdle()
{
    if (!m_bDefaultOfferWaiting || isDownloadBusy())
        return;
    // Cleared before the call, which sets it again if the offer has to wait once more.
    m_bDefaultOfferWaiting = false;
    checkIsNeedUpdateDefaultVersion();
}

// Follows the version check once the index is settled. Crash reporting is started if its switch is
// 1, and the switch value is reported either way; once it is running, both are skipped. The
// background and news checks at the end run in each case.
void LdUpdateManager::handleCrashReportInit(bool retry)
{
    if (!LdCrashReport::isInited()) {
        if (m_nCrashInitSwitch == 1)
            LdCrashReport::init();
        auto* event = new LdTrackEventData(10042, QStringLiteral("crash_switch"));
        event->addProperty(QStringLiteral("crash_switch_code"),
                           m_nCrashInitSwitch == 1 ? QStringLiteral("1") : QStringLiteral("0"));
        event->addProperty(QStringLiteral("crash_switch_msg"), QStringLiteral("selfUpdate success"));
        postEvent(event);
    } else {
        LD_LOGW("CrashReport already init, skip");
    }
    checkAnimateBgRes();
    checkNewsResourceDataV2(retry);
}

// Compares the saved background with the record of the index and fetches the archive if anything
// differs. A background that is still good leads to no download and no signal.
void LdUpdateManager::checkAnimateBgRes()
{
    LdAnimateBgManager* manager = animateBgManager();
    // The answer of a folder check an older call asked for is dropped.
    const quint64 check = ++m_nAnimateBgCheck;
    // Any value but 1 turns the animation off: the saved configuration is removed and listeners
    // get a failure with an empty path.
    if (m_nAnimateBgSwitch != 1) {
        manager->removeAnimateBgConfigFile();
        emit didDownloadAnimationRes(false, QString(), m_animateBgModel.frameRate,
                                     m_animateBgModel.durationInSecond);
        LD_LOGI("AnimateSwitch:%d", m_nAnimateBgSwitch);
        return;
    }
    QString folder, md5;
    int frameRate = 0, durationInSecond = 0;
    // The cheap comparison of saved values comes first, so the frames on disk are examined just
    // when MD5, frame rate and duration all agree.
    if (manager->getLastAnimateBgInfo(folder, md5, frameRate, durationInSecond) == 0 &&
        LdAnimateBgManager::sameMd5(md5, m_animateBgModel.md5) && frameRate == m_animateBgModel.frameRate &&
        durationInSecond == m_animateBgModel.durationInSecond) {
        // The folder check looks at every frame: the manager's worker does it, and the check the
        // main window asked for at start is the same one.
        const LdAnimateBgModel record = m_animateBgModel;
        manager->checkAnimateFoldValidAsync(folder, frameRate, durationInSecond, md5, this,
                                            [this, check, record](bool valid) {
                                                LD_LOGI("bAnimateFoldValid:%d", valid ? 1 : 0);
                                                // A later call has raised the counter if the numbers
                                                // differ: an answer for check 3 is ignored once
                                                // check 4 has begun, since that one decides by a
                                                // newer record.
                                                if (check != m_nAnimateBgCheck || valid)
                                                    return;
                                                startAnimateBgThread(record);
                                            });
        return;
    }
    startAnimateBgThread(m_animateBgModel);
}

// Keeps one current fetcher. A request for the same record leaves it running, and a different
// record retires it before a new one starts.
void LdUpdateManager::startAnimateBgThread(const LdAnimateBgModel& record)
{
    LdAnimateBgManager* manager = animateBgManager();
    if (m_pAnimateBgThread) {
        // Two threads must never write one archive: a thread already fetching this record goes on.
        if (sameRecord(m_pAnimateBgThread->model(), record)) {
            LD_LOGI("animateBg thread already works on this record");
            return;
        }
        LD_LOGI("m_pAnimateBgThread is running, disconnect old connection");
        retireAnimateBgThread();
    }

    // The QThread object belongs to the thread that creates it, so the handlers below, which use
    // it as their context, run there and not on the fetcher.
    auto* thread = new LdAnimateBgUpdateThread(record);
    thread->setAnimateBgManager(manager);
    thread->setPauseUnitMs(m_options.animateBgPauseUnitMs);
    m_pAnimateBgThread = thread;
    // The thread object is the context: a signal still queued when it is freed is dropped with it.
    connect(thread, &QThread::finished, thread, [this, thread] {
        if (m_pAnimateBgThread == thread)
            m_pAnimateBgThread = nullptr;
        thread->deleteLater();
    });
    connect(thread, &LdAnimateBgUpdateThread::downloadFinshed, thread,
            [this, thread](bool bSuccess, const QString& strFilePath, int nFrameRate, int nDurationInSecond) {
                // A result of a fetcher that has since been replaced is ignored.
                if (m_pAnimateBgThread != thread)
                    return;
                LD_LOGI("download animateBg Res:%d,durationInSecond:%d,FrameRate:%d,path:%s",
                        bSuccess ? 1 : 0, nDurationInSecond, nFrameRate, utf8(strFilePath).constData());
                // The saved values are what checkAnimateBgRes compares against next time, so they
                // are written for a success alone, and before listeners hear of it.
                if (bSuccess) {
                    // The record the thread fetched, not a newer one read meanwhile.
                    const LdAnimateBgModel& fetched = thread->model();
                    animateBgManager()->saveAnimateConfigFile(fetched.frameRate, fetched.durationInSecond,
                                                              fetched.md5);
                }
                emit didDownloadAnimationRes(bSuccess, strFilePath, nFrameRate, nDurationInSecond);
            });
    thread->start(QThread::InheritPriority);
}

// Lets go of the current fetcher without waiting for it, so a new one can start while the old one
// is still ending.
void LdUpdateManager::retireAnimateBgThread()
{
    LdAnimateBgUpdateThread* old = m_pAnimateBgThread;
    m_pAnimateBgThread = nullptr;
    // This also cuts the finished handler that would have freed the thread, so deletion has to be
    // connected anew below.
    old->disconnect();
    old->abort();
    // Freed once it has ended (at once when it already has).
    connect(old, &QThread::finished, old, &QObject::deleteLater);
    // Testing after connecting leaves no gap: a thread that ends in between is caught by the
    // signal, by this test or by both, and a second deleteLater() does no harm.
    if (old->isFinished())
        old->deleteLater();
    // Threads already freed read as null and are dropped, so the list does not grow with each
    // change of record. The destructor deals with the rest.
    m_lstRetiredBgThreads.removeAll(nullptr);
    m_lstRetiredBgThreads.append(old);
}

// Requests the news feed if its switch is 1 and the model is valid. Each request takes the next
// endpoint in turn, so a retry does not go to the one that has just failed when there are several.
void LdUpdateManager::checkNewsResourceDataV2(bool retry)
{
    if (m_nNavigationBarSwitch != 1)
        return;
    if (!m_navigationBarModel.isValid()) {
        LD_LOGW("navigation bar model invalid");
        return;
    }
    // The flag stays set through the request, the parsing and the wait for a retry, so a fresh
    // index read in that time does not start a second feed request.
    if (m_bNewsRunning) {
        LD_LOGW("Request news resource data is running");
        return;
    }
    m_bNewsRunning = true;
    const QStringList& endpoints = m_navigationBarModel.cdnUrls;
    // With three endpoints, the counter values 0, 1, 2, 3 select 0, 1, 2, 0. Unsigned arithmetic
    // keeps the position valid after the counter passes the int range. The list must hold at least
    // one endpoint, or the modulo would divide by zero.
    const int index = int(uint(m_nNewsIndex) % uint(endpoints.size()));
    m_nNewsIndex = int(uint(m_nNewsIndex) + 1u);
    const QString url = endpoints.at(index) + m_navigationBarModel.path;
    LD_LOGI("start request NewsResourceData: %s", utf8(url).constData());
    auto* thread = new LdRequestThread();
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &LdRequestThread::requestFinished, this,
            [this, retry](int error, const QString& data) { onNewsReply(retry, error, data); });
    thread->setRequest(url, nullptr);
    // Has to be set before start(), as the limit applies to the transfer the thread is about to
    // make.
    thread->setMaxBodyBytes(kMaxNewsFeedBytes);
    thread->start();
}

// A failed request goes straight to onNewsFailed; a body is parsed on the pool and comes back
// through onNewsParsed. m_bNewsRunning stays set on both ways and is cleared where they end.
void LdUpdateManager::onNewsReply(bool retry, int error, const QString& data)
{
    if (error != 0) {
        const QString message = QStringLiteral("home request data invalid error, ") + bodyHead(data);
        LdEventReport::reportServerErrorMessage(utf8(message).constData(), -1);
        onNewsFailed(retry, error, 0, data);
        return;
    }
    // Parsing a feed of a few MB takes long enough to stall the window: a worker does it, and the
    // records it makes belong to the model manager's thread.
    QThread* recordThread = gameModelManager()->thread();
    // QString shares its contents, so capturing the body does not duplicate a large text. It is
    // handed on to onNewsParsed because a failure event quotes its beginning.
    m_newsParsePool.start([this, retry, data, recordThread] {
        const std::shared_ptr<LdGameModelManager::ParsedFeed> feed =
            LdGameModelManager::parse(data.toUtf8(), recordThread);
        // This object waits for the job before it goes, so the call finds it alive.
        QMetaObject::invokeMethod(
            this, [this, retry, data, feed] { onNewsParsed(retry, data, feed); }, Qt::QueuedConnection);
    });
}

// Takes over the parsed records on this object's thread; an answer of 0 from adopt() means
// success, and anything else is treated like a failed request.
void LdUpdateManager::onNewsParsed(bool retry, const QString& data,
                                   const std::shared_ptr<LdGameModelManager::ParsedFeed>& feed)
{
    const int parseResult = gameModelManager()->adopt(feed);
    if (parseResult == 0) {
        m_nNewsFailuresInRow = 0;
        LD_LOGI("acquire news data succeed");
        // The running flag is still set while the slots run, so one that asks for the feed again
        // from here is turned away.
        emit SignalNewsResourceDataUpdate();
        m_bNewsRunning = false;
        postEvent(new LdTrackEventData(10007, QStringLiteral("starter_init_end")));
        return;
    }
    onNewsFailed(retry, 0, parseResult, data);
}

// Common end of both failures: a failed request comes with an error and parseResult 0, a refused
// feed with error 0 and a parse code. The failure event is posted each time, before it is decided
// whether to try again.
void LdUpdateManager::onNewsFailed(bool retry, int error, int parseResult, const QString& data)
{
    LD_LOGW("request news Data error: %d, parse err: %d", error, parseResult);
    auto* event = new LdTrackEventData(10008, QStringLiteral("starter_init_fail"));
    event->setResult(error, bodyHead(data));
    postEvent(event);
    // Without retry the feed is given up for now, and the cleared flag lets the next index read
    // ask for it.
    if (!retry) {
        m_bNewsRunning = false;
        return;
    }
    // The body text is what tells an oversized feed from other request errors, so the comparison
    // needs the exact text of the request class.
    if (error != 0 && data == QLatin1String(LdClientRequest::kBodyTooLargeText)) {
        // The same feed would be refused again, in full, each time: the next read of the index
        // asks for it, which is when the publisher may have changed it.
        LD_LOGW("news feed over %lld bytes, asked again with the next launcher index", kMaxNewsFeedBytes);
        m_bNewsRunning = false;
        return;
    }
    // Reset by a successful feed alone, so the delay keeps growing through a mix of request and
    // parse failures. It shares its upper limit with the index retries.
    ++m_nNewsFailuresInRow;
    m_nLastNewsRetryDelayMs =
        indexRetryDelayMs(m_nNewsFailuresInRow, m_options.newsRetryMs, m_options.indexRetryMaxMs);
    LD_LOGI("news feed failed %d time(s) in a row, next try in %d ms", m_nNewsFailuresInRow,
            m_nLastNewsRetryDelayMs);
    // The running flag covers the wait as well, so it must be cleared right before the call that
    // tests it.
    auto fire = [this] {
        LD_LOGI("retry request NewsData");
        m_bNewsRunning = false;
        checkNewsResourceDataV2(true);
    };
    if (m_options.newsRetryScheduler) {
        QPointer<LdUpdateManager> self(this);
        m_options.newsRetryScheduler(m_nLastNewsRetryDelayMs, [self, fire] {
            if (self)
                fire();
        });
    } else {
        QTimer::singleShot(m_nLastNewsRetryDelayMs, Qt::PreciseTimer, this, fire);
    }
}

// Begins with an endpoint test, which leads on to the real download. A call during a live download
// or test starts nothing new, while one after stopDownload() first clears away what is still
// ending.
void LdUpdateManager::startDownload()
{
    if (m_pUpdateThread && m_pUpdateThread->isRunning()) {
        if (!m_bDownloadStopped) {
            LD_LOGW("installer download is running");
            return;
        }
        // Stopped but not yet ended: its transfer is cancelled, so this wait is short.
        m_pUpdateThread->wait();
    }
    if (m_pCDNCheckThread && m_bDownloadStopped) {
        // A cancelled endpoint test would end without a download; a fresh one replaces it.
        LdUpdateCDNCheckThread* old = m_pCDNCheckThread;
        m_pCDNCheckThread = nullptr;
        old->disconnect();
        delete old;
    }
    m_bDownloadStopped = false;
    // The user downloads again: an offer waiting for the stopped download is moot.
    m_bDefaultOfferWaiting = false;
    if (!m_pCDNCheckThread) {
        // The test takes the package chosen at this moment and hands the same model on to the
        // update thread, so the choice must not change until the download ends.
        auto* thread = new LdUpdateCDNCheckThread(chosenModel());
        thread->setTestDurationMs(m_options.endpointTestMs);
        m_pCDNCheckThread = thread;
        // The thread object is the context, so nothing it queued outlives it.
        connect(thread, &LdUpdateCDNCheckThread::downloadReceiveSize, thread, [this](qlonglong size) {
            // Collects bytes until the next tick moves them into the downloaded total.
            QMutexLocker locker(&m_mutex);
            m_llBytesThisTick += size;
        });
        connect(thread, &LdUpdateCDNCheckThread::resetDownloadProgress, thread, [this](qlonglong size) {
            QMutexLocker locker(&m_mutex);
            // The test may report a new starting point. The total is set to it, and bytes counted
            // towards the old one are dropped, or the next tick would add them on top.
            m_llDownloadedBytes = size;
            m_llBytesThisTick = 0;
        });
        connect(thread, &LdUpdateCDNCheckThread::didFinish, thread,
                [this, thread](LdUpdateModel* model, bool complete, bool canceled) {
                    onEndpointTestFinished(thread, model, complete, canceled);
                });
    }
    // A test that has ended already reported (its result may still be queued): never run it twice.
    if (!m_pCDNCheckThread->isRunning() && !m_pCDNCheckThread->isFinished())
        m_pCDNCheckThread->start();
    if (!m_pSpeedTimer->isActive())
        m_pSpeedTimer->start(m_options.speedTickMs);
}

// Decides what follows the endpoint test: if it already completed the installer, the download ends
// here; otherwise the update thread takes over. A cancelled test leads to neither and emits no
// didFinished.
void LdUpdateManager::onEndpointTestFinished(LdUpdateCDNCheckThread* thread, LdUpdateModel* model,
                                             bool complete, bool canceled)
{
    // The test's pointer is still set while the download is started, so isDownloadBusy() sees no
    // gap between the two threads.
    if (!canceled) {
        if (complete) {
            endProgressReports();
            emit didFinished();
        } else
            startDownloadImpl(model);
    }
    qint64 downloaded = 0;
    {
        QMutexLocker locker(&m_mutex);
        downloaded = m_llDownloadedBytes;
    }
    LD_LOGI("canceled:%d, bDownloadComplete:%d,downloadSize=%lld", canceled ? 1 : 0, complete ? 1 : 0,
            static_cast<long long>(downloaded));
    // The first call cuts what is connected to the manager, the second the handlers that have the
    // thread itself as context, including the one running now, which Qt permits.
    thread->disconnect(this);
    thread->disconnect(thread);
    // startDownload() may have put a newer test in place, whose pointer must survive.
    if (m_pCDNCheckThread == thread)
        m_pCDNCheckThread = nullptr;
    thread->deleteLater();
    // Has to come after the pointer is cleared, since the download would otherwise still count as
    // busy and the waiting offer would stay behind.
    offerDefaultOnceIdle();
}

void LdUpdateManager::startDownloadImpl(LdUpdateModel* model)
{
    {
        QMutexLocker locker(&m_mutex);
        m_llDownloadedBytes = 0;
        m_llBytesThisTick = 0;
    }
    if (!model) {
        LD_LOGI("model is null");
        // The caller waits for the end of this download, failed or not.
        emit didFinished();
        return;
    }
    // The thread object is made once and reused by later downloads, and its signals are connected
    // here alone, so a second run does not report twice.
    if (!m_pUpdateThread) {
        m_pUpdateThread = new LdUpdateThread(model);
        connect(m_pUpdateThread, &LdUpdateThread::progress, this, [this](qlonglong size) {
            QMutexLocker locker(&m_mutex);
            m_llBytesThisTick += size;
        });
        connect(m_pUpdateThread, &LdUpdateThread::error, this, &LdUpdateManager::onDownloadError);
        connect(m_pUpdateThread, &QThread::finished, this, [this] {
            if (!m_bDefaultOfferWaiting)
                return;
            // Sent from the thread's last steps, so this join returns at once; without it the
            // thread may still count as running here, and no later signal would bring the offer.
            m_pUpdateThread->wait();
            offerDefaultOnceIdle();
        });
        connect(m_pUpdateThread, &LdUpdateThread::finished, this, [this] {
            qint64 downloaded = 0;
            {
                QMutexLocker locker(&m_mutex);
                downloaded = m_llDownloadedBytes;
            }
            // The remaining bytes are reported first, so listeners see the final progress before
            // they hear of the end.
            endProgressReports();
            emit didFinished();
            LD_LOGI("finished: %lld", static_cast<long long>(downloaded));
        });
    } else {
        // A stopped run may still be ending; the package is only handed over to an idle thread.
        m_pUpdateThread->wait();
        m_pUpdateThread->setModel(model);
    }
    m_pUpdateThread->start();
}

// Listeners learn of a failure through didFinished, the same signal a success sends, so they have
// to check the installer to tell the two apart. The message itself goes to the log and the event.
void LdUpdateManager::onDownloadError(const QString& message)
{
    LD_LOGI("failed to Install update:%s, bOption:%d ", utf8(message).constData(), m_bIsOptional ? 1 : 0);
    auto* event = new LdTrackEventData(10014, QStringLiteral("starter_update_fail"));
    event->addProperty(QStringLiteral("starter_targetVersion"), chosenModel()->version());
    event->setResult(-1, QStringLiteral("download error, %1").arg(message));
    postEvent(event);
    endProgressReports();
    emit didFinished();
}

// Asks both threads to stop and returns without waiting for them. The cached part stays on disk,
// as nothing here removes it.
void LdUpdateManager::stopDownload()
{
    // Tells startDownload() and checkIsNeedUpdateDefaultVersion() that a thread still running is
    // on its way out and not a live download.
    m_bDownloadStopped = true;
    if (m_pSpeedTimer->isActive())
        m_pSpeedTimer->stop();
    if (m_pUpdateThread)
        m_pUpdateThread->stop();
    if (m_pCDNCheckThread)
        m_pCDNCheckThread->cancel();
}

// Passes on a tick without bytes as well, so a stalled transfer is shown with a speed of 0KB
// instead of its last rate.
void LdUpdateManager::onSpeedTick()
{
    qint64 bytes = 0;
    {
        QMutexLocker locker(&m_mutex);
        bytes = m_llBytesThisTick;
        m_llBytesThisTick = 0;
    }
    checkDownloadSpeed(bytes);
}

// Stops the ticks and reports what came in since the last one, which would otherwise be missing
// from the final progress. If the timer is already idle nothing is reported, so calling this twice
// is harmless.
void LdUpdateManager::endProgressReports()
{
    if (!m_pSpeedTimer->isActive())
        return;
    m_pSpeedTimer->stop();
    qint64 bytes = 0;
    {
        QMutexLocker locker(&m_mutex);
        bytes = m_llBytesThisTick;
    }
    if (bytes > 0)
        checkDownloadSpeed(bytes);
}

// Adds the bytes of one tick to the total and emits the progress. Speed and time left are both
// figured per tick, so they read as per second when speedTickMs is 1000.
void LdUpdateManager::checkDownloadSpeed(qint64 bytes)
{
    if (bytes < 0)
        return;
    qint64 downloaded = 0;
    {
        QMutexLocker locker(&m_mutex);
        m_llDownloadedBytes += bytes;
        m_llBytesThisTick = 0;
        downloaded = m_llDownloadedBytes;
    }
    LD_LOGI("%lld", static_cast<long long>(downloaded));
    const qint64 total = chosenModel()->installerSize();

    QString leftTime;
    // A tick without bytes gives no rate to divide by, so the time left is shown as dashes.
    if (bytes == 0) {
        leftTime = QStringLiteral("--:--:--");
    } else {
        const qint64 remaining = total - downloaded;
        // An installer size of 0 would make the modulo divide by zero, so 1 takes its place.
        const qint64 divisor = total == 0 ? 1 : total;
        // With a total of 1000, 400 downloaded and 250 in this tick, 600 / 250 gives 2 and the
        // rest adds 1, so 3 is shown.
        const qint64 seconds = remaining / bytes + (remaining % divisor != 0 ? 1 : 0);
        LdCommonUtil::formatSeconds(leftTime, seconds);
    }
    QString speed = QStringLiteral("0KB");
    if (bytes >= 1)
        LdFileUtil::formatSize(bytes, speed);
    QString downloadedText, totalText;
    LdFileUtil::formatSize(downloaded, downloadedText);
    LdFileUtil::formatSize(total, totalText);
    const QString sizeText = QStringLiteral("%1/%2").arg(downloadedText, totalText);
    const float percent = total < 1 ? 0.0f : float(downloaded) * 100.0f / float(total);
    emit didDownladoSize(percent, sizeText, leftTime, speed);
    // Once the full size is reached the timer is stopped here, and endProgressReports() then finds
    // it idle and sends no second final report.
    if (downloaded >= total) {
        LD_LOGW("update finished");
        if (m_pSpeedTimer->isActive())
            m_pSpeedTimer->stop();
    }
}

// Blocking counterpart of restartIntoInstallerAsync(): it copies and checks on the calling thread.
// It passes an empty progress callback, so there is neither progress nor a way to cancel.
bool LdUpdateManager::restartIntoInstaller()
{
    LdUpdateModel* model = chosenModel();
    const QString path = model->getCachePath();
    // What runs is a private copy checked as it was made: the cache file may change meanwhile.
    QString copy;
    QString reason;
    bool wrong = false;
    if (path.isEmpty() ||
        !LdInstallerRunCopy::make(path, model->installerMD5(), LdInstallerRunCopy::runFolderFor(path), &copy,
                                  &reason, installerBound(model->installerSize()), {}, &wrong)) {
        LD_LOGW("installer copy refused: %s", utf8(reason).constData());
        // Just a file found to be wrong is removed. After another kind of failure it stays in the
        // cache and can be tried again.
        if (wrong)
            removeWrongInstaller(path, reason);
        const QString message = QStringLiteral("installer invalid, no restart: ") + path;
        LdEventReport::reportSelfErrorMessage(utf8(message).constData(), -1);
        return false;
    }
    return appManager()->updateRestartApp(copy);
}
