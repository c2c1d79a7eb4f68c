#pragma once

#include "Thread/LdGameWorkerRegistry.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>

class LdGameFileDataManager;

// Finishes an install, update or repair: moves every staged good copy on the store's move list
// into the install folder, then deletes the previous version's files that the new list no longer
// holds and removes the staging folders. One object per pass; a failed pass puts exactly the
// failed entries back on the move list so that a new thread can retry them. An interruption (a
// quitting launcher) ends the pass after the current file without a signal; what was not moved
// stays staged for the next check.
class LdGameFileMoveThreadV2 : public QThread
{
    Q_OBJECT
public:
    using FailedInfo = QMap<QString, QString>;

    // Results of one move besides 0 (moved); a positive result is the errno of the fallback copy.
    enum MoveResult
    {
        kMoveOk = 0,
        kSourceDirMissing = -1,
        kSourceFileMissing = -2,
        kDestRemoveFailed = -3,
        kDestDirFailed = -4,
    };

    // store null: the process-wide game data store.
    explicit LdGameFileMoveThreadV2(int eCheckFrom, LdGameFileDataManager* store = nullptr);

    // The install folder; -1 for an empty path, which leaves the earlier one.
    int setBasePath(const QString& path);
    QString basePath() const { return m_strBasePath; }
    int checkFrom() const { return m_nCheckFrom; }

    // Moves sourceDir/destPath to <base path>/destPath. errMsg receives the reason of a failure,
    // bCanRetry whether trying again may help.
    int moveSingleFile(const QString& sourceDir, const QString& destPath, QString& errMsg, bool& bCanRetry);

    // A staged folder that goes into the install folder by one rename: the install folder has
    // nothing of its name yet, and it holds exactly listed files (no other file, link or empty
    // folder), so the rename moves those files and nothing else.
    struct FolderMove
    {
        QString source;
        QString dest;
        QStringList destPaths; // the move list's entries it takes
    };
    // The largest such folders for these {sourceDir, destPath} entries; the rest moves file by file.
    QList<FolderMove> planFolderMoves(const QList<QPair<QString, QString>>& entries) const;
    // Deletes the files of the previous version that the remote list no longer holds.
    void removeUnUsingFiles();

    // Runs on the worker after each moved file or folder with the count of files moved so far.
    void setAfterMoveForTest(std::function<void(int moved)> hook) { m_afterMove = std::move(hook); }

signals:
    void SignalMoveErrorOccurred(QString result, QList<QMap<QString, QString>> failedInfoList,
                                 bool bIsCanRetry);
    void SignalMoveSucceed();

protected:
    void run() override;

private:
    LdGameFileDataManager* store() const;
    void removeStagingFolder(const QString& path, bool preDownload);
    // The folders planned by planFolderMoves, until an interruption; the files they took count in
    // moved.
    bool moveFolders(int& moved);
    // mkpath of a folder, remembered for the pass: many files go into one folder.
    bool ensureFolder(const QString& folder);

    LdGameFileDataManager* const m_pStore;
    const int m_nCheckFrom;
    QString m_strBasePath;
    std::function<void(int)> m_afterMove;
    // Folders of this pass known to exist: source folders checked, destination folders made.
    QSet<QString> m_sourceFolders;
    QSet<QString> m_destFolders;

    LdGameWorkerRegistry::Registration m_registration{this, {}};
};
