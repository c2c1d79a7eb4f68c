#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

class LdAppInfo;

// The launcher's folders: program folder, the game cache beside the program, the launcher's folder
// in the user's data location, the image caches, the animated background and the two staging
// folders inside the install folder. Each folder is created on first use and its path kept; a
// failed creation keeps nothing, so the next call tries again.
class LdSystem : public QObject
{
    Q_OBJECT
public:
    static LdSystem* instance();

    // Points the process-wide instance at another program folder. Only tests call it, before the
    // first folder is asked for, so that they never write beside the test executables.
    static void setApplicationDirForTest(const QString& path);

    // A private set of folders below appDir (empty: the program's own folder). Tests build one per
    // scenario.
    explicit LdSystem(const QString& appDir = QString(), QObject* parent = nullptr);

    // Identity used for the image folders; null means the process-wide one.
    void setAppInfo(LdAppInfo* info);
    // Where the staging getters learn the install folder; the game file manager registers itself.
    void setInstallDirectoryProvider(std::function<QString()> provider);

    QString getAppDirPath();
    QString getGameCachePath();
    QString getAnimateBgResPath();
    QString getLauncherDataPath();
    QString getCarouselImageDirectoryPath();
    QString getIssueImageDirectoryPath();
    QString getSocialImageDirectoryPath();
    QString getGameDirectoryPath();
    QString getGamePreDownloadDirectoryPath();
    QString getExternalProcessPath();

    // The staging folders of a given install folder.
    QString getGameDirectoryPath(const QString& installDir);
    QString getGamePreDownloadDirectoryPath(const QString& installDir);

private:
    QString keptPath(const QString& member) const;
    QString keep(QString& member, const QString& path);
    QString imageDirectoryPath(QString& member, const char* name);
    QString stagingPath(const QString& installDir, const char* folder, QString& lastPath,
                        const char* getterName, const char* failText);
    QString installDirectory();
    LdAppInfo* appInfo();

    // Guards every kept path: several threads may ask for a folder first at the same time.
    mutable QMutex m_mutex;
    QString m_strAppDataPath;
    QString m_strAppDirPath;
    QString m_strGameCachePath;
    QString m_strAnimateBgPath;
    QString m_strCarouselImagePath;
    QString m_strSocialImagePath;
    QString m_strIssueImagePath;
    QString m_strLastGameDirPath;
    QString m_strLastPreDownloadDirPath;
    const QString m_strAppDirOverride;
    LdAppInfo* m_pAppInfo = nullptr;
    std::function<QString()> m_fnInstallDir;
};
