#pragma once

#include "Update/LdBoundedDownload.h"
#include "Update/LdUpdateModel.h"

#include <QThread>

// Downloads the rest of the installer from the package's selected endpoint, resuming from the size
// already cached, never past the package's "installerSize" (or the cap, when the index names none).
// Made once and reused: setModel takes a fresh copy of a package for the next run. Every run that
// stop() does not end emits exactly one finished or error.
class LdUpdateThread : public QThread
{
    Q_OBJECT
public:
    // An installer whose index gives no size may not grow past this.
    static constexpr qint64 kMaxInstallerBytes = qint64(1) << 30;

    // Copies model (null: the run fails with error). Main thread.
    explicit LdUpdateThread(LdUpdateModel* model, QObject* parent = nullptr);
    ~LdUpdateThread() override;

    // Copies model for the next run. Main thread, while the thread is not running.
    void setModel(LdUpdateModel* model);
    // Starts a run; a stop() asked before this start does not reach the new run. Main thread.
    void start(QThread::Priority priority = QThread::InheritPriority);
    // Cancels the download and ends the run without a further signal. Any thread.
    void stop();

signals:
    void progress(qlonglong size);
    // Hides QThread::finished on purpose: this one means the installer download ended well; the
    // thread's own end stays reachable as &QThread::finished.
    void finished();
    void error(QString errorMessage);

protected:
    void run() override;

private:
    void runDownload();
    void fail(const QString& message);

    bool m_bHasPackage = false;
    LdUpdatePackage m_package;
    LdBoundedDownload m_download;
};
