#pragma once

#include <QObject>
#include <QString>

class LdSystem;

// Version comparison, the MD5 test of one file, and where a file lies in the download staging
// folders of the install folder.
class LdGameFileHelper : public QObject
{
    Q_OBJECT
public:
    static LdGameFileHelper* instance();

    // A helper finding the staging folders through system (null: the process-wide folders of the
    // process-wide game file manager). Tests build one per scenario.
    explicit LdGameFileHelper(LdSystem* system = nullptr, QObject* parent = nullptr);

    // 0 equal, 1 a is newer, 2 b is newer, -1 not comparable. Dotted decimal parts; with unequal
    // part counts the one with more parts is newer.
    static int compareVersion(const QString& a, const QString& b);

    // The file exists and its MD5 equals md5 (32 hexadecimal digits, any letter case).
    static bool checkFileMd5(const QString& path, const QString& md5);

    // "<staging folder>/<dest>"; 0 with path set, -1 for an empty or unsafe dest or no staging folder.
    int getGameCachePath(bool isPreDownload, QString& path, const QString& dest);

    // "launcherDownload" (or "launcherPreDownload") of the install folder; empty without one.
    QString getStagingFolder(bool isPreDownload) { return stagingFolder(isPreDownload); }

    // Size of the staged copy of dest; 0 when there is none.
    qint64 getGameFileCacheSize(bool isPreDownload, const QString& dest);

    // Bytes free to us on the volume that holds path (its nearest existing folder, as path itself
    // may not exist yet); -1 when unknown.
    static qint64 availableBytes(const QString& path);

private:
    QString stagingFolder(bool isPreDownload);

    LdSystem* const m_pSystem;
};
