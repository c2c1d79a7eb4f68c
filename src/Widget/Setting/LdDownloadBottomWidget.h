#pragma once

#include "Widget/Base/LdDpiCallbacks.h"

#include <QColor>
#include <QString>
#include <QWidget>

class LdProgressLineBar;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The download bar of the self-update dialog: the line progress bar, the completion, remaining-time
// and speed labels, and the restart, exit and action buttons. It only shows a state and signals; the
// dialog drives the download.
//
// States: 0 finished (restart), 1 ready ("更新"), 2 downloading ("暂停"), 3 paused ("继续"), 5
// checking (the installer is hashed or copied: the line bar with the check's own progress, no time
// or speed, and for a mandatory update "退出");
// any other state shows nothing (the game notes). The action button moves 1 and 3 to 2 with
// start() and 2 to 3 with stop().
class LdDownloadBottomWidget : public QWidget
{
    Q_OBJECT
public:
    enum State
    {
        Finished = 0,
        Ready = 1,
        Downloading = 2,
        Paused = 3,
        Checking = 5
    };

    // forced: a mandatory update, which has the exit button.
    LdDownloadBottomWidget(int state, bool forced, QWidget* parent = nullptr);
    ~LdDownloadBottomWidget() override;

    void setState(int state);
    int state() const { return m_nState; }
    // A null time or speed leaves its label as it is.
    void setProgress(float value, const QString& sizeValue, const QString& leftTime, const QString& speed);
    // Back to downloading from percent with sizeText in the bar, no time and no speed yet; emits
    // start().
    void retryDownload(const QString& sizeText, float percent = 0.0f);
    void setTrackColor(const QColor& color);
    void setTextColor(const QColor& color);
    void setScale(float scale);

    LdProgressLineBar* lineBar() const { return m_pLineBar; }
    QPushButton* restartButton() const { return m_pRestartBtn; }
    QPushButton* exitButton() const { return m_pExitBtn; }
    QPushButton* actionButton() const { return m_pActionBtn; }
    QLabel* completionLabel() const { return m_pCompletionLabel; }
    QLabel* leftTimeLabel() const { return m_pLeftTimeLabel; }
    QLabel* speedLabel() const { return m_pSpeedLabel; }

signals:
    void start();
    void stop();
    void exit();
    void restart();

private:
    void onActionClicked();

    int m_nState = Ready;
    LdProgressLineBar* m_pLineBar = nullptr;
    QPushButton* m_pRestartBtn = nullptr;
    QPushButton* m_pExitBtn = nullptr;
    QPushButton* m_pActionBtn = nullptr;
    QLabel* m_pCompletionLabel = nullptr;
    QLabel* m_pLeftTimeLabel = nullptr;
    QLabel* m_pSpeedLabel = nullptr;
    const bool m_bForced;
    QVBoxLayout* m_pLayout = nullptr;
    QHBoxLayout* m_pLabelLayout = nullptr;
    QHBoxLayout* m_pButtonLayout = nullptr;
    QString m_strConfirmStyle;
    QString m_strCancelStyle;
    LdDpiCallbacks m_scaleCallbacks;
};
