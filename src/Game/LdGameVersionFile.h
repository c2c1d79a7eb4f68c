#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The installed version's resource list as the game cache keeps it ("version.txt", and
// "predownload_version.txt" for a pre-download): what is written once a list has been fetched (the
// list with the excluded paths it was checked with), and what is read back to find the files the
// new version no longer has. Plain functions on values; the game file store calls them outside its
// lock, on whichever thread asks it (the check and move threads), and does the file I/O itself.
class LdGameVersionFile
{
public:
    // A version file is a whole resource list; nothing real comes near this.
    static constexpr qint64 kMaxBytes = 256 * 1024 * 1024;

    // What a version file holds for a fetched resource list. False, with content empty, when the
    // list is not a JSON object: the old list no longer describes what is installed.
    static bool contentFor(const QString& resourceList, const QStringList& excludedPaths,
                           QByteArray* content);

    // A version file read back. When not usable, error is the text reported and logText, when not
    // empty, what is logged; the game info is read only when the file reaches it.
    struct History
    {
        bool usable = false;
        QString error;
        QString logText;
        bool reachedGameInfo = false;
        bool hasGameInfo = false;
        QString fileName;
        QString md5;
        QString version;
        // The list's destinations, and the excluded paths it was checked with.
        QStringList dests;
        QStringList excludedPaths;
    };
    static History read(const QByteArray& content);

    // The files of the old list that the current one (by destination) does not hold, outside every
    // excluded path; a name that would leave the install folder is never one of them.
    static QStringList unusedFiles(const QStringList& oldDests, const QMap<QString, QString>& current,
                                   const QStringList& excludedPaths);

    // The strings of a JSON array; anything else in it is skipped.
    static QStringList textEntries(const QJsonValue& value);
};
