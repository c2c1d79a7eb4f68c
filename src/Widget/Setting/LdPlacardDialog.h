#pragma once

#include "Widget/Base/LdBaseDialog.h"
#include "Widget/Base/LdClickDebouncer.h"
#include "Widget/Base/LdDpiCallbacks.h"

#include <QPointer>
#include <QString>

class LdDiskAlert;
class LdDownloadBottomWidget;
class LdErrorDialog;
class LdUpdateManager;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QTextEdit;
class QVBoxLayout;

// The update-notes dialog. Type 1 offers the launcher's own update: the notes and, for a mandatory
// update, the download bar that downloads the installer through the update manager, pauses and
// resumes it, hands over to the installer or leaves the launcher. Type 4 shows the game's update
// notes with a close button only.
//
//     LdPlacardDialog* dialog = new LdPlacardDialog(1, isOptional);
//     moveToParentCenter(mainWindow, dialog);
//     dialog->setTitle(tr("启动器版本更新"));
//     dialog->setContent(updateContent);
//     dialog->setDirectInstall(bDirectInstall);
//     dialog->exec();
//     dialog->deleteLater();
//
// Escape never closes it. A download that ends with a partial installer (network failure) offers
// "下载失败" and resumes from the partial file; a complete installer with the wrong MD5 offers
// "安装失败" and is deleted before the next download. The hand-over checks the installer again
// right before it; a failed check goes back to downloading.
class LdPlacardDialog : public LdBaseDialog
{
    Q_OBJECT
public:
    enum Type
    {
        LauncherUpdate = 1,
        GameNotes = 4
    };

    // manager: the update service the download bar drives; null for the process-wide one.
    LdPlacardDialog(int type, bool isOptional, LdUpdateManager* manager = nullptr);
    ~LdPlacardDialog() override;

    // Black-grey title, plain text.
    void setTitle(const QString& text);
    // The notes as plain text, with the line spacing of the current scale.
    void setContent(const QString& text);
    // A complete, checked installer is cached: a start hands over to it without downloading.
    void setDirectInstall(bool direct);
    // Rescales the dialog, the notes' line spacing, an open error dialog and the download bar.
    void setScale(float factor);
    void setDPIScale(float scale) override { setScale(scale); }

    bool eventFilter(QObject* watched, QEvent* event) override;

    int type() const { return m_nType; }
    bool isOptional() const { return m_bIsOptional; }
    bool isDirectInstall() const { return m_bDirectInstall; }
    QLabel* titleLabel() const { return m_pTitleLabel; }
    QTextEdit* notesView() const { return m_pNotes; }
    LdDownloadBottomWidget* downloadBar() const { return m_pBar; }
    // Only an optional dialog has one.
    QPushButton* closeButton() const { return m_pCloseBtn; }
    // The error dialog while it is open.
    LdErrorDialog* errorDialog() const;
    // The full-disk alert of the last refused start while it exists.
    LdDiskAlert* diskAlert() const;

private:
    // Work on the cached installer that runs on the update manager's worker while the bar shows
    // its progress: the check after a download, the copy of a hand-over from "更新" (direct
    // install) or from "重新启动".
    enum class InstallerWork
    {
        None,
        Check,
        StartHandOver,
        RestartHandOver
    };

    void addDownalodEvent();
    void onStart();
    // The download, when the installer fits on its disk (else the full-disk alert).
    void requestDownload();
    bool beginInstallerWork(InstallerWork work);
    void onInstallerProgress(qint64 done, qint64 total);
    void onInstallerChecked(bool valid);
    void onHandedOver(bool started);
    void showDiskAlert(const QString& folder);
    void onFinished();
    void onRestart();
    void onExit();
    void onClose();
    // Offers a retry after a failed download; installFailure: the installer is complete but wrong.
    void showErrorDialog(bool installFailure);
    // After a refused hand-over: a complete but wrong installer is deleted, a partial one kept for
    // the download that follows.
    void prepareDownloadAgain();
    // "<cached>/<total>" and its percent, for a download that resumes from the cached file.
    void resumeText(QString& text, float& percent);
    qint64 cachedInstallerSize();
    bool deleteCachedInstaller();
    void applyLineSpacing(float factor);
    void postEvent(int eventId, const char* name, bool failure = false);
    LdUpdateManager* manager() const;

    const int m_nType;
    QLabel* m_pTitleLabel = nullptr;
    QTextEdit* m_pNotes = nullptr;
    LdDownloadBottomWidget* m_pBar = nullptr;
    QPushButton* m_pCloseBtn = nullptr;
    bool m_bDirectInstall = false;
    const bool m_bIsOptional;
    QVBoxLayout* m_pMainLayout = nullptr;
    QHBoxLayout* m_pTitleLayout = nullptr;
    QHBoxLayout* m_pNotesLayout = nullptr;
    QVBoxLayout* m_pContentLayout = nullptr;
    // Starts closer than a second to the last accepted one are refused.
    LdClickDebouncer m_startDebouncer;
    QPointer<LdErrorDialog> m_pErrorDialog;
    QPointer<LdDiskAlert> m_pDiskAlert;
    InstallerWork m_eWork = InstallerWork::None;
    // The bar's state when the work began, shown again when it ends.
    int m_nStateBeforeWork = 0;
    LdDpiCallbacks m_scaleCallbacks;
    LdUpdateManager* const m_pManager;
};
