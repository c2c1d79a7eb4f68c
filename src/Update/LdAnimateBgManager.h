#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>

#include <functional>

class LdRSAHelper;

// The animated background on disk, in the background folder of the game cache:
//   "animate_bg.json"   the installed background {"md5","frameRate","durationInSecond"}
//   "<md5>.zip"         the archive as downloaded
//   "<md5>/"            the unpacked archive: "slogan.png", "home_<n>.jpg" for n = 1 to
//                       frameRate x durationInSecond, "ld_signature.json", "ld_animate_data.json"
//   "animate_bg_failed.json"  {"md5"} of the last archive that unpacked but failed its check: it is
//                       not fetched again while the index names it
// Remembers which background is installed, vouches for an unpacked folder and for each picture's
// signature, and removes stale files. Its file checks hold no state, so the update thread may call
// them from its worker; checkAnimateFoldValidAsync is for the main thread, which never runs a
// folder check itself.
class LdAnimateBgManager : public QObject
{
    Q_OBJECT
public:
    static constexpr char kConfigFileName[] = "animate_bg.json";
    static constexpr char kFailedArchiveFileName[] = "animate_bg_failed.json";
    static constexpr char kSignatureFileName[] = "ld_signature.json";
    static constexpr char kAnimateDataFileName[] = "ld_animate_data.json";
    static constexpr char kSloganName[] = "slogan";
    static constexpr char kFramePrefix[] = "home_";
    // More frames than this (two minutes at 30 frames a second) is no background we would play:
    // such a record is neither fetched nor checked. The product also bounds the archive's entries
    // and the files a folder check looks at.
    static constexpr qint64 kMaxFrameCount = 3600;
    // Entries an archive holds beyond its frames: slogan, the two JSON files and room for folder
    // entries.
    static constexpr int kExtraArchiveEntries = 64;
    // Small JSON files read whole.
    static constexpr qint64 kMaxConfigBytes = 64 * 1024;
    static constexpr qint64 kMaxSignatureFileBytes = 64 * 1024 * 1024;

    static LdAnimateBgManager* instance();

    // A private manager on another background folder (empty: the game cache's) and another key
    // (null: the program's). Tests build one per scenario.
    explicit LdAnimateBgManager(const QString& backgroundFolder = QString(), const LdRSAHelper* rsa = nullptr,
                                QObject* parent = nullptr);
    // Waits for a folder check in progress; answers not yet given are dropped.
    ~LdAnimateBgManager() override;

    // The background folder, created when missing; empty when there is none.
    QString backgroundFolder() const;

    // The installed background: its unpacked folder, md5, frame rate and length. 0 on success.
    int getLastAnimateBgInfo(QString& folder, QString& md5, int& frameRate, int& durationInSecond) const;
    // Replaces "animate_bg.json" atomically. 0 on success, -1 when it was not written.
    int saveAnimateConfigFile(int frameRate, int durationInSecond, const QString& md5) const;
    // Deletes "animate_bg.json". Always 0.
    int removeAnimateBgConfigFile() const;

    // The unpacked folder is complete and untampered: the slogan with a valid signature (a slogan
    // that fails is deleted), every frame present, the archive "<md5>.zip" with that MD5, and
    // "ld_signature.json" with the MD5 that the archive's "ld_animate_data.json" names.
    bool checkAnimateFoldValid(const QString& folder, int frameRate, int durationInSecond,
                               const QString& md5) const;
    // checkAnimateFoldValid on the manager's worker; done runs later on the manager's thread, unless
    // context is gone by then. A check of the same folder that is running is joined, and a result
    // stays good while the folder's entries, the archive, the slogan and "ld_signature.json" are
    // unchanged on disk, so a folder is checked once however many ask.
    using FolderCheckDone = std::function<void(bool valid)>;
    void checkAnimateFoldValidAsync(const QString& folder, int frameRate, int durationInSecond,
                                    const QString& md5, QObject* context, FolderCheckDone done);
    // Folder checks checkAnimateFoldValidAsync has run so far.
    int asyncFolderChecks() const { return m_nAsyncFolderChecks; }
    // Drops the checks not begun and waits for the one running; answers still due are not given.
    // The process-wide manager does it before Qt's globals go.
    void stopFolderChecks();

    // Remembers md5 as an archive that unpacked but failed its check (atomically replaces
    // "animate_bg_failed.json"). 0 when written.
    int saveFailedArchiveMd5(const QString& md5) const;
    // The archive remembered as failed; empty when none.
    QString failedArchiveMd5() const;

    // The picture name ("slogan" or "home_<n>") of the installed background carries a valid
    // signature in its "ld_signature.json".
    bool checkAnimateBgSignatureValid(const QString& name) const;
    // Deletes every file and folder of the background folder but "animate_bg.json",
    // "animate_bg_failed.json" and the installed background's archive and folder.
    void clearOtherLocalCachedFiles() const;

    // An MD5 names our files and folders: exactly 32 hex digits.
    static bool isValidMd5(const QString& md5);
    // Two MD5 texts name the same digest (either case).
    static bool sameMd5(const QString& a, const QString& b);
    // frameRate x durationInSecond in 64 bits; usable when both are positive and the product is at
    // most kMaxFrameCount.
    static qint64 frameCount(int frameRate, int durationInSecond);
    static bool isFrameCountValid(int frameRate, int durationInSecond);

    // Deletes a file (or a link) through Qt, then unlink. When both fail, logs and reports
    // "fail to delete <path>" (event 90001) with errno as its code. True when the path is gone.
    static bool deleteFileReported(const QString& path);

private:
    struct FolderWaiter
    {
        QPointer<QObject> context;
        FolderCheckDone done;
    };
    struct FolderCheck
    {
        bool running = false;
        // What the files looked like when the result was found.
        QString stamp;
        bool valid = false;
        QList<FolderWaiter> waiters;
    };

    bool signatureValidIn(const QString& folder, const QString& name) const;
    const LdRSAHelper* rsa() const;
    // The sizes and times of what a folder check depends on.
    QString folderStamp(const QString& folder, const QString& md5) const;
    void onFolderChecked(const QString& key, const QString& stamp, bool valid);

    const QString m_strFolder;
    const LdRSAHelper* const m_pRsa;
    // Main thread only.
    QHash<QString, FolderCheck> m_hashFolderChecks;
    int m_nAsyncFolderChecks = 0;
    // Declared last: its destructor waits for a running check before the members above go.
    QThreadPool m_pool;
};
