#include "ChunkDown/LdChunkDownloadManager.h"

#include "ChunkDown/LdCDNData.h"
#include "ChunkDown/LdChunkLog.h"
#include "Utils/LdMd5.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <atomic>

namespace {
QMutex s_instanceMutex;
std::atomic<LdChunkDownloadManager*> s_instance{nullptr};

QStringList textList(const QJsonValue& value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& v : array) {
        if (v.isString())
            list << v.toString();
    }
    return list;
}

// A state file's bytes, bounded; the refusal as the loader logs it.
bool readStateFile(const QString& path, const char* name, QByteArray& bytes, QString& failure)
{
    QFile file(path);
    if (!file.exists()) {
        failure = QStringLiteral("%1 not exists: %2").arg(QLatin1String(name), path);
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        failure =
            QStringLiteral("%1 open failed, err: %2 (%3)").arg(QLatin1String(name), file.errorString(), path);
        return false;
    }
    bytes = file.read(LdChunkDownModel::kMaxJsonFileBytes + 1);
    if (bytes.size() > LdChunkDownModel::kMaxJsonFileBytes) {
        failure = QStringLiteral("%1 too large, more than %2 bytes (%3)")
                      .arg(QLatin1String(name), QString::number(LdChunkDownModel::kMaxJsonFileBytes), path);
        return false;
    }
    return true;
}

bool checkStateFileMd5(const QByteArray& bytes, const char* name, const QString& stored, QString& failure)
{
    const QString computed = QString::fromLatin1(LdMd5::hashHex(bytes));
    if (computed.isEmpty() || computed.compare(stored, Qt::CaseInsensitive) != 0) {
        failure = QStringLiteral("%1 md5 diff: %2 != %3").arg(QLatin1String(name), stored, computed);
        return false;
    }
    return true;
}
} // namespace

LdChunkDownloadManager* LdChunkDownloadManager::Instance()
{
    LdChunkDownloadManager* manager = s_instance.load(std::memory_order_acquire);
    if (manager)
        return manager;
    QMutexLocker locker(&s_instanceMutex);
    manager = s_instance.load(std::memory_order_relaxed);
    if (!manager) {
        manager = new LdChunkDownloadManager();
        s_instance.store(manager, std::memory_order_release);
    }
    return manager;
}

QMutex* LdChunkDownloadManager::GlobalMutex()
{
    static QMutex mutex;
    return &mutex;
}

LdChunkDownloadManager::LdChunkDownloadManager(QObject* parent)
    : QObject(parent), m_spGameModel(new LdGameChunkResourceModel()),
      m_spPreDownloadModel(new LdGameChunkResourceModel()), m_spLocalModel(new LdGameChunkResourceModel())
{
    qRegisterMetaType<LdChunkDownModel>("LdChunkDownModel");
    qRegisterMetaType<ChunkDownloadType>("ChunkDownloadType");
    LdCDNData::registerMetaTypes();
}

LdChunkDownloadManager::~LdChunkDownloadManager()
{
    // The loaders call back into this object.
    for (QThread* thread : qAsConst(m_lstLoaderThreads)) {
        thread->wait();
        delete thread;
    }
}

void LdChunkDownloadManager::Init(QString& root, bool ignoreDiff, int speedIntervalSeconds)
{
    if (root.isEmpty())
        root = QCoreApplication::applicationDirPath() + QStringLiteral("/ld_game_cache");
    const QString chunkDir = QDir::cleanPath(root + QStringLiteral("/chunk"));
    LD_CHUNK_LOGI("chunk config dir: %s", qUtf8Printable(QDir(chunkDir).absolutePath()));
    if (!QDir(chunkDir).exists() && !QDir().mkpath(chunkDir))
        LD_CHUNK_LOGW("create chunk config dir failed");

    QMutexLocker locker(GlobalMutex());
    m_dirChunkConfig = QDir(chunkDir);
    m_bChunkConfigDirSet = true;
    m_bIgnoreDiff = ignoreDiff;
    m_nSpeedInterval = speedIntervalSeconds;
}

void LdChunkDownloadManager::SetLocalVersion(const QString& version)
{
    QString gameVersion;
    bool haveDir = false;
    {
        QMutexLocker locker(GlobalMutex());
        m_strLocalVersion = version;
        gameVersion = m_spGameModel->version;
        haveDir = m_bChunkConfigDirSet;
    }
    // The same version as the game model: the resource-model job reuses that model instead.
    if (version == gameVersion)
        return;
    if (!haveDir) {
        LD_CHUNK_LOGW("chunk config dir not set, local chunk res not loaded");
        return;
    }
    startLocalModelLoader(version);
}

void LdChunkDownloadManager::startLocalModelLoader(const QString& version)
{
    const QDir dir = QDir(ChunkConfigDir());
    const QString resInfoPath = dir.filePath(QLatin1String(kChunkResFileName));
    const QString resourcePath = dir.filePath(QLatin1String(kResourceFileName));
    const QString chunkPath = dir.filePath(QLatin1String(kResourceChunkFileName));
    QThread* thread = QThread::create([this, version, resInfoPath, resourcePath, chunkPath] {
        LoadLocalModelFromDisk(version, resInfoPath, resourcePath, chunkPath);
    });
    thread->setObjectName(QStringLiteral("LdLoadLocalChunkRes"));
    m_lstLoaderThreads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] {
        m_lstLoaderThreads.removeOne(thread);
        thread->deleteLater();
    });
    thread->start(QThread::InheritPriority);
}

bool LdChunkDownloadManager::WaitForLocalModelLoaders(int timeoutMs)
{
    QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    for (QThread* thread : qAsConst(m_lstLoaderThreads)) {
        if (!thread->wait(deadline))
            return false;
    }
    return true;
}

bool LdChunkDownloadManager::LoadLocalModelFromDisk(const QString& version, const QString& resInfoPath,
                                                    const QString& resourcePath, const QString& chunkPath,
                                                    QString* failure)
{
    QString reason;
    auto refuse = [&](const QString& text) {
        LD_CHUNK_LOGW("%s", qUtf8Printable(text));
        if (failure)
            *failure = text;
        return false;
    };

    const QJsonDocument info = LdChunkDownModel::readJsonFile(resInfoPath, reason);
    if (!reason.isEmpty())
        return refuse(QStringLiteral("CreateJsonDocFromFile failed: ") + reason);
    if (info.isEmpty() || !info.isObject())
        return refuse(QStringLiteral("json not valid"));
    const QJsonObject object = info.object();
    const QString resVersion = object.value(QStringLiteral("version")).toString();
    if (resVersion != version)
        return refuse(QStringLiteral("resVersion(%1) != localVersion(%2)").arg(resVersion, version));
    const QString resMd5 = object.value(QStringLiteral("resourceJsonMD5")).toString();
    const QString chunkMd5 = object.value(QStringLiteral("chunkJsonMD5")).toString();
    if (resMd5.isEmpty() || chunkMd5.isEmpty())
        return refuse(QStringLiteral("resMd5(%1) or chunkMd5(%2) is empty").arg(resMd5, chunkMd5));

    QByteArray resourceBytes;
    if (!readStateFile(resourcePath, kResourceFileName, resourceBytes, reason) ||
        !checkStateFileMd5(resourceBytes, kResourceFileName, resMd5, reason))
        return refuse(reason);
    QByteArray chunkBytes;
    if (!readStateFile(chunkPath, kResourceChunkFileName, chunkBytes, reason) ||
        !checkStateFileMd5(chunkBytes, kResourceChunkFileName, chunkMd5, reason))
        return refuse(reason);

    std::unique_ptr<LdGameChunkResourceModel> model(new LdGameChunkResourceModel());
    model->version = version;
    model->resourceJson = resourceBytes;
    model->chunkJson = chunkBytes;
    model->resourceJsonId = object.value(QStringLiteral("resourceJsonId")).toString();
    model->chunkJsonMd5 = chunkMd5;
    QString buildError;
    if (InitGameChunkResourceModel(model.get(), buildError) != 0)
        return refuse(QStringLiteral("Init model failed"));

    if (!installLocalModel(model.release(), version, failure))
        return false;
    LD_CHUNK_LOGI("load local chunk res succeed, version: %s", qUtf8Printable(version));
    return true;
}

bool LdChunkDownloadManager::installLocalModel(LdGameChunkResourceModel* model, const QString& version,
                                               QString* failure)
{
    QSharedPointer<LdGameChunkResourceModel> loaded(model);
    QString installedVersion;
    {
        QMutexLocker locker(GlobalMutex());
        installedVersion = m_strLocalVersion;
        if (installedVersion == version) {
            // The replaced model is freed after the lock is released.
            m_spLocalModel.swap(loaded);
            return true;
        }
    }
    // A newer SetLocalVersion or UpdateGameVersion came while the files were read.
    const QString text =
        QStringLiteral("local version changed to %1 while loading %2, loaded chunk res dropped")
            .arg(installedVersion, version);
    LD_CHUNK_LOGW("%s", qUtf8Printable(text));
    if (failure)
        *failure = text;
    return false;
}

void LdChunkDownloadManager::UpdateGameVersion(const QString& version)
{
    QSharedPointer<LdGameChunkResourceModel> game;
    ChunkResConfig config;
    bool haveConfig = false;
    QDir dir;
    {
        QMutexLocker locker(GlobalMutex());
        m_strLocalVersion = version;
        game = m_spGameModel;
        if (m_pDefaultConfig) {
            config = *m_pDefaultConfig;
            haveConfig = true;
        }
        dir = m_dirChunkConfig;
        if (!m_bChunkConfigDirSet)
            haveConfig = false;
    }
    if (!game || !haveConfig)
        return;

    // The models are never changed once installed, so the documents are read without the lock.
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!LdChunkDownModel::writeJsonFile(game->resourceJson, dir.filePath(QLatin1String(kResourceFileName)),
                                         error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));
    const QString resourceMd5 = QString::fromLatin1(LdMd5::hashHex(game->resourceJson));
    error.clear();
    if (!LdChunkDownModel::writeJsonFile(game->chunkJson, dir.filePath(QLatin1String(kResourceChunkFileName)),
                                         error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));

    QJsonObject info;
    info.insert(QStringLiteral("resourceJsonId"), game->resourceJsonId);
    info.insert(QStringLiteral("resourceJsonMD5"), resourceMd5);
    info.insert(QStringLiteral("chunkJsonMD5"), config.md5);
    info.insert(QStringLiteral("version"), config.version);
    const QByteArray infoBytes = QJsonDocument(info).toJson(QJsonDocument::Compact);
    error.clear();
    if (!LdChunkDownModel::writeJsonFile(infoBytes, dir.filePath(QLatin1String(kChunkResFileName)), error))
        LD_CHUNK_LOGW("SafeWriteFile failed, err: %s", qUtf8Printable(error));
    LD_CHUNK_LOGI("game res info content: %s", infoBytes.constData());
    LD_CHUNK_LOGI("write game res info elapsed %lldms", static_cast<long long>(timer.elapsed()));
}

int LdChunkDownloadManager::failGameJsonData(int code, const QString& message)
{
    const QString text = QStringLiteral("[ChunkDown] chunk download config parse failed: ") + message;
    LD_LOGW("%s", qUtf8Printable(text));
    emit SignalGameJsonDataParseFailed(code, text);
    return code;
}

int LdChunkDownloadManager::SetGameJsonData(const QString& indexText)
{
    if (indexText.isEmpty())
        return failGameJsonData(-1, QStringLiteral("game index data is empty"));
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(indexText.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failGameJsonData(-1,
                                QStringLiteral("game index json parse error: ") + parseError.errorString());
    if (!document.isObject())
        return failGameJsonData(-2, QStringLiteral("game index json type wrong"));
    const QJsonObject root = document.object();

    if (!root.contains(QStringLiteral("chunkDownloadSwitch"))) {
        QMutexLocker locker(GlobalMutex());
        m_bChunkSwitch = false;
        return 0;
    }
    const QJsonValue switchValue = root.value(QStringLiteral("chunkDownloadSwitch"));
    if (!switchValue.isDouble())
        return failGameJsonData(-2, QStringLiteral("game index json field chunkDownloadSwitch type wrong"));
    const bool chunkSwitch = switchValue.toInt() == 1;

    std::unique_ptr<ChunkResConfig> defaultConfig(new ChunkResConfig());
    std::unique_ptr<ChunkResConfig> preDownloadConfig(new ChunkResConfig());

    const QJsonValue defaultValue = root.value(QStringLiteral("default"));
    const QJsonObject defaultObject = defaultValue.toObject();
    if (!defaultValue.isObject() || defaultObject.isEmpty())
        return failGameJsonData(-2, QStringLiteral("game index json field default type wrong"));
    const QJsonValue cdnValue = defaultObject.value(QStringLiteral("cdnList"));
    if (!cdnValue.isArray())
        return failGameJsonData(-2, QStringLiteral("game index json field cdnList type wrong"));
    const QJsonArray cdnArray = cdnValue.toArray();
    for (const QJsonValue& element : cdnArray) {
        const QJsonObject endpoint = element.toObject();
        defaultConfig->cdnList.append(LdCDNData(&endpoint));
        preDownloadConfig->cdnList.append(LdCDNData(&endpoint));
    }
    if (defaultConfig->cdnList.isEmpty())
        return failGameJsonData(-2, QStringLiteral("game index json field cdnList empty"));

    QString errorText;
    int errorCode = 0;
    if (!ParseChunkResJson(*defaultConfig, chunkSwitch, defaultObject, errorText, errorCode))
        return failGameJsonData(errorCode, errorText);
    defaultConfig->inUse = chunkSwitch;

    const QJsonValue preSwitchValue = root.value(QStringLiteral("predownloadSwitch"));
    if (!preSwitchValue.isDouble())
        return failGameJsonData(-2, QStringLiteral("game index json field predownloadSwitch type wrong"));
    if (preSwitchValue.toInt() == 1) {
        const QJsonObject preObject = root.value(QStringLiteral("predownload")).toObject();
        if (preObject.isEmpty()) {
            LD_CHUNK_LOGW("game index json field predownload is empty");
        } else {
            LD_CHUNK_LOGI("predownload switch on, parse predownload chunk infomation");
            if (!ParseChunkResJson(*preDownloadConfig, chunkSwitch, preObject, errorText, errorCode))
                return failGameJsonData(errorCode, errorText);
            preDownloadConfig->inUse = chunkSwitch;
        }
    }

    bool defaultUnchanged = false;
    bool preDownloadUnchanged = false;
    QByteArray gameDocument;
    {
        QMutexLocker locker(GlobalMutex());
        m_bChunkSwitch = chunkSwitch;
        defaultUnchanged = m_pDefaultConfig && *m_pDefaultConfig == *defaultConfig;
        preDownloadUnchanged = m_pPreDownloadConfig && *m_pPreDownloadConfig == *preDownloadConfig;
        m_pDefaultConfig = std::move(defaultConfig);
        m_pPreDownloadConfig = std::move(preDownloadConfig);
        gameDocument = m_spGameModel->resourceJson;
    }

    if (chunkSwitch) {
        if (!defaultUnchanged || !preDownloadUnchanged) {
            QMetaObject::invokeMethod(
                this,
                [this, defaultUnchanged, preDownloadUnchanged] {
                    SlotRequestResData(defaultUnchanged, preDownloadUnchanged);
                },
                Qt::QueuedConnection);
        } else {
            emit SignalRequestResourceDataDone(true, gameDocument);
        }
    }
    return 0;
}

bool LdChunkDownloadManager::ParseChunkResJson(ChunkResConfig& record, bool chunkSwitch,
                                               const QJsonObject& section, QString& errorText, int& errorCode)
{
    auto fail = [&](const QString& text) {
        errorText = text;
        errorCode = -2;
        return false;
    };
    record.resources = section.value(QStringLiteral("resources")).toString();
    if (record.resources.isEmpty())
        return fail(QStringLiteral("game index json field resources empty"));
    record.resourcesBasePath = section.value(QStringLiteral("resourcesBasePath")).toString();
    if (record.resourcesBasePath.isEmpty())
        return fail(QStringLiteral("game index json field resourcesBasePath empty"));
    record.version = section.value(QStringLiteral("version")).toString();
    if (record.version.isEmpty())
        return fail(QStringLiteral("game index json field version empty"));
    record.resourcesExcludePath = textList(section.value(QStringLiteral("resourcesExcludePath")));
    record.resourcesExcludePathNeedUpdate =
        textList(section.value(QStringLiteral("resourcesExcludePathNeedUpdate")));
    if (!chunkSwitch)
        return true;

    const QJsonValue chunkValue = section.value(QStringLiteral("resourceChunk"));
    const QJsonObject chunk = chunkValue.toObject();
    if (!chunkValue.isObject() || chunk.isEmpty())
        return fail(QStringLiteral("game index json field resourceChunk type wrong"));
    record.resourceChunkPath = chunk.value(QStringLiteral("resourceChunkPath")).toString();
    if (record.resourceChunkPath.isEmpty())
        return fail(QStringLiteral("game index json field resourceChunkPath empty"));
    record.md5 = chunk.value(QStringLiteral("md5")).toString();
    if (record.md5.isEmpty())
        return fail(QStringLiteral("game index json field md5 empty"));

    record.lastVersion = chunk.value(QStringLiteral("lastVersion")).toString();
    record.lastResources = chunk.value(QStringLiteral("lastResources")).toString();
    record.lastResourceChunkPath = chunk.value(QStringLiteral("lastResourceChunkPath")).toString();
    record.lastMd5 = chunk.value(QStringLiteral("lastMd5")).toString();
    const struct
    {
        const QString& value;
        const char* message;
    } lastFields[] = {
        {record.lastVersion, "game index json field lastVersion empty"},
        {record.lastResources, "game index json field lastResources empty"},
        {record.lastResourceChunkPath, "game index json field lastResourceChunkPath empty"},
        {record.lastMd5, "game index json field lastMd5 empty"},
    };
    bool anyEmpty = false;
    for (const auto& field : lastFields) {
        if (field.value.isEmpty()) {
            LD_CHUNK_LOGW("%s", field.message);
            anyEmpty = true;
        }
    }
    // The last version's lists are only usable as a whole.
    if (anyEmpty) {
        record.lastVersion.clear();
        record.lastResources.clear();
        record.lastResourceChunkPath.clear();
        record.lastMd5.clear();
    }
    return true;
}

bool LdChunkDownloadManager::IsResourceDataReady() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bResourceDataReady;
}

bool LdChunkDownloadManager::IsChunkDownloadEnabled() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bChunkSwitch;
}

void LdChunkDownloadManager::SlotRequestResData(bool defaultUnchanged, bool preDownloadUnchanged)
{
    LD_CHUNK_LOGI("request resource data, default unchanged: %d, predownload unchanged: %d",
                  int(defaultUnchanged), int(preDownloadUnchanged));
    // The job started before, if any, is aborted and disconnected by this signal.
    emit SignalAbortRequestModelJob();
    {
        QMutexLocker locker(GlobalMutex());
        m_bResourceDataReady = false;
    }
}

void LdChunkDownloadManager::InstallRequestJobResult(LdGameChunkResourceModel* gameModel,
                                                     LdGameChunkResourceModel* localModel,
                                                     LdGameChunkResourceModel* preDownloadModel)
{
    QSharedPointer<LdGameChunkResourceModel> game(gameModel);
    QSharedPointer<LdGameChunkResourceModel> local(localModel);
    QSharedPointer<LdGameChunkResourceModel> preDownload(preDownloadModel);
    bool keptLocal = false;
    QString installedVersion;
    QString jobLocalVersion;
    {
        QMutexLocker locker(GlobalMutex());
        m_bResourceDataReady = true;
        // Swapped, so that the replaced models are freed after the lock is released.
        if (game)
            m_spGameModel.swap(game);
        if (preDownload)
            m_spPreDownloadModel.swap(preDownload);
        // The job copied the local model when it started; the disk loader may have installed a
        // valid one since. Losing it would silently lose the reuse of the installed bytes.
        const auto usable = [this](const QSharedPointer<LdGameChunkResourceModel>& m) {
            return m && m->valid && m->version == m_strLocalVersion;
        };
        if (local && (usable(local) || !usable(m_spLocalModel))) {
            m_spLocalModel.swap(local);
        } else {
            keptLocal = true;
            installedVersion = m_strLocalVersion;
            jobLocalVersion = local ? local->version : QString();
        }
    }
    if (keptLocal)
        LD_CHUNK_LOGW("keep local res model of version %s, the job's local model (version %s) is stale",
                      qUtf8Printable(installedVersion), qUtf8Printable(jobLocalVersion));
}

QString LdChunkDownloadManager::ChunkConfigDir() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bChunkConfigDirSet ? m_dirChunkConfig.path() : QString();
}

QString LdChunkDownloadManager::LocalVersion() const
{
    QMutexLocker locker(GlobalMutex());
    return m_strLocalVersion;
}

bool LdChunkDownloadManager::IsIgnoreDiff() const
{
    QMutexLocker locker(GlobalMutex());
    return m_bIgnoreDiff;
}

int LdChunkDownloadManager::SpeedInterval() const
{
    QMutexLocker locker(GlobalMutex());
    return m_nSpeedInterval;
}

QSharedPointer<LdGameChunkResourceModel> LdChunkDownloadManager::GameModel() const
{
    QMutexLocker locker(GlobalMutex());
    return m_spGameModel;
}

QSharedPointer<LdGameChunkResourceModel> LdChunkDownloadManager::PreDownloadModel() const
{
    QMutexLocker locker(GlobalMutex());
    return m_spPreDownloadModel;
}

QSharedPointer<LdGameChunkResourceModel> LdChunkDownloadManager::LocalModel() const
{
    QMutexLocker locker(GlobalMutex());
    return m_spLocalModel;
}

bool LdChunkDownloadManager::DefaultConfig(ChunkResConfig& out) const
{
    QMutexLocker locker(GlobalMutex());
    if (!m_pDefaultConfig)
        return false;
    out = *m_pDefaultConfig;
    return true;
}

bool LdChunkDownloadManager::PreDownloadConfig(ChunkResConfig& out) const
{
    QMutexLocker locker(GlobalMutex());
    if (!m_pPreDownloadConfig)
        return false;
    out = *m_pPreDownloadConfig;
    return true;
}
