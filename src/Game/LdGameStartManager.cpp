/*
 * Launches the game and follows it until it ends. StartGame asks the request manager for a fresh
 * game index, or skips that step before the first index data are in; the answer leads to the
 * optional MD5 check on a worker thread and then to HandleStartupGameProcess, which starts a
 * detached process. A timer then looks for that pid, and its absence emits SignalGameExit, which
 * reports the exit and checks the version again. Init must run first, because it connects the
 * request manager's answers and loads the stored RHI options that supply the command line. Apart
 * from the hashing, the steps run on the manager's own thread and share m_bIsRunning and the start
 * token.
 */
#include "Game/LdGameStartManager.h"

#include "Common/LdLog.h"
#include "File/LdFilePreference.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameRequestManager.h"
#include "Platform/LdProcess.h"
#include "Platform/LdTick.h"
#include "Report/LdEventReport.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdSystem.h"
#include "System/LdlanguageManager.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdFileHash.h"
#include "Utils/LdInputValidator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstring>
#include <memory>

namespace {
// Guards the check and the creation in createInstance; instance() reads the atomic pointer without
// taking it.
QMutex s_instanceMutex;
std::atomic<LdGameStartManager*> s_instance{nullptr};

// When the watch last logged the processes it saw; shared by every manager of the process.
std::atomic<quint32> s_lastWatchLogTick{0};
// Tells "not logged yet" apart from a tick value of 0, so the first scan logs whatever the tick
// counter shows.
std::atomic_bool s_watchLogged{false};

// Returns the bytes by value. The constData() pointers taken from it in the log calls stay valid
// until the end of that whole statement, so they must not be stored.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// A JSON number equal to 1; "1" as text or true do not count.
bool isOn(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == 1.0;
}

// Callers allocate the event, fill it in completely and do not touch it after this call. It also
// runs on the key-file worker thread, by way of CheckKeyFileMD5SubThreadTask.
void sendEvent(LdTrackEventData* event)
{
    LdTrackReportThread::instance()->pushReportTrackData(event);
}
} // namespace

// Makes the process-wide manager once. A later call leaves the existing one in place, ignores its
// own parent argument and does not run Init again.
void LdGameStartManager::createInstance(QObject* parent)
{
    LdGameStartManager* made = nullptr;
    {
        QMutexLocker locker(&s_instanceMutex);
        if (!s_instance.load()) {
            made = new LdGameStartManager(parent);
            s_instance.store(made);
        }
    }
    if (!made)
        return;
    // Runs after the lock is released: Init reads files and calls other managers, and QMutex is
    // not recursive, so a call back into createInstance from there would block for good under the
    // lock.
    made->Init();
    // A key-file check still hashing when the launcher quits ends before the process does.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, made,
                [made]() { made->waitForKeyFileChecks(5000); });
}

LdGameStartManager* LdGameStartManager::instance()
{
    return s_instance.load();
}

LdGameStartManager::LdGameStartManager(QObject* parent) : LdGameStartManager(Services(), parent) {}

// Wires up the manager's own timers and signals. The connections to the request manager wait for
// Init, so a manager that was just constructed does not react to answers yet.
LdGameStartManager::LdGameStartManager(const Services& services, QObject* parent)
    : QObject(parent), m_services(services)
{
    // Queued connections look up argument types by their registered name; without this one, a
    // queued delivery of the done signals would be dropped.
    qRegisterMetaType<LdEXE::GAME_CHECK_RESULT_FROM>("LdEXE::GAME_CHECK_RESULT_FROM");

    m_pWatchTimer = new QTimer(this);
    m_pWatchTimer->setInterval(m_limits.watchIntervalMs);
    connect(m_pWatchTimer, &QTimer::timeout, this, &LdGameStartManager::CheckGameRunning);

    m_pStartGiveUpTimer = new QTimer(this);
    m_pStartGiveUpTimer->setSingleShot(true);
    // Qt's default coarse timers may be off by about 5 percent; the give-up limits are kept to the
    // millisecond range instead.
    m_pStartGiveUpTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pStartGiveUpTimer, &QTimer::timeout, this, &LdGameStartManager::onStartAnswerGiveUp);

    m_pExitGiveUpTimer = new QTimer(this);
    m_pExitGiveUpTimer->setSingleShot(true);
    m_pExitGiveUpTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pExitGiveUpTimer, &QTimer::timeout, this, &LdGameStartManager::onExitAnswerGiveUp);

    // Slots run in the order they were connected, so the version check is asked for before the
    // exit is reported.
    connect(this, &LdGameStartManager::SignalGameExit, this,
            &LdGameStartManager::CheckGameVersionAfterGameExit);
    connect(this, &LdGameStartManager::SignalGameExit, this, &LdGameStartManager::ReportGameExit);
    // Queued, so the launch starts from the event loop after the handler of the finished thread
    // has returned, not nested inside it.
    connect(
        this, &LdGameStartManager::SignalInternalCheckSucceed, this,
        [this]() {
            LD_LOGI("Check Key File MD5 succeed");
            HandleStartupGameProcess();
        },
        Qt::QueuedConnection);
    connect(
        this, &LdGameStartManager::SignalInternalCheckFailed, this,
        [this]() {
            LD_LOGW("Check Key File MD5 failed");
            emit SignalCheckKeyFileMD5Failed();
        },
        Qt::QueuedConnection);
}

// Stops the timers first so that no scan or give-up begins during the wait. A worker that outlasts
// the wait holds copies of its input, and its result handler is tied to this object, so it goes
// away with it.
LdGameStartManager::~LdGameStartManager()
{
    m_pWatchTimer->stop();
    m_pStartGiveUpTimer->stop();
    m_pExitGiveUpTimer->stop();
    if (!waitForKeyFileChecks(30000))
        LD_LOGW("key file check still running at the end of the start manager");
}

// A running watch timer takes the new interval at once. The give-up limit is read when a wait
// begins, so a wait already under way keeps the old one.
void LdGameStartManager::setTimeLimits(const TimeLimits& limits)
{
    m_limits = limits;
    m_pWatchTimer->setInterval(m_limits.watchIntervalMs);
}

// Waits for the hashing threads and returns false if one is still running. Their results are not
// handled during the wait: the finished handlers are queued and run once the event loop is back.
bool LdGameStartManager::waitForKeyFileChecks(int waitMs)
{
    // One deadline covers the whole list, not one per thread. With waitMs 5000 and a first thread
    // that takes 3000 ms, the second has 2000 ms left. Negative values count as 0, which just
    // tests the state.
    QDeadlineTimer deadline(qMax(0, waitMs));
    bool allEnded = true;
    for (const QPointer<QThread>& thread : qAsConst(m_lstKeyFileThreads)) {
        if (thread && !thread->wait(deadline))
            allEnded = false;
    }
    return allEnded;
}

// Prefers the object passed in Services and falls back to the process-wide one. The choice is made
// at each call, so the singleton is not touched when a replacement is given. The next accessors
// work the same way.
LdGameRequestManager* LdGameStartManager::requests() const
{
    return m_services.requests ? m_services.requests : LdGameRequestManager::instance();
}

LdGameFileDataManager* LdGameStartManager::store() const
{
    return m_services.store ? m_services.store : LdGameFileDataManager::instance();
}

LdGameFileManager* LdGameStartManager::fileManager() const
{
    return m_services.fileManager ? m_services.fileManager : LdGameFileManager::instance();
}

LdFilePreference* LdGameStartManager::preference() const
{
    return m_services.preference ? m_services.preference : LdFilePreference::instance();
}

// Evaluated at each use rather than stored, so a changed cache folder is seen by the next read or
// write.
QString LdGameStartManager::cachePath() const
{
    return m_services.cachePath ? m_services.cachePath() : LdSystem::instance()->getGameCachePath();
}

QString LdGameStartManager::languageCode() const
{
    return m_services.languageCode ? m_services.languageCode()
                                   : LdlanguageManager::instance()->currentLanguageCode();
}

// Connects to the request manager once, guarded by m_bInitDone, because a second connection would
// handle each answer twice. The stored options are read again on every call.
void LdGameStartManager::Init()
{
    if (!m_bInitDone) {
        m_bInitDone = true;
        LdGameRequestManager* manager = requests();
        connect(manager, &LdGameRequestManager::doneRequestGameListDataFromStartupGame, this,
                &LdGameStartManager::HandleRequestGameListDataFromStartupGame);
        connect(manager, &LdGameRequestManager::doneRequestGameListDataFromAfterExitGame, this,
                &LdGameStartManager::HandleRequestGameListDataAfterExitGame);
    }

    const QByteArray cacheText =
        readRhiText(QLatin1String(kRhiCacheFileName), "cache", QStringLiteral("rhiOptionCache"));
    QJsonParseError cacheError{};
    const QJsonDocument cacheDoc = QJsonDocument::fromJson(cacheText, &cacheError);
    if (cacheDoc.isObject()) {
        // Set before ReadConfig, which takes its input from this member and not from a parameter.
        m_objServerOption = cacheDoc.object();
        LD_LOGI("read cache m_nRHIOptionCache: %s", cacheText.constData());
        ReadConfig();
    } else {
        LD_LOGW("read cache m_nRHIOptionCache invalid, parseError: %s, content: %s",
                utf8(cacheError.errorString()).constData(),
                utf8(LdInputValidator::printable(QString::fromUtf8(cacheText))).constData());
    }

    // Read after the cache because ReadConfig may have reset the user's choice to -1. This
    // restores the choice with the option it was made for, and the next server configuration keeps
    // it if its backup option is the same.
    const QByteArray settingText =
        readRhiText(QLatin1String(kRhiSettingFileName), "setting", QStringLiteral("rhiOptionSet"));
    QJsonParseError settingError{};
    const QJsonDocument settingDoc = QJsonDocument::fromJson(settingText, &settingError);
    const QJsonObject setting = settingDoc.object();
    // A setting of another type is ignored completely, so the values left by ReadConfig stay in
    // force.
    if (settingDoc.isObject() &&
        setting.value(QStringLiteral("type")).toString() == QLatin1String(kBackupControlType)) {
        m_strRHISettingType = QLatin1String(kBackupControlType);
        const QJsonValue cmdOption = setting.value(QStringLiteral("cmdOption"));
        if (cmdOption.isString())
            m_strRHIBackupCmdOption = cmdOption.toString();
        // 1 means the backup option and 0 the main one, as UpdateUserRHIBackupSetting writes them.
        // A missing or non-numeric value leaves the present choice alone.
        const QJsonValue set = setting.value(QStringLiteral("set"));
        if (set.isDouble())
            m_nRHIBackupOptionUserSet = set.toInt();
    } else {
        LD_LOGW("read cache m_nRHIOptionUserSet invalid, parseError: %s, content: %s",
                utf8(settingError.errorString()).constData(),
                utf8(LdInputValidator::printable(QString::fromUtf8(settingText))).constData());
    }
}

// Returns the text of a stored option, from the cache folder if possible and else from the
// preferences. The result may be empty or invalid JSON; the caller finds out by parsing it.
QByteArray LdGameStartManager::readRhiText(const QString& fileName, const char* what,
                                           const QString& preferenceKey)
{
    QByteArray text;
    const QString folder = cachePath();
    if (folder.isEmpty()) {
        LD_LOGW("read Rhi option %s failed, err: app cache path is empty", what);
    } else {
        QFile file(folder + "/" + fileName);
        if (file.exists()) {
            // At most kMaxRhiFileBytes are read. A longer file is cut there, and its JSON text
            // then normally fails to parse.
            if (!file.open(QIODevice::ReadOnly))
                LD_LOGW("read Rhi option %s failed, can not open, err: %s from %s", what,
                        utf8(file.errorString()).constData(), utf8(file.fileName()).constData());
            else
                text = file.read(kMaxRhiFileBytes);
        }
    }
    // The preference is asked when the file is absent, cannot be opened or holds just white space.
    // A file with broken JSON does not get here, so it is not replaced by the preference.
    if (text.trimmed().isEmpty()) {
        QString stored;
        if (preference()->read(preferenceKey, stored) == 0)
            text = stored.toUtf8();
    }
    return text;
}

// Stores an option object as compact JSON and returns true once it is in place.
bool LdGameStartManager::writeRhiFile(const QString& fileName, const QJsonObject& object, const char* what,
                                      const char* kind)
{
    const QString folder = cachePath();
    if (folder.isEmpty()) {
        LD_LOGW("update Rhi option %s failed, err: app cache path is empty", what);
        return false;
    }
    const QByteArray data = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a failure at any
    // step below leaves the previous file intact for the next launch.
    QSaveFile file(folder + "/" + fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        LD_LOGW("sync %s json failed, open failed, err: %s, to %s", kind,
                utf8(file.errorString()).constData(), utf8(file.fileName()).constData());
        return false;
    }
    const qint64 written = file.write(data);
    if (written != data.size()) {
        LD_LOGW("sync %s json failed, write size wrong %lld != %lld, to %s", kind,
                static_cast<long long>(written), static_cast<long long>(data.size()),
                utf8(file.fileName()).constData());
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        LD_LOGW("sync %s json failed, commit failed, err: %s, to %s", kind,
                utf8(file.errorString()).constData(), utf8(file.fileName()).constData());
        return false;
    }
    return true;
}

// Takes over the RHI part of a server configuration, stores it and tells the UI.
void LdGameStartManager::UpdateServerConfig(const QJsonObject& root)
{
    QJsonObject option;
    // Keeps just these two keys. An absent one stays absent, since ReadConfig treats a missing
    // switch as "no options" without reporting an error, but a switch of the wrong type as a
    // configuration error.
    for (const char* key : {"RHIOptionSwitch", "RHIOptionList"}) {
        const QJsonValue value = root.value(QLatin1String(key));
        if (!value.isUndefined())
            option.insert(QLatin1String(key), value);
    }
    m_objServerOption = option;
    // The options change only once they are on disk, so the next launch starts with the same ones.
    if (!writeRhiFile(QLatin1String(kRhiCacheFileName), option, "cache", "cache"))
        return;
    ReadConfig();
    // Sent even when ReadConfig rejected the options, so that listeners can ask
    // GetRHIBackupSetting again and learn that they are no longer valid.
    emit SignalBackupControlUIChanged();
}

// A missing key turns the check off, because an undefined value does not pass isOn.
void LdGameStartManager::ReadCheckExeIsRunningConfig(const QJsonObject& root)
{
    m_bCheckExeIsRunningSwitch = isOn(root.value(QStringLiteral("checkExeIsRunning")));
}

// Replaces the list on each call, with an empty one when the switch is off. Entries that are not
// text, or are empty, are left out.
void LdGameStartManager::ReadKeyFileCheckConfig(const QJsonObject& root)
{
    m_bKeyFileCheckSwitch = isOn(root.value(QStringLiteral("keyFileCheckSwitch")));
    QStringList files;
    if (m_bKeyFileCheckSwitch) {
        const QJsonArray list = root.value(QStringLiteral("keyFileCheckList")).toArray();
        for (const QJsonValue& entry : list) {
            if (entry.isString() && !entry.toString().isEmpty())
                files.append(entry.toString());
        }
    }
    m_lstKeyFiles = files;
}

// For malformed configurations: it reports the error as well as marking the options invalid.
// Options that are absent or switched off are marked invalid without a report.
void LdGameStartManager::configError(const char* message)
{
    LD_LOGW("%s", message);
    LdEventReport::reportSelfErrorMessage(message, -1);
    m_bRHIOptionValid = false;
}

// Turns m_objServerOption into the main and backup options. It needs the switch at 1 and exactly
// two items, one with isShow 1 (the backup) and one without (the main). On failure
// m_bRHIOptionValid is false and the game starts without an option.
bool LdGameStartManager::ReadConfig()
{
    m_bRHIOptionValid = true;
    const QJsonValue optionSwitch = m_objServerOption.value(QStringLiteral("RHIOptionSwitch"));
    if (optionSwitch.isUndefined()) {
        m_bRHIOptionValid = false;
        return false;
    }
    if (!optionSwitch.isDouble()) {
        configError("config error, RHIOptionSwitch is invalid");
        return false;
    }
    const QJsonValue optionList = m_objServerOption.value(QStringLiteral("RHIOptionList"));
    if (!optionList.isArray()) {
        configError("config error, RHIOptionList is invalid");
        return false;
    }
    const QJsonArray list = optionList.toArray();
    if (optionSwitch.toDouble() != 1.0 || list.size() != 2) {
        m_bRHIOptionValid = false;
        return false;
    }

    // One item that is not an object rejects the whole list, not just that item.
    bool itemInvalid = false;
    QJsonObject mainItem;
    QJsonObject backupItem;
    bool hasMain = false;
    bool hasBackup = false;
    for (const QJsonValue& item : list) {
        if (!item.isObject()) {
            itemInvalid = true;
            continue;
        }
        const QJsonObject object = item.toObject();
        // A missing or non-numeric isShow becomes -1 and counts as main. Values 0 and 1 give a
        // main and a backup item; 1 and 1 give two backups, so hasMain stays false and the list is
        // rejected below.
        if (object.value(QStringLiteral("isShow")).toInt(-1) == 1) {
            backupItem = object;
            hasBackup = true;
        } else {
            mainItem = object;
            hasMain = true;
        }
    }
    if (itemInvalid) {
        configError("config error, RHIOptionList item is invalid");
        return false;
    }
    if (!hasMain || !hasBackup) {
        configError("config error, RHIOptionList item isShow is invalid");
        return false;
    }

    // Written before the remaining checks, so it can change although the configuration is then
    // rejected. Readers must look at m_bRHIOptionValid first, as currentCmdOption does.
    m_strRHIMainCmdOption = mainItem.value(QStringLiteral("cmdOption")).toString();
    // Held in a local variable until the checks have passed: the comparison below needs the old
    // option to decide whether the user's choice still applies.
    const QString backupCandidate = backupItem.value(QStringLiteral("cmdOption")).toString();
    if (m_strRHIMainCmdOption.isEmpty() || backupCandidate.isEmpty()) {
        configError("config error, RHIOptionList item cmdOption is invalid");
        return false;
    }
    // The text is chosen for the language of this moment and stays until ReadConfig runs again. If
    // the language has no entry, the whole configuration is rejected, the main option included.
    m_strRHIBackupOptionText =
        backupItem.value(QStringLiteral("text")).toObject().value(languageCode()).toString();
    if (m_strRHIBackupOptionText.isEmpty()) {
        configError("config error, RHIOptionList item text is invalid");
        return false;
    }
    // A new backup option is not what the user chose: the choice starts over.
    if (backupCandidate != m_strRHIBackupCmdOption) {
        m_strRHIBackupCmdOption = backupCandidate;
        // -1 means no choice, and currentCmdOption then gives the main option. If the user had set
        // 1 for backup option A and the server now sends B, the next start uses the main option
        // until the user chooses again.
        m_nRHIBackupOptionUserSet = -1;
    }
    LD_LOGI(
        "m_bRHIOptionValid: %d, m_strRHIMainCmdOption: %s, m_strRHISettingType: %s, m_strRHIBackupCmdOption: "
        "%s, m_strRHIBackupOptionText: %s, m_nRHIBackupOptionUserSet: %d",
        m_bRHIOptionValid ? 1 : 0, utf8(m_strRHIMainCmdOption).constData(),
        utf8(m_strRHISettingType).constData(), utf8(m_strRHIBackupCmdOption).constData(),
        utf8(m_strRHIBackupOptionText).constData(), m_nRHIBackupOptionUserSet);
    return true;
}

// Read valid first: after a rejected configuration, text can still hold the label of an earlier
// one.
void LdGameStartManager::GetRHIBackupSetting(bool& valid, bool& backupChosen, QString& text) const
{
    valid = m_bRHIOptionValid;
    backupChosen = m_nRHIBackupOptionUserSet == 1;
    text = m_strRHIBackupOptionText;
}

// The choice counts for this run even if it cannot be written. The option is saved with it so that
// a later configuration can tell whether the choice was made for the same option.
void LdGameStartManager::UpdateUserRHIBackupSetting(bool state)
{
    m_nRHIBackupOptionUserSet = state ? 1 : 0;
    const QJsonObject setting{{QStringLiteral("type"), QLatin1String(kBackupControlType)},
                              {QStringLiteral("cmdOption"), m_strRHIBackupCmdOption},
                              {QStringLiteral("set"), m_nRHIBackupOptionUserSet}};
    writeRhiFile(QLatin1String(kRhiSettingFileName), setting, "setting", "setting");
}

QString LdGameStartManager::currentCmdOption() const
{
    if (!m_bRHIOptionValid)
        return QString();
    return m_nRHIBackupOptionUserSet == 1 ? m_strRHIBackupCmdOption : m_strRHIMainCmdOption;
}

QStringList LdGameStartManager::GetStartupArguments() const
{
    // The option goes in as one list entry and is not split at spaces.
    return QStringList{currentCmdOption()};
}

// Returns an empty path when the install folder or the program in it is missing;
// HandleStartupGameProcess takes that as "game does not exist".
QString LdGameStartManager::GetGameExePath() const
{
    const QString folder = fileManager()->getInstallDirectory();
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QString();
    const QString exe = folder + "/" + QLatin1String(kGameExeName);
    return QFileInfo(exe).isFile() ? exe : QString();
}

void LdGameStartManager::StartGame()
{
    LD_LOGI("user start game");
    sendEvent(new LdTrackEventData(10017, QStringLiteral("starter_game_open_begin")));

    const bool done = requests()->hasDoneFirstRequestGameData();
    LD_LOGI("bHasDoneRequestGameData: %d", done ? 1 : 0);
    // Until the first game data have been read, the start does not wait for the servers and goes
    // straight to the key-file check with what is known locally.
    if (!done) {
        CheckKeyFileMD5();
        return;
    }
    emit SignalStartGameHideMainWidget();
    LD_LOGI("clear key files md5 config, make sure getting the latest config");
    // Cleared before the request, so that a list or hashes from an earlier index are not used to
    // judge files of a newer version.
    m_lstKeyFiles.clear();
    store()->clearCurrentFileMd5s();
    // The token is in place before the request: a request that fails at once answers at once.
    m_nWaitingStartToken = ++m_nStartSerial;
    // The return value is not needed: a request that did not start has either answered already or
    // runs into the give-up timer.
    requests()->requestGameConfigData(LdGameRequestManager::FromStartupGame);
    // The two are equal while this start is unanswered. On a first start both are 1; an answer
    // given inside the call above sets the token to 0, and 0 != 1 leaves the timer off.
    if (m_nWaitingStartToken == m_nStartSerial)
        m_pStartGiveUpTimer->start(m_limits.answerGiveUpMs);
}

void LdGameStartManager::onStartAnswerGiveUp()
{
    if (m_nWaitingStartToken == 0)
        return;
    LD_LOGI("Check game version before startup game timeout, hasDoneFirstRequestGameData: %d",
            requests()->hasDoneFirstRequestGameData() ? 1 : 0);
    // The timeout goes out through the request manager's own signal, so it takes the same path as
    // a server answer. The token must still be set here, because the handler clears it.
    requests()->emitDoneRequestFromStartupGame(LdEXE::GAME_CHECK_RESULT_FROM_TIMEOUT);
}

void LdGameStartManager::HandleRequestGameListDataFromStartupGame(
    bool bNeedUpdate, LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom)
{
    LD_LOGI("bNeedUpdate: %d, eCheckResultFrom: %d, isRunning: %d", bNeedUpdate ? 1 : 0,
            int(eCheckResultFrom), m_bIsRunning ? 1 : 0);
    // One answer per start: after the give-up the late server answer finds no start waiting, and
    // handling it would start the game a second time unasked.
    if (m_nWaitingStartToken == 0) {
        LD_LOGW("no game start waits for this answer, dropped");
        return;
    }
    // Cleared before anything else is done, so that a second answer arriving during the steps
    // below is dropped.
    m_nWaitingStartToken = 0;
    m_pStartGiveUpTimer->stop();

    // An update takes the place of the start. If the servers ask for it while a game is running,
    // neither the update nor a start follows.
    if (bNeedUpdate) {
        if (eCheckResultFrom == LdEXE::GAME_CHECK_RESULT_FROM_SERVER && m_bIsRunning)
            return;
        emit SignalStartGameNeedUpdateBeforeRunning();
        return;
    }
    CheckKeyFileMD5();
}

// Hashes the key files before the launch, off the main thread because large files would freeze the
// window. The launch follows by signal when the check passes.
void LdGameStartManager::CheckKeyFileMD5()
{
    const QString installPath = fileManager()->getInstallDirectory();
    const QHash<QString, QString> md5s = store()->getCurrentFileMd5s();
    LD_LOGI("param m_bKeyFileCheckSwitch: %d, installPath: %s, hashSize: %d", m_bKeyFileCheckSwitch ? 1 : 0,
            utf8(installPath).constData(), int(md5s.size()));
    // Without the switch, an install folder or known hashes there is nothing to compare, and the
    // game starts directly.
    if (!m_bKeyFileCheckSwitch || installPath.isEmpty() || md5s.isEmpty()) {
        HandleStartupGameProcess();
        return;
    }

    // The worker shares nothing with the manager but this result, read once it has finished.
    auto passed = std::make_shared<std::atomic_bool>(false);
    // The lambda captures copies, so a later StartGame that clears m_lstKeyFiles does not affect a
    // check already running.
    QThread* thread = QThread::create([keyFiles = m_lstKeyFiles, installPath, md5s, passed]() {
        passed->store(CheckKeyFileMD5SubThreadTask(keyFiles, installPath, md5s));
    });
    thread->setObjectName(QStringLiteral("LdKeyFileCheck"));
    // With this object as context the handler runs on the manager's thread, and is dropped if the
    // manager is gone by then. The result was stored before the thread finished.
    connect(thread, &QThread::finished, this, [this, passed]() {
        if (passed->load())
            emit SignalInternalCheckSucceed();
        else
            emit SignalInternalCheckFailed();
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Threads delete themselves after finishing, which turns their entries null; dropping those
    // here keeps the list from growing with each start.
    m_lstKeyFileThreads.removeAll(QPointer<QThread>());
    m_lstKeyFileThreads.append(thread);
    thread->start();
}

// Runs on the worker thread, hence static and limited to its arguments. It stops at the first bad
// file; an empty list passes.
bool LdGameStartManager::CheckKeyFileMD5SubThreadTask(const QStringList& keyFiles, const QString& installPath,
                                                      const QHash<QString, QString>& md5s)
{
    const auto missing = [](const QString& relative) {
        auto* event = new LdTrackEventData(10093, QStringLiteral("essentialDocuments_miss"));
        event->addProperty(QStringLiteral("miss_doc_name_list"), relative);
        sendEvent(event);
    };
    for (const QString& relative : keyFiles) {
        const auto expected = md5s.constFind(relative);
        // A listed file without a known hash cannot be judged, so it is skipped and does not fail
        // the check.
        if (expected == md5s.cend()) {
            LD_LOGW("destPath not in the resource: %s", utf8(relative).constData());
            continue;
        }
        // A server path that leaves the install folder is never read; it counts as missing.
        const QString localPath = LdInputValidator::joinUnderBase(installPath, relative);
        // 32 hexadecimal digits of an MD5 and the closing zero.
        char md5[33] = {};
        if (localPath.isEmpty() || GetFileMd5Sign(localPath, md5) != 0) {
            LD_LOGW("fail to get localPath md5: %s",
                    utf8(localPath.isEmpty() ? relative : localPath).constData());
            missing(relative);
            return false;
        }
        const QString local = QString::fromLatin1(md5);
        if (!LdInputValidator::sameMd5(local, expected.value())) {
            LD_LOGW("fileMd5(%s) != localFileMD5(%s), file %s", utf8(expected.value()).constData(),
                    local.toLatin1().constData(), utf8(localPath).constData());
            // A file with the wrong hash is reported under the same event as a missing one.
            missing(relative);
            return false;
        }
    }
    return true;
}

void LdGameStartManager::HandleStartupGameProcess()
{
    LD_LOGI("m_bIsRunning: %d", m_bIsRunning ? 1 : 0);
    // Two starts can both get this far, for example when two key-file checks finish one after the
    // other; the second ends here.
    if (m_bIsRunning)
        return;

    const QString exe = GetGameExePath();
    const QString option = currentCmdOption();
    const QStringList arguments = GetStartupArguments();
    const QString joined = arguments.join(QStringLiteral(", "));
    LD_LOGI("start detached game process: %s, argv: [%s]", utf8(exe).constData(), utf8(joined).constData());

    // Shared by both failure exits: code -1 for a missing program and -2 for a process that could
    // not be started. It captures by reference, so it must not outlive this function.
    const auto failEvent = [&](int code, const QString& message) {
        auto* event = new LdTrackEventData(10018, QStringLiteral("starter_game_open_fail"));
        event->setResult(code, message);
        event->addProperty(QStringLiteral("open_gameExe_cmd"), option);
        event->addProperty(QStringLiteral("open_gameExe_cmd_list"), joined);
        sendEvent(event);
    };

    if (exe.isEmpty()) {
        failEvent(-1, QStringLiteral("game exe not exist: %1")
                          .arg(fileManager()->getInstallDirectory() + "/" + QLatin1String(kGameExeName)));
        LD_LOGW("fail to startup game: game not exist");
        emit SignalStartGameNotExist();
        return;
    }

    // Files arrive by download and move without the execute bit that this system needs to run them.
    const QFileDevice::Permissions permissions = QFile::permissions(exe);
    // A failure here is just logged; the start below is still tried and reports its own error.
    if (!(permissions & QFileDevice::ExeOwner) &&
        !QFile::setPermissions(exe, permissions | QFileDevice::ExeOwner | QFileDevice::ExeUser))
        LD_LOGW("cannot make the game program executable: %s", utf8(exe).constData());

    qint64 pid = 0;
    int error = 0;
    // Detached: the game outlives the launcher. Its exit code is not seen, so "exit_code" stays 0.
    if (!LdPlatform::startDetached(exe, arguments, QString(), QStringList(), &pid, &error)) {
        failEvent(-2, QStringLiteral("start game process failed: %1").arg(exe));
        LD_LOGW("fail to startup game: startDetached failed (%d: %s)", error, std::strerror(error));
        emit SignalStartGameProcessFailed();
        return;
    }

    LdUIManager::getInstance()->setGameRunning(true);
    // The watch recognises the game by this pid, so it is set before the timer starts. The first
    // scan comes one interval later, not at once.
    m_llGamePid = pid;
    m_nExitCode = 0;
    m_llStartTime = QDateTime::currentMSecsSinceEpoch();
    m_bIsRunning = true;
    m_pWatchTimer->start(m_limits.watchIntervalMs);
    LD_LOGI("success to startup game, pid: %lld", static_cast<long long>(pid));
    auto* event = new LdTrackEventData(10019, QStringLiteral("starter_game_open_succ"));
    event->addProperty(QStringLiteral("open_gameExe_cmd"), option);
    event->addProperty(QStringLiteral("open_gameExe_cmd_list"), joined);
    sendEvent(event);
    emit SignalStartGameProcessSucceed();
}

// Looks for a process with both this name and this pid; a pid that the system has since given to
// another program therefore does not count as the game. False means the scan itself failed, with
// found false and parentPid unchanged.
bool LdGameStartManager::CheckGameAliveWithWin32(const QString& name, qint64 pid, bool& found,
                                                 qint64& parentPid)
{
    found = false;
    QList<LdProcessEntry> processes;
    int error = 0;
    if (!LdPlatform::findProcessesByName(name, processes, &error)) {
        LD_LOGW("CreateToolhelp32Snapshot (of processes) failed: %d (%s)", error, std::strerror(error));
        return false;
    }
    const quint32 now = LdPlatform::tickCount();
    // The unsigned subtraction stays right when the 32-bit tick counter wraps: with the last log
    // at 4294967000 and now at 704, the difference is 1000 ms.
    const bool logPass = !s_watchLogged.load() ||
                         now - s_lastWatchLogTick.load() > quint32(qMax(0, m_limits.watchLogSpacingMs));
    // The loop goes on after a match so that other processes of the same name are logged as well.
    for (const LdProcessEntry& process : qAsConst(processes)) {
        if (process.pid == pid) {
            found = true;
            parentPid = process.ppid;
            if (logPass)
                LD_LOGI("match process(%s), pid: %lld, ppid: %lld", utf8(name).constData(),
                        static_cast<long long>(process.pid), static_cast<long long>(process.ppid));
        } else if (logPass) {
            LD_LOGI("find same name(%s), but the pid is not same, %lld != %lld, path: %s",
                    utf8(name).constData(), static_cast<long long>(process.pid), static_cast<long long>(pid),
                    utf8(process.exePath).constData());
        }
    }
    if (logPass) {
        s_lastWatchLogTick.store(now);
        s_watchLogged.store(true);
    }
    return true;
}

void LdGameStartManager::CheckGameRunning()
{
    bool found = false;
    qint64 parentPid = 0;
    // A failed process scan counts as a gone game: the watch ends rather than run blind.
    if (!CheckGameAliveWithWin32(QLatin1String(kGameExeName), m_llGamePid, found, parentPid))
        LD_LOGW("CheckGameAliveWithWin32 failed (%s, contained: %d, pid: %lld, ppid: %lld)", kGameExeName,
                found ? 1 : 0, static_cast<long long>(m_llGamePid), static_cast<long long>(parentPid));
    if (found)
        return;
    // The state is settled before the signal goes out. A slot that starts the game again would
    // otherwise be turned away in HandleStartupGameProcess, where m_bIsRunning is tested.
    m_pWatchTimer->stop();
    m_bIsRunning = false;
    LD_LOGI("SignalGameExit");
    LdUIManager::getInstance()->setGameRunning(false);
    emit SignalGameExit();
}

// The duration is in milliseconds of wall-clock time and runs until the exit was noticed. With a
// 1000 ms interval, a game that ends 200 ms after a scan is noticed about 800 ms later.
void LdGameStartManager::ReportGameExit()
{
    auto* event = new LdTrackEventData(10086, QStringLiteral("game_exit"));
    event->addProperty(QStringLiteral("exit_code"), QString::number(m_nExitCode));
    event->addProperty(QStringLiteral("duration"),
                       QString::number(QDateTime::currentMSecsSinceEpoch() - m_llStartTime));
    sendEvent(event);
}

void LdGameStartManager::CheckGameVersionAfterGameExit()
{
    const bool done = requests()->hasDoneFirstRequestGameData();
    LD_LOGI("bHasDoneRequestGameData: %d", done ? 1 : 0);
    if (done)
        requests()->requestGameConfigData(LdGameRequestManager::FromAfterExitGame);
    // Started in both cases. It matters when no request was sent above; otherwise
    // onExitAnswerGiveUp finds the first data already read and returns.
    m_pExitGiveUpTimer->start(m_limits.answerGiveUpMs);
}

// Sends the timeout answer if the first game data have still not been read by now, so that an exit
// during a slow launcher start also gets an outcome.
void LdGameStartManager::onExitAnswerGiveUp()
{
    if (requests()->hasDoneFirstRequestGameData())
        return;
    LD_LOGI("Check game version after game exit timeout, hasDoneFirstRequestGameData: %d", 0);
    requests()->emitDoneRequestFromAfterExitGame(LdEXE::GAME_CHECK_RESULT_FROM_TIMEOUT);
}

// Nothing is launched from here, so answers are not matched to a particular exit the way answers
// to a start are matched by the token.
void LdGameStartManager::HandleRequestGameListDataAfterExitGame(
    bool bNeedUpdate, LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom)
{
    LD_LOGI("check game version after exit, switch to update: bNeedUpdate: %d, eCheckResultFrom: %d",
            bNeedUpdate ? 1 : 0, int(eCheckResultFrom));
    if (bNeedUpdate)
        emit SignalStartGameNeedUpdateAfterExit();
}

bool LdGameStartManager::IsAnyExeRunning()
{
    const bool result = CheckAnyExeIsRunning();
    LD_LOGI("CheckAnyExeIsRunning result: %d", result ? 1 : 0);
    return result;
}

// Looks for a running program from the install folder, whatever its name. With the switch off, no
// folder or a failed scan the answer is false, so the caller goes on as if nothing were running.
bool LdGameStartManager::CheckAnyExeIsRunning()
{
    const QString installPath = fileManager()->getInstallDirectory();
    LD_LOGI("param m_bCheckExeIsRunningSwitch: %d, installPath: %s", m_bCheckExeIsRunningSwitch ? 1 : 0,
            utf8(installPath).constData());
    if (!m_bCheckExeIsRunningSwitch || installPath.isEmpty())
        return false;
    // The folder itself followed by "/": "/games/gr" must not take in "/games/gr2".
    QString prefix = QDir::cleanPath(QDir::fromNativeSeparators(installPath)).toLower();
    // cleanPath drops a trailing slash except for the root folder, so the test avoids turning "/"
    // into "//".
    if (!prefix.endsWith(QLatin1Char('/')))
        prefix += QLatin1Char('/');

    QList<LdProcessEntry> processes;
    int error = 0;
    if (!LdPlatform::listProcesses(processes, &error)) {
        LD_LOGW("CreateToolhelp32Snapshot (of processes) failed: %d (%s)", error, std::strerror(error));
        return false;
    }
    QStringList running;
    for (const LdProcessEntry& process : qAsConst(processes)) {
        if (process.exePath.isEmpty())
            continue;
        // Cleaned and lowered in the same way as the prefix; otherwise a difference in case or
        // separators would hide a match.
        const QString path = QDir::cleanPath(QDir::fromNativeSeparators(process.exePath)).toLower();
        if (path.startsWith(prefix)) {
            LD_LOGI("found the internal exe running: %s", utf8(path).constData());
            running << path;
            // One hit settles the answer, so the event below names one path even if more programs
            // are running.
            break;
        }
    }
    if (running.isEmpty())
        return false;
    auto* event = new LdTrackEventData(10092, QStringLiteral("gameExe_running"));
    event->addProperty(QStringLiteral("running_doc_name_list"), running.join(QStringLiteral(", ")));
    sendEvent(event);
    return true;
}
