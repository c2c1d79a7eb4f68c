/*
 * Shows update notes above a download bar, turns the bar's signals into calls on the update
 * manager and lets the manager's signals drive the bar. A start tries a direct hand-over when one
 * is allowed and otherwise checks the disk and downloads; the end of a download leads to an
 * asynchronous check of the installer, and a restart to a hand-over. m_eWork holds the
 * asynchronous job in progress, and the handlers of the manager's signals test it before they act,
 * so an answer to no pending job changes nothing. A refused hand-over or failed check leads back
 * to downloading, from the cached bytes where they can still be used.
 */
#include "Widget/Setting/LdPlacardDialog.h"

#include "App/LdAppManager.h"
#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"
#include "System/LdFontManager.h"
#include "UiState/LdUIManager.h"
#include "Update/LdUpdateManager.h"
#include "Widget/AlertDlg/LdAlertDialog.h"
#include "Widget/AlertDlg/LdDiskAlert.h"
#include "Widget/AlertDlg/LdErrorDialog.h"
#include "Widget/Base/LdDialogLooks.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Setting/LdDownloadBottomWidget.h"

#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The bytes last only as long as the returned array, so the log calls use constData() within the
// same statement.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// Works on a copy of the widget's font, which has no effect until setFont() puts it back.
void setPixelFont(QWidget* widget, int pixelSize)
{
    QFont font = widget->font();
    LdFontManager::instance()->fontFamily(font, LdFontManager::defaultFontFamily(), pixelSize);
    widget->setFont(font);
}

// Milliseconds between hiding the main window and leaving the event loop in onExit().
constexpr int kQuitDelayMs = 1000;
} // namespace

// Builds the title bar, the notes and the bar from top to bottom and connects them last, when all
// widgets exist. Sizes that depend on the scale sit in callbacks, so setScale() can apply them
// again later. A null manager is stored as null and resolved by manager().
LdPlacardDialog::LdPlacardDialog(int type, bool isOptional, LdUpdateManager* manager)
    : LdBaseDialog(QStringLiteral(":/ld/backgroud/placard.png")), m_nType(type), m_bIsOptional(isOptional),
      m_pManager(manager)
{
    // A tool window: no taskbar entry of its own.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The dialog filters its own events, so eventFilter() sees a key before QDialog handles it.
    installEventFilter(this);
    const float scale = LdUIManager::getInstance()->getDPIScale();

    m_pMainLayout = new QVBoxLayout(this);
    m_pMainLayout->setSpacing(0);

    auto* titleBar = new QWidget(this);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    m_pTitleLayout = new QHBoxLayout(titleBar);
    m_pTitleLabel = new QLabel(titleBar);
    m_pTitleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_pTitleLabel->setTextFormat(Qt::PlainText);
    m_pTitleLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_pTitleLayout->addWidget(m_pTitleLabel, 1);
    // A mandatory update gets no close button: m_pCloseBtn stays null, and the scale callback has
    // to test it.
    if (m_bIsOptional) {
        m_pCloseBtn = new QPushButton(titleBar);
        m_pCloseBtn->setObjectName(QStringLiteral("closeButton"));
        m_pCloseBtn->setStyleSheet(LdDialogLooks::closeButtonStyle());
        m_pCloseBtn->setFocusPolicy(Qt::NoFocus);
        m_pTitleLayout->addWidget(m_pCloseBtn);
        connect(m_pCloseBtn, &QPushButton::clicked, this, &LdPlacardDialog::onClose);
    }
    m_pMainLayout->addWidget(titleBar);
    m_scaleCallbacks.add(
        [this, titleBar](float s) {
            titleBar->setFixedHeight(LdDpiCallbacks::length(73, s));
            m_pTitleLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(36, 0, 24, 0), s));
            setPixelFont(m_pTitleLabel, LdDpiCallbacks::length(20, s));
            if (m_pCloseBtn)
                m_pCloseBtn->setFixedSize(LdDpiCallbacks::size(QSize(48, 48), s));
        },
        scale);

    m_pContentLayout = new QVBoxLayout;
    m_pNotesLayout = new QHBoxLayout;
    m_pNotesLayout->setContentsMargins(0, 0, 0, 0);
    m_pNotesLayout->setSpacing(0);
    m_pNotes = new QTextEdit(this);
    m_pNotes->setObjectName(QStringLiteral("notesView"));
    m_pNotes->setReadOnly(true);
    m_pNotes->setAcceptRichText(false);
    m_pNotes->setFrameShape(QFrame::NoFrame);
    m_pNotes->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_pNotes->setStyleSheet(
        QStringLiteral("QTextEdit{color: rgb(91, 84, 74);background:rgba(255,255,255,2);}"));
    m_pNotes->verticalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical{width:6px;border:none;border-radius:0px;background:rgba(24,24,24,10%);}"
        "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:rgba(24,24,24,10%);}"
        "QScrollBar::handle:vertical{background:rgba(205,181,107,1);min-height:50px;}"
        "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{border:none;background:none;width:6px;"
        "height:0px;}"));
    m_pNotesLayout->addWidget(m_pNotes);
    m_pContentLayout->addLayout(m_pNotesLayout);

    // The dialog type doubles as the bar's first state: type 1 equals Ready, so a launcher update
    // opens with the action button, while type 4 matches no state and leaves the bar empty. A
    // dialog that is not optional makes the bar a forced one.
    m_pBar = new LdDownloadBottomWidget(m_nType, !m_bIsOptional, nullptr);
    m_pBar->setObjectName(QStringLiteral("downloadBar"));
    // The bar is hidden rather than left out, so the connections and scale callbacks can use
    // m_pBar in both kinds of dialog.
    if (m_bIsOptional)
        m_pBar->hide();
    // Dark enough to read on the gold fill and on the light track alike.
    m_pBar->setTextColor(QColor(51, 46, 40));
    m_pBar->setTrackColor(QColor(170, 170, 170, 102));
    m_pContentLayout->addWidget(m_pBar, 0, Qt::AlignCenter);
    // The bar was made without a parent; joining its layout to the dialog's main layout makes it a
    // child that the dialog deletes.
    m_pMainLayout->addLayout(m_pContentLayout);
    m_scaleCallbacks.add(
        [this](float s) {
            setFixedSize(LdDpiCallbacks::size(QSize(656, 480), s));
            m_pMainLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(8, 8, 8, 8), s));
            m_pContentLayout->setContentsMargins(LdDpiCallbacks::margins(QMargins(36, 16, 36, 28), s));
            m_pContentLayout->setSpacing(LdDpiCallbacks::length(18, s));
            setPixelFont(m_pNotes, LdDpiCallbacks::length(14, s));
            m_pBar->setFixedWidth(LdDpiCallbacks::length(572, s));
        },
        scale);

    addDownalodEvent();
}

LdPlacardDialog::~LdPlacardDialog()
{
    // An error dialog still open (its loop ended with ours) goes with us.
    delete m_pErrorDialog.data();
    // Null when no alert was shown or it is already gone; deleting null does nothing.
    delete m_pDiskAlert.data();
}

LdErrorDialog* LdPlacardDialog::errorDialog() const
{
    return m_pErrorDialog;
}

LdDiskAlert* LdPlacardDialog::diskAlert() const
{
    return m_pDiskAlert;
}

LdUpdateManager* LdPlacardDialog::manager() const
{
    return m_pManager ? m_pManager : LdUpdateManager::instance();
}

// The dialog is the receiver of each connection, so Qt cuts them when it is destroyed and a
// manager that lives longer cannot call into a dead dialog.
void LdPlacardDialog::addDownalodEvent()
{
    LdUpdateManager* update = manager();
    connect(m_pBar, &LdDownloadBottomWidget::start, this, &LdPlacardDialog::onStart);
    connect(m_pBar, &LdDownloadBottomWidget::stop, this, [this] { manager()->stopDownload(); });
    connect(m_pBar, &LdDownloadBottomWidget::exit, this, &LdPlacardDialog::onExit);
    connect(m_pBar, &LdDownloadBottomWidget::restart, this, &LdPlacardDialog::onRestart);
    connect(update, &LdUpdateManager::didDownladoSize, this,
            [this](float value, const QString& spaceValue, const QString& leftTime, const QString& speed) {
                // A last speed tick may come while the installer is checked: the check's text stays.
                if (m_eWork == InstallerWork::None)
                    m_pBar->setProgress(value, spaceValue, leftTime, speed);
            });
    connect(update, &LdUpdateManager::didFinished, this, &LdPlacardDialog::onFinished);
    connect(update, &LdUpdateManager::installerWorkProgress, this, &LdPlacardDialog::onInstallerProgress);
    connect(update, &LdUpdateManager::installerChecked, this, &LdPlacardDialog::onInstallerChecked);
    connect(update, &LdUpdateManager::installerHandedOver, this, &LdPlacardDialog::onHandedOver);
}

void LdPlacardDialog::setTitle(const QString& text)
{
    m_pTitleLabel->setText(text);
    setWidgetTextColor(m_pTitleLabel, QColor(51, 51, 51));
}

// New text brings new blocks without the line spacing, so the spacing is applied after it.
void LdPlacardDialog::setContent(const QString& text)
{
    m_pNotes->setPlainText(text);
    applyLineSpacing(LdUIManager::getInstance()->getDPIScale());
}

// Read by onStart(); a refused direct hand-over clears it again in onHandedOver().
void LdPlacardDialog::setDirectInstall(bool direct)
{
    m_bDirectInstall = direct;
}

// The callbacks resize what this dialog laid out. The line spacing is stored in the text blocks,
// and the error dialog and the bar scale their own contents, so these are told separately.
void LdPlacardDialog::setScale(float factor)
{
    m_scaleCallbacks.apply(factor);
    applyLineSpacing(factor);
    if (m_pErrorDialog)
        m_pErrorDialog->setScale(factor);
    if (m_pBar)
        m_pBar->setScale(factor);
}

// Walks through all text blocks, because line spacing is a property of each block. The value is
// the extra distance between lines in pixels: a factor of 1.5 gives 15. Merging replaces this one
// property and keeps the rest of the block format, so repeated calls do not add up.
void LdPlacardDialog::applyLineSpacing(float factor)
{
    if (!m_pNotes)
        return;
    QTextDocument* document = m_pNotes->document();
    QTextCursor cursor(document);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        QTextBlockFormat format;
        format.setLineHeight(10.0 * double(factor), QTextBlockFormat::LineDistanceHeight);
        cursor.mergeBlockFormat(format);
    }
}

// QDialog rejects itself on Escape, so the key is swallowed here, press and release alike.
bool LdPlacardDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
    }
    return LdBaseDialog::eventFilter(watched, event);
}

// Reports one step of the update together with the target version. Properties and result are set
// before the push, since the report thread may read the event from then on.
void LdPlacardDialog::postEvent(int eventId, const char* name, bool failure)
{
    auto* event = new LdTrackEventData(eventId, QString::fromLatin1(name));
    event->addProperty(QStringLiteral("starter_targetVersion"), manager()->getTargetVersion());
    if (failure)
        event->setResult(-1, QStringLiteral("md5_error"));
    LdTrackReportThread::instance()->pushReportTrackData(event);
}

// Runs for the action button and also for retryDownload(), which emits the same signal, so a retry
// reports a new begin event. When the direct hand-over cannot begin, the start falls through to a
// normal download.
void LdPlacardDialog::onStart()
{
    postEvent(10012, "starter_update_begin");
    if (m_bDirectInstall && beginInstallerWork(InstallerWork::StartHandOver))
        return;
    requestDownload();
}

// The bar already shows Downloading when this runs, so both refusals must set it back. The disk is
// tested before the debouncer, so a start refused for lack of space does not count as an accepted
// one.
void LdPlacardDialog::requestDownload()
{
    qint64 needed = 0;
    qint64 available = 0;
    QString folder;
    if (!manager()->installerFitsOnDisk(&needed, &available, &folder)) {
        // With part of the installer cached the button offers to continue, without it to start.
        m_pBar->setState(cachedInstallerSize() > 0 ? LdDownloadBottomWidget::Paused
                                                   : LdDownloadBottomWidget::Ready);
        showDiskAlert(folder);
        return;
    }
    if (!m_startDebouncer.tryAccept()) {
        LD_LOGI("start refused: within a second of the last start");
        m_pBar->setState(LdDownloadBottomWidget::Paused);
        return;
    }
    manager()->startDownload();
}

void LdPlacardDialog::showDiskAlert(const QString& folder)
{
    // At most one alert exists: the one of an earlier refusal is replaced.
    delete m_pDiskAlert.data();
    auto* alert = new LdDiskAlert(folder);
    m_pDiskAlert = alert;
    // Above this modal dialog, and answerable while it runs.
    alert->setWindowModality(Qt::ApplicationModal);
    moveToParentCenter(this, alert);
    alert->show();
    alert->raise();
}

// Asks the manager first, so a refusal returns false with the bar and m_eWork untouched and the
// caller can choose another way. The bar's state is saved before Checking overwrites it; the
// handler of the result restores it.
bool LdPlacardDialog::beginInstallerWork(InstallerWork work)
{
    const bool started = work == InstallerWork::Check ? manager()->checkInstallerAsync()
                                                      : manager()->restartIntoInstallerAsync();
    if (!started)
        return false;
    m_nStateBeforeWork = m_pBar->state();
    m_eWork = work;
    m_pBar->setState(LdDownloadBottomWidget::Checking);
    // Shows 0 % at once instead of the old text. m_eWork must be set by now, or the call would be
    // ignored.
    onInstallerProgress(0, 0);
    return true;
}

void LdPlacardDialog::onInstallerProgress(qint64 done, qint64 total)
{
    if (m_eWork == InstallerWork::None)
        return;
    // 300 of 400 bytes gives 75. A total of 0 gives 0 instead of a division by zero, and the
    // bounds keep odd counts within 0 to 100.
    const int percent = total > 0 ? int(qBound<qint64>(0, done * 100 / total, 100)) : 0;
    const QString text = m_eWork == InstallerWork::Check ? tr("正在校验安装包 %1%").arg(percent)
                                                         : tr("正在准备安装包 %1%").arg(percent);
    m_pBar->setProgress(float(percent), text, QString(), QString());
}

// Ends both kinds of hand-over. The kind is copied before m_eWork is cleared, because the way back
// to downloading depends on it. When the hand-over started, restoring the bar is all that is left
// to do.
void LdPlacardDialog::onHandedOver(bool started)
{
    const InstallerWork work = m_eWork;
    if (work != InstallerWork::StartHandOver && work != InstallerWork::RestartHandOver)
        return;
    m_eWork = InstallerWork::None;
    m_pBar->setState(m_nStateBeforeWork);
    if (started)
        return;
    QString text;
    float percent = 0.0f;
    if (work == InstallerWork::StartHandOver) {
        // The cached installer vanished or changed since it was checked: fetch it again.
        LD_LOGW("direct install refused, downloading the installer");
        m_bDirectInstall = false;
        // This may delete a complete file, so resumeText() has to measure the cache afterwards;
        // before it, the bar would start at 100 %.
        prepareDownloadAgain();
        resumeText(text, percent);
        // The bar is set by hand here. retryDownload() would emit start(), and onStart() would
        // report a second begin event for the same click.
        m_pBar->setState(LdDownloadBottomWidget::Downloading);
        m_pBar->setProgress(percent, text, QStringLiteral("-:-:-"), QStringLiteral("0KB"));
        requestDownload();
        return;
    }
    LD_LOGW("restart refused, downloading the installer again");
    prepareDownloadAgain();
    resumeText(text, percent);
    m_pBar->retryDownload(text, percent);
}

void LdPlacardDialog::onRestart()
{
    if (!beginInstallerWork(InstallerWork::RestartHandOver))
        LD_LOGW("restart refused: the installer is being checked");
}

// With a total of 1000 bytes, a cached file of 1000 is deleted and one of 400 is kept to be
// resumed. Without a known total nothing is deleted.
void LdPlacardDialog::prepareDownloadAgain()
{
    const qint64 total = manager()->getInstallerSize();
    if (total > 0 && cachedInstallerSize() >= total)
        deleteCachedInstaller();
    // A download thread that ended is waited for before the next one starts.
    manager()->stopDownload();
}

// Returns 0 for an empty path, a missing file or something that is not a file, so callers can read
// 0 as nothing cached.
qint64 LdPlacardDialog::cachedInstallerSize()
{
    const QString path = manager()->getInstallerCachePath();
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() ? info.size() : 0;
}

bool LdPlacardDialog::deleteCachedInstaller()
{
    const QString path = manager()->getInstallerCachePath();
    if (path.isEmpty() || !QFile::exists(path))
        return false;
    const bool removed = QFile::remove(path);
    if (removed)
        LD_LOGI("succeed in delete file:%s", utf8(path).constData());
    else
        LD_LOGI("failed to delete file:%s", utf8(path).constData());
    return removed;
}

void LdPlacardDialog::resumeText(QString& text, float& percent)
{
    const qint64 total = manager()->getInstallerSize();
    // A cached file larger than the total counts as the total, which keeps the percent at 100 or
    // below; an unknown total makes both 0.
    const qint64 cached = qMin(cachedInstallerSize(), qMax<qint64>(total, 0));
    QString cachedText, totalText;
    LdFileUtil::formatSize(cached, cachedText);
    LdFileUtil::formatSize(total, totalText);
    text = cachedText + QStringLiteral("/") + totalText;
    percent = total > 0 ? float(double(cached) * 100.0 / double(total)) : 0.0f;
}

// The manager's signal says that the transfer ended, not that it succeeded, so the installer is
// checked in either case. While an error dialog is open or other work runs, a further signal is
// ignored.
void LdPlacardDialog::onFinished()
{
    if (!m_pBar || m_pErrorDialog || m_eWork != InstallerWork::None)
        return;
    const int state = m_pBar->state();
    // Only a download this dialog started ends here: the game notes and a dialog not yet started
    // ignore the update manager.
    if (state != LdDownloadBottomWidget::Downloading && state != LdDownloadBottomWidget::Paused)
        return;
    // Hashing an installer of a gigabyte takes seconds: the worker does it, the bar shows how far.
    if (!beginInstallerWork(InstallerWork::Check))
        LD_LOGW("installer check refused: other installer work runs");
}

// A valid installer wins even when the user paused at the last moment. An invalid one is normal
// after a pause and an error otherwise.
void LdPlacardDialog::onInstallerChecked(bool valid)
{
    if (m_eWork != InstallerWork::Check)
        return;
    m_eWork = InstallerWork::None;
    const int state = m_nStateBeforeWork;
    m_pBar->setState(state);
    if (valid) {
        postEvent(10015, "starter_update_end");
        m_pBar->setState(LdDownloadBottomWidget::Finished);
        return;
    }
    if (state == LdDownloadBottomWidget::Paused) {
        // The end of a download the user stopped: the partial file waits for "继续".
        LD_LOGI("installer download stopped by the user");
        QString text;
        float percent = 0.0f;
        resumeText(text, percent);
        m_pBar->setProgress(percent, text, QStringLiteral("-:-:-"), QStringLiteral("0KB"));
        return;
    }
    // With a total of 1000, 400 cached bytes mean a broken download that can resume, and 1000 mean
    // a complete but wrong installer.
    const qint64 total = manager()->getInstallerSize();
    // An installer that failed its check is already gone: its size no longer tells.
    showErrorDialog(manager()->installerFailedItsCheck() || (total > 0 && cachedInstallerSize() >= total));
}

// Puts the error dialog in this dialog's place and waits for the answer in a nested event loop.
// Accepting restores this dialog and downloads again; anything else closes it.
void LdPlacardDialog::showErrorDialog(bool installFailure)
{
    const QRect geometry = this->geometry();
    const QSize fixed = size();
    // Shrunk instead of hidden, because hiding a QDialog ends its exec() loop.
    setFixedSize(1, 1);

    auto* error = new LdErrorDialog(installFailure);
    m_pErrorDialog = error;
    error->move(geometry.center() - error->rect().center());
    connect(error, &LdErrorDialog::onClicked, this, [this, error, installFailure] {
        if (installFailure) {
            deleteCachedInstaller();
            postEvent(10014, "starter_update_fail", true);
        }
        error->accept();
    });
    // This dialog can be destroyed while the nested loop runs; after that no member may be
    // touched.
    const QPointer<LdPlacardDialog> self(this);
    const int result = error->exec();
    if (!self)
        return;
    if (result == QDialog::Accepted) {
        // The fixed size comes first, since the 1 x 1 limit would otherwise clamp the geometry.
        setFixedSize(fixed);
        setGeometry(geometry);
        QString text;
        float percent = 0.0f;
        if (installFailure) {
            // The installer was deleted on the click, so the text starts from zero.
            LdFileUtil::formatSize(manager()->getInstallerSize(), text);
            text = QStringLiteral("0KB/") + text;
        } else {
            resumeText(text, percent);
        }
        manager()->stopDownload();
        m_pBar->retryDownload(text, percent);
        LD_LOGI("start to retry download Installer");
    } else {
        reject();
        // The run has ended; its thread may still be ending, which delays the offer, not drops it.
        manager()->stopDownload();
        manager()->checkIsNeedUpdateDefaultVersion();
        LD_LOGI("reject to retry download Install");
    }
    // deleteLater() leaves the object alive for now, so the pointer is cleared by hand;
    // onFinished() would otherwise still see an open error dialog.
    error->deleteLater();
    m_pErrorDialog = nullptr;
}

// An optional update is simply left. A mandatory one asks first, because leaving it ends the
// launcher.
void LdPlacardDialog::onExit()
{
    if (m_bIsOptional) {
        manager()->stopDownload();
        reject();
        return;
    }
    LdAlertDialog alert(tr("退出"), tr("是否退出启动器？"));
    moveToParentCenter(this, &alert);
    connect(&alert, &LdAlertDialog::onExitEvent, this, [this] {
        postEvent(10011, "starter_update_out");
        hide();
        // The partial installer stays for the next start; no transfer runs while the process ends.
        manager()->stopDownload();
        LdHomeWidget* window = LdUIManager::getInstance()->getMainWidget();
        // Without a main window there is nothing to hide and no context for the timer, so the loop
        // ends at once.
        if (!window) {
            LdAppManager::instance()->exitEventLoop(0);
            return;
        }
        window->hide();
        LD_LOGI("ready to delay exit application");
        // The window is the timer's context and the lambda captures nothing, so it does not depend
        // on this dialog still being alive.
        QTimer::singleShot(kQuitDelayMs, window, [] {
            LD_LOGI("timeout :ready to delay exit application");
            LdAppManager::instance()->exitEventLoop(0);
        });
    });
    alert.exec();
}

// Follows the same order as giving up in the error dialog: close, stop the transfer, then ask the
// manager to check for the default version.
void LdPlacardDialog::onClose()
{
    postEvent(10010, "starter_update_close");
    reject();
    manager()->stopDownload();
    manager()->checkIsNeedUpdateDefaultVersion();
}
