#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// The user's preferences: one JSON object of texts in "ld_game_temp.bin" in the game cache,
// scrambled with the preference key and Base64-encoded. Every change replaces the whole file
// atomically, so a crash or a full disk leaves the previous file intact.
//
// Changes are written behind: update and remove settle the new content in memory and return, and a
// writer thread of the store replaces the file (with its sync to disk) after a short gathering
// delay, one write for a burst of changes. Reads see the newest content at once. Whatever is still
// pending is written by flush(), which the program calls at exit, and by the destructor. A write
// that fails is reported as an error event and leaves the previous file, which reads see again.
//
// Results: 0 success, -1 failure, -2 a missing key (read only).
class LdFileWriteBehind;

class LdFilePreference : public QObject
{
    Q_OBJECT
public:
    using ErrorReporter = std::function<void(const QString& message, int code)>;

    static constexpr qint64 kMaxFileBytes = 4 * 1024 * 1024;
    // How long the writer gathers changes before it writes them.
    static constexpr int kWriteDelayMs = 100;

    static LdFilePreference* instance();

    // A store on the preference file inside gameCacheDir, used as given (an empty folder makes
    // every operation fail). reporter receives the error events (empty: the process-wide
    // reporter). Tests build one per scenario.
    explicit LdFilePreference(const QString& gameCacheDir, ErrorReporter reporter = ErrorReporter(),
                              QObject* parent = nullptr);
    // Writes what is pending and ends the writer.
    ~LdFilePreference() override;

    QString filePath();
    int read(QByteArray& data);
    int read(const QString& key, QString& value);
    int update(const QString& key, const QString& value);
    int remove(const QString& key);
    int removeGameCachedFile();

    // Writes every change made so far now and waits until it is on disk: 0, or -1 when that write
    // failed.
    int flush();
    // The writer's gathering delay; tests lengthen it to see changes gathered.
    void setWriteDelay(int ms);

private:
    LdFilePreference();

    int readLocked(const QString& path, QByteArray& data);
    // The file's content as the next write will leave it: the pending content when there is one,
    // else the file's. False when there is no file (or one is about to be deleted).
    bool currentContent(const QString& path, QByteArray& content, bool& whole, QString& openError);
    // Scrambles the object and hands it to the writer; on failure fills errorMessage.
    int storeObject(const QString& path, const QJsonObject& object, const QString& operation,
                    QString& errorMessage);
    void report(const QString& message, int code) const;
    std::unique_ptr<LdFileWriteBehind> makeWriter();

    const bool m_bUseGameCache;
    const QString m_strFolder;
    const ErrorReporter m_fnReporter;
    QMutex m_pathMutex;
    QString m_strFilePath;
    // Held for the whole of each read, update and remove; never while reporting.
    QMutex m_mutex;

    // Made last and destroyed first: its destructor writes what is pending, which may report.
    const std::unique_ptr<LdFileWriteBehind> m_pWriter;
};
