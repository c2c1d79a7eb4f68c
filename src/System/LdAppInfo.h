#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

class LdSystem;

// The launcher's identity and address book: compiled-in ids, version and keys, the primary and
// backup address of every remote document (handed out round robin), the web pages, the per-game
// cache folder, the start tick and the test environment switched on by "LdConfig.json".
class LdAppInfo : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDefaultSpeedTimeMsec = 15000;
    // A shorter speed window is refused: the download speed is averaged over it.
    static constexpr int kMinSpeedTimeMsec = 1000;
    static constexpr qint64 kMaxConfigBytes = 1024 * 1024;

    static LdAppInfo* instance();

    // A private identity reading its test environment from system's game cache (null: the
    // process-wide folders). Tests build one per scenario.
    explicit LdAppInfo(LdSystem* system = nullptr, QObject* parent = nullptr);

    int getAppId() const;
    QString getAppIdTag() const;
    QString getGameId() const;
    QString getGameName() const;
    QString getGameDisplayName() const;
    QString getLauncherVersion() const;
    QString getAppKeySuffix() const;
    QString getCrashReportAppId() const;
    QString getSingleInstanceKey() const;
    QString getReportAppId() const;
    QString getReportKey() const;
    QString getReportUrl() const;
    int getSpeedTimeMsec() const;

    void setStartTick(quint32 tick);
    quint32 getStartTick() const;

    // "<launcher data>/<game id>/C<app id>", created on first use; empty when it cannot be made.
    QString getCachePathWithGameIdAppId();
    // The process-wide instance's per-game cache: the folder the entry point names to the log.
    static QString logRootFolder();

    // Builds the address lists for the UI language; called once at start-up.
    void initResourceUrls(const QString& language);
    QString getGameResourceUrl();
    QString getSelfVersionUrl();
    QString getIssueTrackingUrl();
    QString getSocialUrl();

    // Reads "LdConfig.json" from the game cache; true when the test environment is on.
    bool checkIsTestEnv();
    bool isTestEnv() const;
    bool isFirstInstall();
    bool isIgnoreDiffDownload() const;
    bool isOverseas() const;

    QString getPrivacyPolicyUrl() const;
    QString getTermsOfServiceUrl() const;
    QString getNewsUrl() const;
    QString getLoginHomeBaseUrl() const;
    QString getLoginOverseasBaseUrl() const;

private:
    struct RoundRobin
    {
        QStringList urls;
        int next = 0;
        QString current;
    };

    void buildResourceUrls(const QString& gameId, int appId, bool testEnv, const QString& language,
                           const QString& keySuffix);
    QString nextUrl(RoundRobin& list, const char* logFormat);
    QString language() const;

    LdSystem* m_pSystem = nullptr;

    // Identity, overrides and the per-game cache path.
    mutable QMutex m_mutex;
    int m_nAppId;
    QString m_strGameId;
    int m_nSpeedTimeMsec = kDefaultSpeedTimeMsec;
    bool m_bIgnoreDiffDownload = false;
    bool m_bTestEnv = false;
    bool m_bTestReportKeys = false;
    QString m_strCachePath;
    QString m_strLanguage;
    QString m_strGameUrl, m_strGameBackupUrl;
    QString m_strUpdateUrl, m_strUpdateBackupUrl;
    QString m_strIssueUrl, m_strIssueBackupUrl;
    QString m_strSocialUrl, m_strSocialBackupUrl;
    QString m_strLoginHomeBaseUrl, m_strLoginOverseasBaseUrl;

    std::atomic<quint32> m_nStartTick{0};

    // The four round-robin lists; never held while logging.
    QMutex m_urlMutex;
    RoundRobin m_game;
    RoundRobin m_update;
    RoundRobin m_issue;
    RoundRobin m_social;
};
