#pragma once

#include <QMutex>
#include <QString>

// The launcher's identity: ids, version, keys and the per-game cache folder.
class LdAppInfo
{
public:
    static LdAppInfo* instance();

    QString getGameId() const;
    int getAppId() const;
    QString getGameName() const;
    QString getLauncherVersion() const;
    QString getCrashReportAppId() const;

    // "<roaming data>/RaDodevuru/<game id>/C<app id>", created on first use; empty when it cannot be made.
    QString getCachePathWithGameIdAppId();

private:
    LdAppInfo() = default;

    mutable QMutex m_mutex;
    QString m_strCachePath;
};
