/*
 * Fetches the file and chunk lists of the newest, installed and pre-download versions and builds a
 * resource set from each pair. Run drives passes: startPass issues the requests, the event loop
 * runs until the last task is done, endPass clears the requests away and buildModels decides
 * whether another pass is needed. Within a pass, a failed request moves to the next CDN and waits
 * after each full round. The job works on its own model copies until SignalJobResult hands them
 * over. Abort sets an atomic flag and emits a signal, and the mutex guards the task list it reads.
 */
#include "ChunkDown/LdRequestModelJob.h"

#include "ChunkDown/LdChunkLog.h"
#include "Utils/LdMd5.h"

#include <QEventLoop>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QStringList>
#include <QTimer>
#include <QUrl>

// One document's request over all its attempts in a pass. Timer and reply handlers hold a plain
// pointer to it, so it must stay in m_fetches until endPass has cut them off.
struct LdRequestModelJob::Fetch
{
    // Position of this request's done flag in m_lstTasks.
    int taskId = -1;
    bool chunkList = false;
    // The newest version's file list: its outcome is reported with SignalRequestResourceDataDone.
    bool newest = false;
    // Not owned: points at one of the job's three models, which stay in place until Run releases
    // them after the last pass.
    LdGameChunkResourceModel* model = nullptr;
    QList<LdCDNData> cdnList;
    QString path;
    QString expectedMd5;
    // Selects the CDN position in m_cdnIndexes. That position outlives the Fetch, so the next pass
    // goes on from the CDN this one had reached.
    CdnIndex index = GameFileList;
    QString url;
    // Failed attempts in a row; every cdnList.size() of them make one round.
    int failures = 0;
    // Null whenever no transfer is running; the finish and timeout handlers use this to ignore a
    // call that comes too late.
    QNetworkReply* reply = nullptr;
    std::unique_ptr<QTimer> silenceTimer;
    std::unique_ptr<QTimer> retryTimer;
};

namespace {
// An empty first value matches nothing, not even another empty one, so a model without a chunk
// list MD5 never passes as current.
bool sameMd5(const QString& a, const QString& b)
{
    return !a.isEmpty() && a.compare(b, Qt::CaseInsensitive) == 0;
}

// Built from exactly the documents this configuration names, so that nothing needs fetching.
bool modelIsCurrent(const LdGameChunkResourceModel& model, const ChunkResConfig& config)
{
    return model.valid && !model.resourceJson.isEmpty() && !model.chunkJson.isEmpty() &&
           model.version == config.version && sameMd5(model.chunkJsonMd5, config.md5);
}

// Leaves the documents, the tag and the valid flag alone. After this call the model carries the
// new version although its documents may still be the old ones.
void takeSection(LdGameChunkResourceModel& model, const ChunkResConfig& config)
{
    model.version = config.version;
    model.resourcesExcludePath = config.resourcesExcludePath;
    model.resourcesExcludePathNeedUpdate = config.resourcesExcludePathNeedUpdate;
}

QString doneFlags(const QList<bool>& flags)
{
    QStringList texts;
    for (bool done : flags)
        texts << (done ? QStringLiteral("true") : QStringLiteral("false"));
    return QStringLiteral("(") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
}
} // namespace

// Takes copies, so a pass that fails or is aborted changes none of the caller's models. A null
// model is replaced by an empty one, which lets the other methods use all three pointers without a
// check.
LdRequestModelJob::LdRequestModelJob(const ChunkResConfig& defaultConfig, bool defaultUnchanged,
                                     const ChunkResConfig& preDownloadConfig, bool preDownloadUnchanged,
                                     const LdGameChunkResourceModel* gameModel,
                                     const LdGameChunkResourceModel* localModel,
                                     const LdGameChunkResourceModel* preDownloadModel,
                                     const QString& localVersion, QObject* parent)
    : QObject(parent), m_defaultConfig(defaultConfig), m_bDefaultUnchanged(defaultUnchanged),
      m_preDownloadConfig(preDownloadConfig), m_bPreDownloadUnchanged(preDownloadUnchanged),
      m_pGameModel(gameModel ? new LdGameChunkResourceModel(*gameModel) : new LdGameChunkResourceModel()),
      m_pPreDownloadModel(preDownloadModel && preDownloadConfig.inUse
                              ? new LdGameChunkResourceModel(*preDownloadModel)
                              : new LdGameChunkResourceModel()),
      m_pLocalModel(localModel ? new LdGameChunkResourceModel(*localModel) : new LdGameChunkResourceModel()),
      m_strLocalVersion(localVersion)
{
}

// Defined here because Fetch is complete in this file, and destroying the list of owned Fetch
// objects needs the complete type.
LdRequestModelJob::~LdRequestModelJob() = default;

void LdRequestModelJob::Abort()
{
    // Set before the signal goes out: a loop not yet listening misses the signal, but the checks
    // of this flag still stop it.
    m_bAborted.store(true);
    QString stat;
    {
        // Built under the lock so that nothing of the list is shared with the job's thread.
        QMutexLocker locker(&m_taskMutex);
        stat = doneFlags(m_lstTasks);
    }
    LD_CHUNK_LOGI("abort RequestModelJob, current request stat: %s", qUtf8Printable(stat));
    emit SignalAborted();
}

// Blocks the calling thread until the sets are built or the job is aborted. After an abort it
// returns without SignalJobResult.
void LdRequestModelJob::Run()
{
    // Everything that lives on this thread is made here and gone before Run returns, so the job
    // itself can be deleted from the manager's thread afterwards.
    QEventLoop loop;
    QNetworkAccessManager network;
    m_pEventLoop = &loop;
    m_pNetwork = &network;
    // With the loop as context and a queued connection, the exit runs on this thread inside exec.
    // A direct call made before exec had started would have no effect.
    const QMetaObject::Connection endLoop = connect(
        this, &LdRequestModelJob::SignalAborted, &loop, [&loop] { loop.exit(1); }, Qt::QueuedConnection);
    const QMetaObject::Connection dropRequests = connect(
        this, &LdRequestModelJob::SignalAborted, &loop, [this] { abortRequests(); }, Qt::QueuedConnection);

    bool succeeded = false;
    while (!m_bAborted.load()) {
        startPass();
        bool allDone = true;
        {
            QMutexLocker locker(&m_taskMutex);
            for (bool done : qAsConst(m_lstTasks))
                allDone = allDone && done;
        }
        // exec is skipped when no task is open, as nothing would be left to end it. An empty task
        // list counts as done too, for example when the models held are current. An abort after
        // this check is still caught by its queued exit.
        const int code = (allDone || m_bAborted.load()) ? 0 : loop.exec();
        LD_CHUNK_LOGI("request model job exit: %d", code);
        // Comes before buildModels so that no late reply can change a document while it is being
        // parsed.
        endPass();
        if (m_bAborted.load())
            break;
        if (buildModels()) {
            succeeded = !m_bAborted.load();
            break;
        }
        if (m_bAborted.load())
            break;
        ++m_nFailedPasses;
        const int delay = retryDelay(m_nFailedPasses);
        LD_CHUNK_LOGW("request model pass %d failed, next pass in %d ms", m_nFailedPasses, delay);
        if (!waitRetryDelay(delay))
            break;
    }

    // loop and network are locals, so connections, replies and the two pointers to them are
    // cleared before Run leaves.
    disconnect(endLoop);
    disconnect(dropRequests);
    abortRequests();
    m_pNetwork = nullptr;
    m_pEventLoop = nullptr;
    if (!succeeded)
        return;
    // Ownership of all three models passes to the receiver; the job's own pointers are null
    // afterwards.
    emit SignalJobResult(m_pGameModel.release(), m_pLocalModel.release(), m_pPreDownloadModel.release());
}

// Runs at the start of every pass and asks for what the models still lack. If the newest set was
// built but the pre-download set failed, the next pass keeps the newest chunk list, whose MD5
// still matches a valid model, and requests its file list again at most.
void LdRequestModelJob::startPass()
{
    // Reset because an installed version's set built in an earlier pass is valid now and takes the
    // reuse branch, so it must not count as fetched again.
    m_bLastListsFetched = false;

    // Newest version. The shortcut holds only for a model built from this very configuration: a job
    // that started before the previous one delivered has nothing to reuse.
    const bool gameCurrent = modelIsCurrent(*m_pGameModel, m_defaultConfig);
    // gameCurrent has to be worked out before this call, which overwrites the version it compares.
    // Afterwards a model of an older version would seem to match.
    takeSection(*m_pGameModel, m_defaultConfig);
    if (m_bDefaultUnchanged && gameCurrent) {
        // The shortcut reports an outcome as well, so a listener need not tell a reused list from
        // a fetched one.
        emit SignalRequestResourceDataDone(true, m_pGameModel->resourceJson);
    } else {
        startFileListFetch(m_pGameModel.get(), m_defaultConfig, m_defaultConfig.resources, GameFileList,
                           true);
        // A matching MD5 is not enough: buildOne clears valid after a failed build, and the chunk
        // list is then fetched again too.
        if (!(m_pGameModel->valid && sameMd5(m_pGameModel->chunkJsonMd5, m_defaultConfig.md5)))
            startChunkListFetch(m_pGameModel.get(), m_defaultConfig, m_defaultConfig.resourceChunkPath,
                                m_defaultConfig.md5, GameChunkList);
    }

    // Installed version.
    if (m_strLocalVersion.isEmpty()) {
        // Nothing is requested for the installed version here; buildModels copies the newest set
        // into its place.
        m_bReuseNewest = true;
        LD_CHUNK_LOGI("no local version, reuse newest res model");
    } else if (m_pGameModel->version == m_strLocalVersion) {
        // takeSection has already given the newest model its version above, so this comparison
        // works before any document has arrived.
        m_bReuseNewest = true;
        LD_CHUNK_LOGI("local version is same as the newest, reuse newest res model");
    } else if (m_pLocalModel->version == m_strLocalVersion && m_pLocalModel->valid) {
        LD_CHUNK_LOGI("reuse local res model");
    } else if (!m_defaultConfig.lastVersion.isEmpty() && m_defaultConfig.lastVersion == m_strLocalVersion) {
        LD_CHUNK_LOGI("local version is same as the last version, request last version res model");
        m_pLocalModel->version = m_strLocalVersion;
        // Tells buildModels that the installed version's model has to be built from documents
        // requested in this pass.
        m_bLastListsFetched = true;
        startFileListFetch(m_pLocalModel.get(), m_defaultConfig, m_defaultConfig.lastResources, LocalFileList,
                           false);
        if (!(m_pLocalModel->valid && sameMd5(m_pLocalModel->chunkJsonMd5, m_defaultConfig.lastMd5)))
            startChunkListFetch(m_pLocalModel.get(), m_defaultConfig, m_defaultConfig.lastResourceChunkPath,
                                m_defaultConfig.lastMd5, LocalChunkList);
    }

    // Pre-download.
    if (m_preDownloadConfig.inUse) {
        // Worked out before takeSection for the same reason as for the newest version. A model
        // that is current gets no request, and buildModels builds it again from the documents it
        // holds.
        const bool preCurrent = modelIsCurrent(*m_pPreDownloadModel, m_preDownloadConfig);
        if (!(m_bPreDownloadUnchanged && preCurrent)) {
            takeSection(*m_pPreDownloadModel, m_preDownloadConfig);
            startFileListFetch(m_pPreDownloadModel.get(), m_preDownloadConfig, m_preDownloadConfig.resources,
                               PreDownloadFileList, false);
            if (!(m_pPreDownloadModel->valid &&
                  sameMd5(m_pPreDownloadModel->chunkJsonMd5, m_preDownloadConfig.md5)))
                startChunkListFetch(m_pPreDownloadModel.get(), m_preDownloadConfig,
                                    m_preDownloadConfig.resourceChunkPath, m_preDownloadConfig.md5,
                                    PreDownloadChunkList);
        }
    }
}

// Registers the task and prepares both timers, but sends nothing: the callers fill in the
// remaining fields and then call issue. The pointer returned is owned by m_fetches. A refused
// request adds no task, so the event loop does not wait for it.
LdRequestModelJob::Fetch* LdRequestModelJob::addFetch(LdGameChunkResourceModel* model,
                                                      const ChunkResConfig& config, const QString& path,
                                                      CdnIndex index)
{
    if (config.cdnList.isEmpty() || path.isEmpty()) {
        // The configuration check refuses both; the build then fails and the pass is repeated.
        LD_CHUNK_LOGW("no cdn or no path to request, path: %s", qUtf8Printable(path));
        return nullptr;
    }
    std::unique_ptr<Fetch> fetch(new Fetch());
    {
        QMutexLocker locker(&m_taskMutex);
        // The size before the append is the new flag's position, so the first task of a pass gets
        // 0.
        fetch->taskId = m_lstTasks.size();
        m_lstTasks.append(false);
    }
    fetch->model = model;
    fetch->cdnList = config.cdnList;
    fetch->path = path;
    fetch->index = index;
    Fetch* raw = fetch.get();
    fetch->silenceTimer.reset(new QTimer());
    fetch->silenceTimer->setSingleShot(true);
    connect(fetch->silenceTimer.get(), &QTimer::timeout, this, [this, raw] { onTimedOut(raw); });
    fetch->retryTimer.reset(new QTimer());
    fetch->retryTimer->setSingleShot(true);
    connect(fetch->retryTimer.get(), &QTimer::timeout, this, [this, raw] { issue(raw); });
    // Moves the owning pointer and not the Fetch itself, so raw and the copies held by the timer
    // handlers stay valid.
    m_fetches.push_back(std::move(fetch));
    return raw;
}

void LdRequestModelJob::startFileListFetch(LdGameChunkResourceModel* model, const ChunkResConfig& config,
                                           const QString& path, CdnIndex index, bool newest)
{
    Fetch* fetch = addFetch(model, config, path, index);
    if (!fetch)
        return;
    fetch->newest = newest;
    issue(fetch);
}

void LdRequestModelJob::startChunkListFetch(LdGameChunkResourceModel* model, const ChunkResConfig& config,
                                            const QString& path, const QString& expectedMd5, CdnIndex index)
{
    Fetch* fetch = addFetch(model, config, path, index);
    if (!fetch)
        return;
    // The kind and the expected MD5 are set before issue, because issue and the reply handler both
    // depend on them.
    fetch->chunkList = true;
    fetch->expectedMd5 = expectedMd5;
    issue(fetch);
}

// Sends one attempt; used for the first one, for the next CDN after a failure and for the start of
// a new round.
void LdRequestModelJob::issue(Fetch* fetch)
{
    if (m_bAborted.load() || !m_pNetwork)
        return;
    quint32& cdnIndex = m_cdnIndexes[fetch->index];
    // failed just counts upwards, and the modulo brings the position back into the list: with 3
    // CDNs, position 3 becomes 0. As cdnIndex is a reference, the reduced value is stored.
    cdnIndex %= quint32(fetch->cdnList.size());
    fetch->url = fetch->cdnList.at(int(cdnIndex)).url + fetch->path;
    LD_CHUNK_LOGI("request with url: %s", qUtf8Printable(fetch->url));

    QNetworkRequest request{QUrl(fetch->url)};
    // Only a document we still hold may be confirmed by a 304.
    if (!fetch->chunkList && !fetch->model->resourceJsonId.isEmpty() &&
        !fetch->model->resourceJson.isEmpty() && fetch->model->resourceJsonPath == fetch->path)
        request.setHeader(QNetworkRequest::IfNoneMatchHeader, fetch->model->resourceJsonId);
    QNetworkReply* reply = m_pNetwork->get(request);
    fetch->reply = reply;

    connect(reply, &QNetworkReply::finished, this, [this, fetch] { onReplyFinished(fetch); });
    connect(reply, &QNetworkReply::errorOccurred, this, [fetch, reply](QNetworkReply::NetworkError code) {
        LD_CHUNK_LOGW("request model job error, code: %d, errorString: %s, url: %s", int(code),
                      qUtf8Printable(reply->errorString()), qUtf8Printable(fetch->url));
    });
    connect(reply, &QNetworkReply::sslErrors, this, [fetch, reply](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts << error.errorString();
        LD_CHUNK_LOGW("request model job sslErrors: %s, errorString: %s, url: %s",
                      qUtf8Printable(texts.join(QStringLiteral(", "))), qUtf8Printable(reply->errorString()),
                      qUtf8Printable(fetch->url));
    });
    // The limit is on silence, not on the whole transfer.
    connect(reply, &QNetworkReply::metaDataChanged, this, [fetch] { fetch->silenceTimer->start(); });
    connect(reply, &QNetworkReply::downloadProgress, this, [this, fetch](qint64 received, qint64) {
        // Ends an oversized transfer while it is still running. The return matters: onTooLarge has
        // dropped this reply and may already have sent the next attempt.
        if (received > kMaxDocumentBytes) {
            onTooLarge(fetch);
            return;
        }
        fetch->silenceTimer->start();
    });
    // Also sets the interval that the start() calls above use again without an argument.
    fetch->silenceTimer->start(m_timings.requestTimeoutMs);
}

// Used to end a transfer without onReplyFinished. abort() emits finished at once, so the pointer
// is cleared and the handlers are disconnected first; otherwise the same attempt would be counted
// as failed twice. deleteLater is needed because this can run inside one of the reply's own
// signals.
void LdRequestModelJob::dropReply(Fetch* fetch)
{
    fetch->silenceTimer->stop();
    QNetworkReply* reply = fetch->reply;
    fetch->reply = nullptr;
    if (!reply)
        return;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void LdRequestModelJob::onReplyFinished(Fetch* fetch)
{
    QNetworkReply* reply = fetch->reply;
    if (!reply)
        return;
    fetch->silenceTimer->stop();
    fetch->reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();

    // Stays 0 when no HTTP response arrived, which matches neither 200 nor 304 and so ends as a
    // failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Checked besides the status, as a transfer that breaks off after its headers still shows 200.
    const bool transferOk = reply->error() == QNetworkReply::NoError;
    LdGameChunkResourceModel* model = fetch->model;
    bool ok = false;
    if (!fetch->chunkList) {
        QByteArray document;
        if (status == 200 && transferOk) {
            // downloadProgress already ended a larger transfer.
            document = reply->readAll();
            if (document.size() <= kMaxDocumentBytes) {
                // Document, tag and path change together, because issue sends the tag only while
                // it belongs to the document held and to the same path.
                model->resourceJson = document;
                model->resourceJsonId = reply->header(QNetworkRequest::ETagHeader).toString();
                model->resourceJsonPath = fetch->path;
                ok = true;
            }
        } else if (status == 304 && transferOk && !model->resourceJson.isEmpty() &&
                   model->resourceJsonPath == fetch->path) {
            LD_CHUNK_LOGI("request resp with 304, url: %s", qUtf8Printable(fetch->url));
            // A 304 has no body, so the document already held is reported as the result.
            document = model->resourceJson;
            ok = true;
        }
        if (!ok) {
            LD_CHUNK_LOGW("request resource failed, code: %d, errorString: %s, url: %s", status,
                          qUtf8Printable(reply->errorString()), qUtf8Printable(fetch->url));
        }
        // Sent for each finished attempt, so a listener may get several failures before the
        // success.
        if (fetch->newest)
            emit SignalRequestResourceDataDone(ok, ok ? document : QByteArray());
    } else {
        if (status == 200 && transferOk) {
            const QByteArray body = reply->readAll();
            const QString md5 = QString::fromLatin1(LdMd5::hashHex(body));
            if (body.size() > kMaxDocumentBytes) {
                LD_CHUNK_LOGW("chunk json too large, url: %s", qUtf8Printable(fetch->url));
            } else if (!sameMd5(md5, fetch->expectedMd5)) {
                LD_CHUNK_LOGW("chunk json md5 diff: %s != %s, url: %s", qUtf8Printable(md5),
                              qUtf8Printable(fetch->expectedMd5), qUtf8Printable(fetch->url));
            } else {
                // Stored only after the MD5 matched; a refused body leaves the earlier chunk list
                // and its MD5 as they were.
                model->chunkJsonMd5 = fetch->expectedMd5;
                model->chunkJson = body;
                ok = true;
            }
        } else {
            LD_CHUNK_LOGW("request chunk failed, code: %d, errorString: %s, url: %s", status,
                          qUtf8Printable(reply->errorString()), qUtf8Printable(fetch->url));
        }
    }

    if (ok) {
        // A document counts as done once it has arrived. Whether its content is usable is decided
        // later in buildModels.
        taskFinished(fetch->taskId);
        return;
    }
    LD_CHUNK_LOGW("request handleReply return false, url: %s", qUtf8Printable(fetch->url));
    failed(fetch);
}

void LdRequestModelJob::onTimedOut(Fetch* fetch)
{
    if (!fetch->reply)
        return;
    LD_CHUNK_LOGW("request no data for %d ms, url: %s", m_timings.requestTimeoutMs,
                  qUtf8Printable(fetch->url));
    dropReply(fetch);
    failed(fetch);
}

void LdRequestModelJob::onTooLarge(Fetch* fetch)
{
    LD_CHUNK_LOGW("request body larger than %lld bytes, url: %s", static_cast<long long>(kMaxDocumentBytes),
                  qUtf8Printable(fetch->url));
    // Reported here because dropReply keeps onReplyFinished from running for this reply.
    if (fetch->newest)
        emit SignalRequestResourceDataDone(false, QByteArray());
    dropReply(fetch);
    failed(fetch);
}

// Moves to the next CDN at once until each has had its turn, then pauses. With 3 CDNs, failures 1
// and 2 are followed by an immediate request, while failure 3 ends round 1 and starts the retry
// timer.
void LdRequestModelJob::failed(Fetch* fetch)
{
    // Advanced even when the job is being aborted, and before issue, which reads the position to
    // choose its CDN.
    ++m_cdnIndexes[fetch->index];
    ++fetch->failures;
    if (m_bAborted.load())
        return;
    const int count = fetch->cdnList.size();
    if (fetch->failures % count != 0) {
        issue(fetch);
        return;
    }
    const int round = fetch->failures / count;
    const int delay = retryDelay(round);
    LD_CHUNK_LOGW("every cdn failed %d times, path: %s, next round in %d ms", round,
                  qUtf8Printable(fetch->path), delay);
    fetch->retryTimer->start(delay);
}

// Doubles the first delay for each further round up to the ceiling: with 1000 and 5000 ms, rounds
// 1 to 4 wait 1000, 2000, 4000 and 5000 ms. Run uses the same steps between failed passes. The
// 64-bit value leaves room for the last doubling before it is cut to the ceiling.
int LdRequestModelJob::retryDelay(int round) const
{
    const int ceiling = qMax(0, m_timings.retryDelayMaxMs);
    qint64 delay = qMax(0, m_timings.retryDelayFirstMs);
    for (int i = 1; i < round && delay < ceiling; ++i)
        delay *= 2;
    return int(qMin<qint64>(delay, ceiling));
}

// Marks the task and ends Run's loop when no other is open. The signal goes out after the lock is
// released, so a slot that calls Abort, which takes the same mutex, does not block.
void LdRequestModelJob::taskFinished(int taskId)
{
    bool allDone = true;
    {
        QMutexLocker locker(&m_taskMutex);
        if (taskId >= 0 && taskId < m_lstTasks.size())
            m_lstTasks[taskId] = true;
        for (bool done : qAsConst(m_lstTasks))
            allDone = allDone && done;
    }
    emit SignalTaskFinished(taskId);
    if (allDone && m_pEventLoop)
        m_pEventLoop->exit(0);
}

// Stops the retry timer as well, because a request waiting between two rounds has no reply to
// drop. Calling it twice does no harm.
void LdRequestModelJob::abortRequests()
{
    for (const std::unique_ptr<Fetch>& fetch : m_fetches) {
        fetch->retryTimer->stop();
        dropReply(fetch.get());
    }
}

void LdRequestModelJob::endPass()
{
    // Must come before the clear: replies still running hold plain pointers to the Fetch objects
    // destroyed there.
    abortRequests();
    m_fetches.clear();
    QMutexLocker locker(&m_taskMutex);
    // Task numbers start again at 0 in the next pass.
    m_lstTasks.clear();
}

bool LdRequestModelJob::buildOne(LdGameChunkResourceModel* model, CdnIndex fileIndex, CdnIndex chunkIndex,
                                 const char* what)
{
    QString error;
    const int code = InitGameChunkResourceModel(model, error);
    if (code == 0)
        return true;
    LD_CHUNK_LOGW("%s: %d", what, code);
    // The failure does not show which of the two documents was at fault, so both lists move on to
    // another CDN for the next pass.
    ++m_cdnIndexes[fileIndex];
    ++m_cdnIndexes[chunkIndex];
    // The next file list request is unconditional, and the documents are fetched again.
    model->resourceJsonId.clear();
    // Makes startPass request the chunk list again even though its MD5 still matches the
    // configuration.
    model->valid = false;
    emit SignalInitGameChunkResourceModelFailed(code, QStringLiteral("[ChunkDown] ") + error);
    return false;
}

// Tries every set even after one has failed, so that each failed model is prepared for a new fetch
// and a single further pass can repair them all.
bool LdRequestModelJob::buildModels()
{
    bool ok = true;
    if (!buildOne(m_pGameModel.get(), GameFileList, GameChunkList, "Init game Chunk Model err")) {
        ok = false;
        m_bDefaultUnchanged = false;
    }
    if (!m_strLocalVersion.isEmpty() && m_strLocalVersion == m_pGameModel->version)
        m_bReuseNewest = true;

    // The copy is made even if the newest set failed to build. ok is false by then, so Run starts
    // another pass and the copy is made again from its result.
    if (m_bReuseNewest) {
        *m_pLocalModel = *m_pGameModel;
    } else if (m_bLastListsFetched && !buildOne(m_pLocalModel.get(), LocalFileList, LocalChunkList,
                                                "Init local game Chunk Model err")) {
        ok = false;
    }

    if (m_preDownloadConfig.inUse &&
        !buildOne(m_pPreDownloadModel.get(), PreDownloadFileList, PreDownloadChunkList,
                  "Init pre-download game Chunk Model err")) {
        ok = false;
        m_bPreDownloadUnchanged = false;
    }
    return ok;
}

// Waits between passes in a loop of its own, since Run's loop is not running then. Returns false
// when an abort cut the wait short or came just after it.
bool LdRequestModelJob::waitRetryDelay(int delayMs)
{
    if (m_bAborted.load())
        return false;
    QEventLoop wait;
    const QMetaObject::Connection aborted = connect(
        this, &LdRequestModelJob::SignalAborted, &wait, [&wait] { wait.exit(1); }, Qt::QueuedConnection);
    // The loop is the context object, so after an abort the pending timer cannot fire into a loop
    // that no longer exists.
    QTimer::singleShot(delayMs, &wait, [&wait] { wait.exit(0); });
    // The abort may have come between the check above and the connection.
    const int code = m_bAborted.load() ? 1 : wait.exec();
    disconnect(aborted);
    return code == 0 && !m_bAborted.load();
}
