#pragma once

#include "Update/LdBoundedDownload.h"
#include "Update/LdUpdateModel.h"

#include <QThread>

#include <atomic>
#include <optional>

// Tests the download endpoints of one update package one after the other, each for a fixed time,
// scores them and keeps the best. The test downloads append to the installer's cache file, so
// nothing they fetch is lost, and never past the package's "installerSize". The worker runs on a
// copy of the package made by the constructor; it touches the package itself only to store its
// choice, under the package's lock, and only when the package was not refilled meanwhile. The
// object lives on its creator's thread and is freed there once it has ended.
class LdUpdateCDNCheckThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int kTestDurationMs = 3000;
    static constexpr int kDownloadTimeOutMs = 3000;

    // model may be null (the run then ends at once); it must outlive the thread.
    explicit LdUpdateCDNCheckThread(LdUpdateModel* model, QObject* parent = nullptr);
    ~LdUpdateCDNCheckThread() override;

    // Time given to each endpoint; tests shorten it. Call before start.
    void setTestDurationMs(int ms) { m_nTestDurationMs = ms; }
    // Stops the test in progress and tests no further endpoint. Any thread.
    void cancel();

signals:
    void didFinish(LdUpdateModel* m_model, bool bDownloadComplete, bool bCanceled);
    void downloadReceiveSize(qlonglong size);
    void resetDownloadProgress(qlonglong size);

protected:
    void run() override;

private:
    void testEndpoints();
    // Tests one endpoint until its time is up, it fails or the installer is complete; false when
    // its download could not start.
    bool startTask(const LdCDNData& endpoint, const QString& cachePath);
    void endTask();
    void finish();

    LdUpdateModel* const m_pModel;
    LdUpdatePackage m_package;
    int m_nTestDurationMs = kTestDurationMs;

    // Worker thread only.
    float m_fBestValue = 0;
    std::optional<LdCDNData> m_selected;
    qint64 m_llDownloadSize = 0;

    std::atomic_bool m_bComplete{false};
    std::atomic_bool m_bCanceled{false};
    LdBoundedDownload m_download;
};
