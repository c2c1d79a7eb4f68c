#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// Facts about the installed game that the rest of the launcher asks for: the install folder, the
// installed version, the remote sizes and the extra signer thumbprints allowed by the game index.
class LdGameFileManager : public QObject
{
    Q_OBJECT
public:
    // The process-wide manager; the first call also makes it the install-folder source of LdSystem.
    static LdGameFileManager* instance();

    // A private manager, known to nobody else. Tests build one per scenario.
    explicit LdGameFileManager(QObject* parent = nullptr);

    QString getInstallDirectory() const;
    // Keeps the folder in memory; an empty path does nothing.
    void setInstallDirectory(const QString& path);

    QString getLocalVersion() const;

    qint64 getRemoteTotalSize() const;
    void setRemoteTotalSize(qint64 size);
    qint64 getPreDownloadTotalSize() const;
    void setPreDownloadTotalSize(qint64 size);

    QStringList getFingerprints() const;
    void setFingerprints(const QStringList& fingerprints);

private:
    mutable QMutex m_mutex;
    QString m_strInstallDir;
    QString m_strLocalVersion;
    qint64 m_llRemoteTotalSize = 0;
    qint64 m_llPreDownloadTotalSize = 0;
    QStringList m_lstFingerprints;
};
