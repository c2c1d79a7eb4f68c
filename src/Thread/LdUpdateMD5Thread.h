#pragma once

#include <QString>
#include <QThread>

// Checks whether a complete installer already lies in the cache; a wrong one is deleted. Works on
// copies made by its creator, so it never reads the update package while the main thread refills it.
class LdUpdateMD5Thread : public QThread
{
    Q_OBJECT
public:
    LdUpdateMD5Thread(const QString& cachePath, const QString& installerMD5, QObject* parent = nullptr);
    ~LdUpdateMD5Thread() override;

signals:
    void handleMD5Result(bool bDirectInstall);

protected:
    void run() override;

private:
    const QString m_strCachePath;
    const QString m_strInstallerMD5;
};
