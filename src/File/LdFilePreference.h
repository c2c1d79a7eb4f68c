#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

// The user's preferences: one JSON object of texts in "ld_game_temp.bin" in the game cache,
// scrambled with the preference key and Base64-encoded. Every change replaces the whole file
// atomically, so a crash or a full disk leaves the previous file intact.
//
// Results: 0 success, -1 failure, -2 a missing key (read only).
class LdFilePreference : public QObject
{
    Q_OBJECT
public:
    using ErrorReporter = std::function<void(const QString& message, int code)>;

    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;

    static LdFilePreference* instance();

    // A store on the preference file inside gameCacheDir, used as given (an empty folder makes
    // every operation fail). reporter receives the error events (empty: the process-wide
    // reporter). Tests build one per scenario.
    explicit LdFilePreference(const QString& gameCacheDir, ErrorReporter reporter = ErrorReporter(),
                              QObject* parent = nullptr);

    QString filePath();
    int read(QByteArray& data);
    int read(const QString& key, QString& value);
    int update(const QString& key, const QString& value);
    int remove(const QString& key);
    int removeGameCachedFile();

private:
    LdFilePreference();

    int readLocked(const QString& path, QByteArray& data);
    // Scrambles and atomically replaces the file; on failure fills errorMessage ("<operation> ...").
    int storeObject(const QString& path, const QJsonObject& object, const QString& operation,
                    QString& errorMessage);
    void report(const QString& message, int code) const;

    const bool m_bUseGameCache;
    const QString m_strFolder;
    const ErrorReporter m_fnReporter;
    QMutex m_pathMutex;
    QString m_strFilePath;
    // Held for the whole of each read, update and remove; never while reporting.
    QMutex m_mutex;
};
