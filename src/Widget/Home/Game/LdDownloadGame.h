#pragma once

#include "Widget/Base/LdClickDebouncer.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QString>
#include <QWidget>

class LdDownloadProgressBar;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The game area while the game downloads, updates or is repaired (home state 3): version, speed,
// remaining time, a progress bar, resume/pause/cancel buttons, an optional tip line and the
// (hidden) install log link. It computes nothing; the home page hands it formatted texts:
//
//     connect(panel, &LdDownloadGame::stop, ...);      // the user paused
//     connect(panel, &LdDownloadGame::restart, ...);   // the user resumed
//     connect(panel, &LdDownloadGame::cancel, ...);    // the user cancelled
//     panel->setPauseState(true);                       // a download runs: show pause
//     panel->setSpeed("1.20MB");                        // "下载速度：1.20MB/S"
//     panel->setProgress(37.5f, "1.20GB/3.20GB");
//
// The three buttons share one click debouncer (1000 ms) and are all ignored while a waiting tip
// is up (setTipText(text, true)). Scales by DPI style A (454 x 160 at scale 1).
class LdDownloadGame : public QWidget
{
    Q_OBJECT
public:
    explicit LdDownloadGame(QWidget* parent = nullptr);
    ~LdDownloadGame() override;

    // "下载版本：%1", "下载速度：%1/S", "剩余时间：%1".
    void setVersion(const QString& version);
    void setSpeed(const QString& speed);
    void setLeftTime(const QString& leftTime);

    void setProgress(float percent, const QString& text);
    float progress() const;

    // Shows the tip line for a non-empty text and hides it for an empty one; while isTipWait is
    // true the three buttons ignore clicks.
    void setTipText(const QString& text, bool isTipWait);
    bool isTipWait() const { return m_bTipWait; }

    // running: the pause button shows; otherwise the resume button.
    void setPauseState(bool running);
    // As setPauseState(enabled), and enables or disables the three buttons.
    void setButtonsEnabled(bool enabled);

    // What the buttons do, without debounce or the tip test: pause when the pause button shows
    // (emits stop), resume when the resume button shows (emits restart).
    void pauseDownload();
    void resumeDownload();
    // Paused by the user or by pauseDownload(): the speed line says so until the download resumes.
    bool isPaused() const { return m_bPaused; }
    // What the panel shows of its download, with its buttons enabled: running (pause shows),
    // paused or failed (resume shows, which retries a failed download); the speed line says
    // "下载已暂停" or "下载失败" until the next look.
    enum class Look
    {
        Running,
        Paused,
        Failed
    };
    void setLook(Look look);
    bool isFailed() const { return m_bFailed; }

    void setDPIScale(float scale);

    QString versionText() const { return m_strVersion; }
    QString speedText() const { return m_strSpeed; }
    QString leftTimeText() const { return m_strLeftTime; }

signals:
    void stop();
    void restart();
    void cancel();

private:
    void setPaused(bool paused);
    void showSpeedLine();

    enum class Button
    {
        Resume,
        Pause,
        Cancel
    };

    QLabel* makeLabel(const QString& objectName);
    QPushButton* makeButton(const QString& objectName, const QString& styleSheet);
    void onButtonClicked(Button button);
    void showInstallLog();

    bool m_bTipWait = false;
    bool m_bPaused = false;
    bool m_bFailed = false;
    // The download panel lets the first click through whatever the tick says.
    LdClickDebouncer m_clickDebouncer{LdClickDebouncer::FirstClick::AlwaysAccepted};
    QVBoxLayout* mainLayout = nullptr;
    QLabel* m_leftTimeLabel = nullptr;
    QLabel* m_speedLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_tipLabel = nullptr;
    LdDownloadProgressBar* m_downloadBar = nullptr;
    QPushButton* m_resumeBtn = nullptr;
    QPushButton* m_pauseBtn = nullptr;
    QPushButton* m_cancelBtn = nullptr;
    QPushButton* m_contentBtn = nullptr;
    QString m_strLeftTime;
    QString m_strSpeed;
    QString m_strVersion;
    LdDpiMetrics m_dpi;
};
