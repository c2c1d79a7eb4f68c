#pragma once

#include "Update/LdUpdateModel.h"

#include <QThread>

#include <atomic>
#include <mutex>

class LdClientDownload;
class QEventLoop;

// Downloads the rest of the installer from the package's selected endpoint, resuming from the size
// already cached. Made once and reused: setModel takes a fresh copy of a package for the next run.
// Every run that stop() does not end emits exactly one finished or error.
class LdUpdateThread : public QThread
{
    Q_OBJECT
public:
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
    void quitLoop();

    bool m_bHasPackage = false;
    LdUpdatePackage m_package;

    // The current download: created and deleted by the worker; stop() reaches it under the lock.
    std::mutex m_downloadMutex;
    LdClientDownload* m_pDownload = nullptr;
    QObject* m_pContext = nullptr;
    std::atomic_bool m_bStopped{false};

    // Worker thread only.
    QEventLoop* m_pLoop = nullptr;
    bool m_bEnded = false;
};
