#pragma once

#include "Common/LdEXE.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class LdAppInfo;
class LdChunkDownloadManager;
class LdFilePreference;
class LdGameDownManager;
class LdGameFileCheckCachedManager;
class LdGameFileDataManager;
class LdGameFileManager;
class LdRequestThread;
class QTimer;

// Asks the servers what the game should look like: the game index, the gray release for this
// device, the resource list of the current version and that of the pre-download version. Each
// request runs on its own LdRequestThread; each answer starts the next step on the main thread,
// and the chain ends in one outcome for the home page (requestCDNSytle) and, for the requests
// before a game start and after its exit, in a done signal.
class LdGameRequestManager : public QObject
{
    Q_OBJECT
public:
    // The outcome of a chain; only 0, 1, 4, 7, 8 and 9 are sent from here.
    enum LdSytle
    {
        NoNeedUpdate = 0,
        NeedDownload = 1,
        StartDownload = 2,
        StartDownloadChecking = 3,
        NeedUpdate = 4,
        StartUpdate = 5,
        StartPreDownload = 6,
        ErrorGameList = 7,
        ErrorGrayGameList = 8,
        ErrorGameListNotRetry = 9,
        ShowChecking = 10,
    };
    Q_ENUM(LdSytle)

    // Who asked (eGameListRequestFrom).
    enum RequestFrom
    {
        FromNormal = 0,
        FromStartupGame = 1,
        FromAfterExitGame = 2,
    };

    enum RequestKind
    {
        GameIndex,
        GrayIndex,
        RemoteFiles,
        PreDownloadRemoteFiles,
    };

    // Time limits of the requests, for the wait on the first data of the answer.
    struct TimeOuts
    {
        int firstIndexMs = 3000; // the first game index request of origin 0
        int indexMs = 10000;     // later game index requests of origin 0
        int shortMs = 2000;      // game index and resource list before a start, after an exit
        int defaultMs = 10000;   // everything else
    };

    // Re-requests of a failing pre-download list (origin 0): the first after firstDelayMs, each
    // later one after twice the last delay up to maxDelayMs; after maxFailures failures in a row
    // the pre-download is given up.
    struct PreDownloadRetry
    {
        int firstDelayMs = 1000;
        int maxDelayMs = 60000;
        int maxFailures = 10;
    };

    // What the manager works with; a null entry means the process-wide object.
    struct Services
    {
        LdAppInfo* appInfo = nullptr;
        LdGameFileDataManager* store = nullptr;
        LdChunkDownloadManager* chunk = nullptr;
        LdGameFileManager* fileManager = nullptr;
        LdFilePreference* preference = nullptr;
        LdGameFileCheckCachedManager* checkCache = nullptr;
        LdGameDownManager* down = nullptr;
    };

    static LdGameRequestManager* instance();

    // A private manager, known to nobody else. Tests build one per scenario.
    explicit LdGameRequestManager(QObject* parent = nullptr);
    explicit LdGameRequestManager(const Services& services, QObject* parent = nullptr);
    ~LdGameRequestManager() override;

    void setTimeOuts(const TimeOuts& timeOuts) { m_timeOuts = timeOuts; }
    void setPreDownloadRetry(const PreDownloadRetry& retry) { m_preDownloadRetry = retry; }
    // Called with every request that starts, with its URL and time limit.
    void setRequestStartedHook(std::function<void(RequestKind, const QString&, int)> hook)
    {
        m_requestStartedHook = std::move(hook);
    }

    // Starts a chain with the game index; 0 when the request started, -1 otherwise.
    int requestGameConfigData(int eGameListRequestFrom);
    // 0 when the gray request started or was not needed; -1 when it cannot be set up.
    int requestGrayGameConfigData(int eGameListRequestFrom);
    int requestGameRemoteFiles(int eGameListRequestFrom, bool needUpdate);
    int requestGamePreDownloadRemoteFiles(int eGameListRequestFrom);

    // Parses a gray reply: 0 with the configuration text (the compact "data" object), -1 otherwise.
    static int getGrayGameJsonData(const QString& reply, QString& configText, bool& supportGray);

    void handleCheckGameFilesUpdate(int eGameListRequestFrom);
    // True when a pre-download list request was started.
    bool handlePreDownloadCheck(int eGameListRequestFrom);
    // The failure outcome of a chain before a start or after an exit; nothing for origin 0.
    void handleRequestFailed(int eGameListRequestFrom);

    // Ends the requests still running, waiting at most waitMs for each; the process calls it when
    // it quits so that no request thread outlives the application.
    void stopRequests(int waitMs = 5000);

    bool hasDoneFirstRequestGameData() const { return m_bHasDoneFirstRequestGameData; }

    // Every read of the game index that starts outside another (a call of requestGameConfigData or
    // requestGrayGameConfigData) has its own number, counted from 1: the last one given, and the
    // one whose outcome is emitted right now (0 outside any read). A receiver that waits for a read
    // of its own tells an older read's late outcome from its own's by it. Main thread only.
    quint64 lastChain() const { return m_ullLastChain; }
    quint64 outcomeChain() const { return m_ullCurrentChain; }

    void emitDoneRequestFromStartupGame(LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom);
    void emitDoneRequestFromAfterExitGame(LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom);

    // Failures of the pre-download list in a row, and the delay before its next request.
    int preDownloadFailureCount() const { return m_nPreDownloadFailures; }
    int preDownloadRetryDelayMs() const { return m_nPreDownloadDelayMs; }

    // Chains of origin 0 that failed in a row (reads of the index or of every CDN's resource list).
    int normalFailuresInRow() const { return m_nNormalFailuresInRow; }
    // How long the home page waits before it reads the index again after such failures: 1 s,
    // doubling with each failure in a row, at most kMaxNormalRetrySeconds.
    static constexpr int kMaxNormalRetrySeconds = 60;
    int normalRetryDelaySeconds() const;
    // Index reads in a row that failed before serversUnreachable is told: each configured address
    // of the index (primary and backup) once.
    static constexpr int kIndexFailuresUnreachable = 2;

signals:
    void requestCDNSytle(LdGameRequestManager::LdSytle style);
    void gamePalcardAndShowRepairBtn(QString data, bool bShowRepairBtn);
    void resumeStartupBtnStatus(bool bEnable);
    void doneRequestGameListDataFromStartupGame(bool bUpdate, LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom);
    void doneRequestGameListDataFromAfterExitGame(bool bUpdate,
                                                  LdEXE::GAME_CHECK_RESULT_FROM eCheckResultFrom);
    void signalPreDownloadCheck(bool bPreDownloadValid);
    void signalPreDownloadAlreadyFinish();
    // Neither the index nor any CDN it lists answers: told once, again only after a read worked.
    void serversUnreachable();

private:
    LdAppInfo* appInfo() const;
    LdGameFileDataManager* store() const;
    LdChunkDownloadManager* chunk() const;
    LdGameFileManager* fileManager() const;
    LdFilePreference* preference() const;
    LdGameFileCheckCachedManager* checkCache() const;
    LdGameDownManager* down() const;
    // Removes the pre-download folders when the index just taken no longer wants them and nothing
    // works on them now.
    void removeStalePreDownloadFolders();

    // Makes, wires and starts a request thread; null when the request could not be set.
    LdRequestThread* startRequest(RequestKind kind, const QString& url, int timeOutMs,
                                  std::function<void(int, const QString&)> handler, int* setError);

    void onGameConfigData(int eGameListRequestFrom, int error, const QString& data);
    void onGrayGameConfigData(int eGameListRequestFrom, int error, const QString& data);
    // attempt counts from 1; a failed list is asked of the next CDN until every CDN of the index
    // has failed once, without fetching the index again.
    int requestGameRemoteFilesAttempt(int eGameListRequestFrom, bool needUpdate, int attempt);
    // cdn: the address of the CDN asked.
    void onGameRemoteFiles(int eGameListRequestFrom, bool needUpdate, int attempt, const QString& cdn,
                           int error, const QString& data);
    // A chain of origin 0 failed; unreachable: the servers look unreachable, the user is told.
    void countNormalFailure(bool unreachable);
    void onPreDownloadRemoteFiles(int eGameListRequestFrom, int error, const QString& data);
    // A failed request of the chain: 7 (or 8 for the gray step) for origin 0, else handleRequestFailed.
    // unreachable: no server of the chain's step answered at all.
    void failChain(int eGameListRequestFrom, LdSytle normalStyle, bool unreachable = false);
    void emitDone(int eGameListRequestFrom, bool bUpdate, LdEXE::GAME_CHECK_RESULT_FROM from);
    void preDownloadListFailed(int eGameListRequestFrom);

    const Services m_services;
    TimeOuts m_timeOuts;
    PreDownloadRetry m_preDownloadRetry;
    std::function<void(RequestKind, const QString&, int)> m_requestStartedHook;
    // The read whose step runs now: set while a step of it runs, also for the answers of its
    // requests.
    class ChainScope;
    quint64 m_ullLastChain = 0;
    quint64 m_ullCurrentChain = 0;
    bool m_bFirstRequest = true;
    bool m_bHasDoneFirstRequestGameData = false;
    int m_nPreDownloadFailures = 0;
    int m_nPreDownloadDelayMs = 0;
    int m_nNormalFailuresInRow = 0;
    int m_nIndexFailuresInRow = 0;
    bool m_bUnreachableTold = false;
    QTimer* m_pPreDownloadRetryTimer = nullptr;
    QList<QPointer<LdRequestThread>> m_threads;
};

Q_DECLARE_METATYPE(LdGameRequestManager::LdSytle)
