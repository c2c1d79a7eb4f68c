#pragma once

#include "LdTestRelease.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Which switches the generated game index turns on.
struct LdTestPublisherSwitches
{
    bool chunkDownload = true;
    bool gray = false;
    bool hashCache = true;
    bool sampleHash = true;
    bool experiment = false; // every download experiment flag on
    bool keyFiles = false;   // key-file check of the game program
    bool rhi = false;
    QStringList fingerprints; // empty: key absent
};

// A whole publisher CDN on disk, for end-to-end runs against nginx on 127.0.0.1:
//   <root>/cdn/<version>/...          versions 1 and 2 of a small game (files, resource list, chunk
//                                     list), see LdTestRelease; <root>/cdn2 reaches the same files
//   <root>/game/index.json            the game index: "default" 1, "predownload" 2, a "cdnList" of
//                                     two URLs (".../cdn/" and ".../cdn2/")
//   <root>/game/index_update.json     the index after an update: "default" 2 (lists of 1 as last)
//   <root>/game/gray.json             the gray reply: code 0, "data" the update index
// Version 2 changes two chunks of one file, adds a file, drops one and empties one. "Glimmer
// Reach.exe" is the game program (any bytes: it is never run here).
class LdTestPublisherCdn
{
public:
    using Switches = LdTestPublisherSwitches;

    static constexpr const char* kGameProgram = "/Glimmer Reach.exe";

    explicit LdTestPublisherCdn(const QString& root) : m_strRoot(root) {}

    // Writes everything for a server whose root URL is baseUrl (ending in "/"); false with a message.
    bool write(const QString& baseUrl, const Switches& switches = Switches(), QString* error = nullptr);

    QString root() const { return m_strRoot; }
    // Paths below the root, as the server serves them.
    static QString indexPath() { return QStringLiteral("game/index.json"); }
    static QString updateIndexPath() { return QStringLiteral("game/index_update.json"); }
    static QString grayPath() { return QStringLiteral("game/gray.json"); }
    QStringList cdnUrls() const { return m_cdnUrls; }

    LdTestRelease v1;
    LdTestRelease v2;
    QByteArray indexJson;
    QByteArray updateIndexJson;
    QByteArray grayReply;

private:
    QJsonObject rootObject(const LdTestRelease& current, const LdTestRelease* preDownload,
                           const LdTestRelease* last, const Switches& switches, const QString& baseUrl) const;

    QString m_strRoot;
    QStringList m_cdnUrls;
};
