#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

// The download parameters: one plain JSON object of texts in "game_download_params.json" in the
// game cache ("downloadTime", the download time accumulated so far). Every change replaces the
// file atomically. Results: 0 success, -1 failure.
class LdGameDownloadParams : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 kMaxFileBytes = 1024 * 1024;

    static LdGameDownloadParams* instance();

    // A store on the file inside gameCacheDir, used as given (an empty folder makes every operation
    // fail). Tests build one per scenario.
    explicit LdGameDownloadParams(const QString& gameCacheDir, QObject* parent = nullptr);

    QString filePath() const;
    int readParams(const QString& key, QString& value);
    int updateParams(const QString& key, const QString& value);
    int removeParams(const QString& key);
    int removeFile(const QString& path);

private:
    LdGameDownloadParams();

    int rewrite(const QString& key, const QString* value);

    const bool m_bUseGameCache;
    const QString m_strFolder;
    QMutex m_mutex;
};
