#pragma once

#include <QList>
#include <QThread>
#include <QVariantMap>

// The whole-file check of the installed game against one remote resource list. For now it keeps
// what the check was started with and ends at once.
class LdGameFileCheckThread : public QThread
{
    Q_OBJECT
public:
    LdGameFileCheckThread(const QList<QVariantMap>& fileList, bool bForceFullHashCheck, int eCheckFrom,
                          bool bPreDownloadSwitch, QObject* parent = nullptr);

    const QList<QVariantMap>& fileList() const { return m_lstFiles; }
    bool isForceFullHashCheck() const { return m_bForceFullHashCheck; }
    int checkFrom() const { return m_nCheckFrom; }
    bool isPreDownloadSwitchOn() const { return m_bPreDownloadSwitch; }
    bool isPreDownload() const { return m_bIsPreDownload; }

protected:
    void run() override;

private:
    const QList<QVariantMap> m_lstFiles;
    const bool m_bForceFullHashCheck;
    const int m_nCheckFrom;
    const bool m_bPreDownloadSwitch;
    const bool m_bIsPreDownload;
};
