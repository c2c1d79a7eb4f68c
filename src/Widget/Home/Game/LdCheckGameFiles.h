#pragma once

#include "Widget/Base/LdDpiMetrics.h"

#include <QWidget>

class LdDownloadProgressBar;
class LdGameFileDataManager;
class QLabel;

// The game area while the game files are checked (home state 4): the "游戏更新" title that the
// game-file data service switches on and off, a fixed explanation and a progress bar. It shows
// what it is given:
//
//     m_pCheckGameFiles->setProgress(42.0f, QString());
//
// Scales by DPI style A (454 x 150 at scale 1).
class LdCheckGameFiles : public QWidget
{
    Q_OBJECT
public:
    // Listens to the process-wide game-file data service.
    explicit LdCheckGameFiles(QWidget* parent = nullptr);
    // Listens to store instead (tests).
    explicit LdCheckGameFiles(LdGameFileDataManager* store, QWidget* parent = nullptr);
    ~LdCheckGameFiles() override;

    void setProgress(float percent, const QString& text);
    void setDPIScale(float scale);

    QLabel* titleLabel() const { return m_pLabelGameUpdateTips; }
    QLabel* tipsLabel() const { return m_pLabelCheckTips; }
    LdDownloadProgressBar* progressBar() const { return m_pCheckFilesProgress; }

    // Shows or hides the "游戏更新" title (what the data service reports).
    void showCheckingUpdateTips(bool show);

private:
    QLabel* m_pLabelGameUpdateTips = nullptr;
    QLabel* m_pLabelCheckTips = nullptr;
    LdDownloadProgressBar* m_pCheckFilesProgress = nullptr;
    LdDpiMetrics m_dpi;
};
