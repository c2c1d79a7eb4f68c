#pragma once

#include "Model/LdGameIgnoreResDiffModel.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

// The ignore-diff records of the current and the pre-download version and the lists of files under
// excluded paths; writes the four diff files into the game cache folder after each check.
class LdGameListDiffManager : public QObject
{
    Q_OBJECT
public:
    static LdGameListDiffManager* instance();

    // A private manager writing into cacheDir (empty: the game cache folder). Tests build one per
    // scenario.
    explicit LdGameListDiffManager(const QString& cacheDir = QString(), QObject* parent = nullptr);
    ~LdGameListDiffManager() override;

    // The index's "default" object; null changes nothing.
    void setGameIgnoreResDiffData(const QJsonObject* pJsonGameData);
    // The index's "predownload" object; an empty one changes nothing.
    void setPreDownloadGameIgnoreResDiffData(const QJsonObject& jsonGameData);

    // Copies of the records; false (out untouched) when there is none. The records stay ours, so a
    // reader on another thread never holds one that a new index replaces.
    bool getGameIgnoreResDiffModel(LdGameIgnoreResDiffModel* out) const;
    bool getPreDownloadGameIgnoreResDiffModel(LdGameIgnoreResDiffModel* out) const;

    void setPreviousGameInfo(const QString& fileName, const QString& md5, const QString& version);
    LdGamePackageInfo previousGameInfo() const;

    void clearIgnoreDiffLists();
    void exportIgnoreDiffListFile(bool isPreDownload);
    void saveIgnoreDiffFile(const QString& fileName, bool isPreDownload);

    static constexpr const char* kNeedDownloadFile = "diff_need_download.json";
    static constexpr const char* kNoNeedDownloadFile = "diff_no_need_download.json";
    static constexpr const char* kPreNeedDownloadFile = "pre_download_diff_need_download.json";
    static constexpr const char* kPreNoNeedDownloadFile = "pre_download_diff_no_need_download.json";

private:
    // What one file is made of, taken under the lock; the file is written after it.
    struct Snapshot
    {
        bool hasModel = false;
        LdGameIgnoreResDiffModel model;
        LdGamePackageInfo localPrevious;
        QStringList needDownload;
        QStringList noNeedDownload;
        qint64 needSize = 0;
    };
    Snapshot snapshot(bool isPreDownload) const;
    QString cacheFolder() const;
    void writeDiffFile(const QString& fileName, bool isPreDownload, const Snapshot& data) const;

    std::unique_ptr<LdGameIgnoreResDiffModel> m_pGameIgnoreResDiffModel;
    // Written by the reader of the local history, which runs at the end of a check.
    LdGamePackageInfo m_localPreviousInfo;
    mutable QMutex m_mutex;
    QStringList m_lstNoNeedDownload;
    QStringList m_lstNeedDownload;
    qint64 m_llNeedSize = 0;
    std::unique_ptr<LdGameIgnoreResDiffModel> m_pPreDownloadIgnoreResDiffModel;
    const QString m_strCacheDirOverride;
};
