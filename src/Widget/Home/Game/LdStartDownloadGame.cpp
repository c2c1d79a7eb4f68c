/*
 * Lets the user choose an install folder and turns a click on the download button into
 * onClicked(path, redirect) once the path has passed the length, syntax, write and space checks.
 * The folder field holds the current path: default, picked and redirected folders enter it through
 * setFolder(), and the checks read it back from there. m_bRedirect travels along with it, set by a
 * successful redirect result and cleared when the user opens the folder picker. buildUi()
 * registers sizes and fonts with m_dpi in an order that matters, since later steps measure what
 * earlier ones set.
 */
#include "Widget/Home/Game/LdStartDownloadGame.h"

#include "Common/LdLog.h"
#include "File/LdFileUtil.h"
#include "Game/LdGameFileDataManager.h"
#include "Game/LdGameFileManager.h"
#include "Game/LdGameStartManager.h"
#include "Game/LdInstallFolderCheck.h"
#include "System/LdAppInfo.h"
#include "System/LdSystem.h"
#include "UiState/LdUIManager.h"
#include "Utils/LdCommonUtil.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/Base/LdWindowUtil.h"
#include "Widget/Home/Game/LdLineEdit.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The least height of the panel, not a fixed one: fitHeight() goes beyond it when the layout needs
// more.
const int kPanelHeight = 144;
const int kLabelFontPx = 14;
const int kFieldHeight = 56;
// Keeps the path clear of the folder button inside the field, which at scale 1 ends at 16 + 24 =
// 40.
const int kFieldTextMargin = 55;
const QSize kFolderButtonSize(24, 24);
const int kFolderButtonX = 16;
const QSize kDownloadButtonSize(160, 56);
const int kDownloadFontPx = 20;
const int kDownloadTwoLineFontPx = 18;
const int kGap = 16;
const int kFieldButtonGap = 8;
const int kFieldMaxLength = 256;

const char* const kDownloadStyle = "QPushButton{color:rgb(51, 51, "
                                   "51);border-image:url(:/ld/button/btn_download_normal_160_56.png);"
                                   "text-align:center;}QPushButton:hover{color:rgb(51, 51, "
                                   "51);border-image:url(:/ld/button/"
                                   "btn_download_hover_160_56.png);text-align:center;}QPushButton:pressed{"
                                   "color:rgb(51, 51, 51);"
                                   "border-image:url(:/ld/button/"
                                   "btn_download_pressed_160_56.png);text-align:center;}QPushButton:disabled{"
                                   "color:rgb(51, 51, 51);border-image: "
                                   "url(:/ld/button/btn_download_disable_160_56.png);text-align:center;}";
const char* const kFolderButtonStyle =
    "QPushButton{border-image:url(:/ld/button/open_folder.png) 0 0 0 0 stretch "
    "stretch;border: none;"
    "background:rgba(0,0,0,0);border:1px solid rgba(0,0,0,0);}";
const char* const kFieldStyle = "QLineEdit{color:white;border-width:0;}";
const char* const kRedirectStyle = "QLabel{background:#02ffffff}";
// Stands in for the free space when it cannot be determined.
const char* const kUnknownSpace = "--";

// For log arguments: the returned array is a temporary, so its constData() is valid only until the
// end of the full expression that calls this.
QByteArray utf8(const QString& text)
{
    return text.toUtf8();
}

// The game's web site: the scheme and host of its privacy page.
QString gameWebSite()
{
    const QUrl privacy(LdAppInfo::instance()->getPrivacyPolicyUrl());
    return privacy.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment).toString();
}
} // namespace

// With no service supplied by the caller, the accessors below fall back to the shared instances.
LdStartDownloadGame::LdStartDownloadGame(QWidget* parent) : LdStartDownloadGame(Services(), parent) {}

// The widgets must exist before m_dpi scales them and before initDefaultFolder() writes into the
// field. The signals are connected last, so a redirect result meets a finished panel.
LdStartDownloadGame::LdStartDownloadGame(const Services& services, QWidget* parent)
    : QWidget(parent), m_services(services)
{
    setObjectName("LdStartDownloadGame");
    buildUi();
    m_dpi.apply(ui()->getDPIScale());
    initDefaultFolder();

    connect(ui(), &LdUIManager::SignalUserRedirectGameRequestResult, this,
            &LdStartDownloadGame::onRedirectResult);
    connect(files(), &LdGameFileManager::SignalUpdateGameInfoSucceed, this, [this] { hideRedirectLink(); });
}

LdStartDownloadGame::~LdStartDownloadGame() = default;

// An injected service wins; the shared instance is asked for on each call and not kept. system()
// and ui() work the same way.
LdGameFileManager* LdStartDownloadGame::files() const
{
    return m_services.fileManager ? m_services.fileManager : LdGameFileManager::instance();
}

LdSystem* LdStartDownloadGame::system() const
{
    return m_services.system ? m_services.system : LdSystem::instance();
}

LdUIManager* LdStartDownloadGame::ui() const
{
    return m_services.ui ? m_services.ui : LdUIManager::getInstance();
}

void LdStartDownloadGame::buildUi()
{
    auto* mainLayout = new QVBoxLayout(this);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    // Together with the stretch at the end this keeps the rows vertically centred when the panel
    // is taller than they need.
    mainLayout->addStretch();

    m_dirLabel = new QLabel(this);
    m_dirLabel->setObjectName("redirectLabel");
    m_dpi.font(m_dirLabel, kLabelFontPx);
    m_dirLabel->setStyleSheet(kRedirectStyle);
    m_dirLabel->setTextFormat(Qt::RichText);
    // The label then emits linkActivated instead of opening the address in a browser, and the
    // click starts the redirect request.
    m_dirLabel->setOpenExternalLinks(false);
    m_dirLabel->setWordWrap(true);
    // The text once its font is set: a wrapped rich text is laid out again on every font change.
    m_dpi.length(kLabelFontPx, [this](int) {
        // The three-argument arg() fills all places in one pass, so a percent sign in the address
        // is not taken for a placeholder. Escaping keeps quotes and angle brackets in the inserted
        // texts from breaking the markup.
        m_dirLabel->setText(QStringLiteral("<div><span style=\"color:#ffffff;\">%1</span><a href=\"%2\" "
                                           "style=\"text-decoration:none;\"><span style=\"color:#bb9f5e;\">%3"
                                           "</span></a></div>")
                                .arg(tr("已下载").toHtmlEscaped(), gameWebSite().toHtmlEscaped(),
                                     tr(" 手动指定目录").toHtmlEscaped()));
    });
    connect(m_dirLabel, &QLabel::linkActivated, this, [this] { onRedirectLinkActivated(); });
    mainLayout->addWidget(m_dirLabel);
    {
        const QString localVersion = files()->getLocalVersion();
        // Asks the injected function first, then the start manager if there is one; with neither,
        // the path is empty and the game counts as absent.
        const QString exePath =
            m_services.gameExePath
                ? m_services.gameExePath()
                : (LdGameStartManager::instance() ? LdGameStartManager::instance()->GetGameExePath()
                                                  : QString());
        LD_LOGI("check redirect show, localVer: %s, exeNotExists: %d", utf8(localVersion).constData(),
                exePath.isEmpty() ? 1 : 0);
        // A recorded version alone does not hide the link: the game's executable must be found as
        // well. This is decided once, while building; afterwards hideRedirectLink() takes the line
        // away.
        m_dirLabel->setVisible(localVersion.isEmpty() || exePath.isEmpty());
    }
    mainLayout->addSpacing(kGap);

    m_versionLabel = new QLabel(this);
    m_versionLabel->setObjectName("latestVersionLabel");
    m_dpi.font(m_versionLabel, kLabelFontPx);
    setWidgetTextColor(m_versionLabel, Qt::white);
    mainLayout->addWidget(m_versionLabel);
    mainLayout->addSpacing(kGap);

    auto* dirLayout = new QHBoxLayout();
    dirLayout->setContentsMargins(0, 0, 0, 0);
    dirLayout->setSpacing(0);
    m_dirEdit = new LdLineEdit(this);
    m_dirEdit->setObjectName("installDirEdit");
    m_dirEdit->setFocusPolicy(Qt::NoFocus);
    m_dpi.font(m_dirEdit, kLabelFontPx);
    QPalette fieldPalette = m_dirEdit->palette();
    fieldPalette.setColor(QPalette::Base, QColor(55, 60, 62));
    m_dirEdit->setPalette(fieldPalette);
    m_dirEdit->setStyleSheet(kFieldStyle);
    m_dirEdit->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_dirEdit->setClearButtonEnabled(false);
    m_dirEdit->setMaxLength(kFieldMaxLength);
    m_dpi.length(kFieldTextMargin, [this](int margin) { m_dirEdit->setTextMargins(margin, 0, 0, 0); });
    m_dpi.fixedHeight(m_dirEdit, kFieldHeight);
    m_dirEdit->setReadOnly(true);
    // A long path keeps its start and its last folder, with "…" between them.
    m_dirEdit->setElideMode(Qt::ElideMiddle);
    // With the cursor at the start, a path longer than the field shows its beginning and not its
    // end.
    m_dirEdit->setCursorPosition(0);
    m_dirEdit->deselect();
    // The flag is cleared before the picker opens, so even a cancelled choice ends an earlier
    // redirect.
    connect(m_dirEdit, &LdLineEdit::lineEditClicked, this, [this] {
        m_bRedirect = false;
        LD_LOGI("m_dirEdit  click");
        openSystemDirectory(true);
    });
    dirLayout->addWidget(m_dirEdit);

    // A child of the field and in no layout, so it has to be placed by hand; clicks on it reach
    // the button and not the field below.
    m_openBtn = new QPushButton(m_dirEdit);
    m_openBtn->setObjectName("openFolderButton");
    m_openBtn->setStyleSheet(kFolderButtonStyle);
    m_openBtn->setCursor(Qt::PointingHandCursor);
    m_dpi.fixedSize(m_openBtn, kFolderButtonSize);
    // After the field's height and the button's size, which place it.
    m_dpi.length(kFolderButtonX, [this](int x) {
        // Centres the button by the minimum heights, which are set with the fixed sizes and do not
        // wait for the layout to run. At scale 1 this gives (56 - 24) / 2 = 16.
        m_openBtn->move(x, (m_dirEdit->minimumHeight() - m_openBtn->minimumHeight()) / 2);
    });
    connect(m_openBtn, &QPushButton::clicked, this, [this] {
        m_bRedirect = false;
        LD_LOGI("m_openBtn  click");
        openSystemDirectory(true);
    });

    dirLayout->addSpacing(kFieldButtonGap);
    m_downloadBtn = new QPushButton(tr("下载游戏"), this);
    m_downloadBtn->setObjectName("downloadButton");
    m_downloadBtn->setStyleSheet(kDownloadStyle);
    m_downloadBtn->setCursor(Qt::PointingHandCursor);
    m_dpi.fixedSize(m_downloadBtn, kDownloadButtonSize);
    // The caption is translated, and a translation may hold a line break; two lines get the
    // smaller font, 18 instead of 20, to fit the same button.
    m_dpi.font(m_downloadBtn,
               m_downloadBtn->text().contains(QLatin1Char('\n')) ? kDownloadTwoLineFontPx : kDownloadFontPx);
    connect(m_downloadBtn, &QPushButton::clicked, this, &LdStartDownloadGame::onDownloadClicked);
    dirLayout->addWidget(m_downloadBtn);
    mainLayout->addLayout(dirLayout);
    mainLayout->addSpacing(kGap);

    m_spaceLabel = new QLabel(this);
    m_spaceLabel->setObjectName("spaceLabel");
    m_dpi.font(m_spaceLabel, kLabelFontPx);
    setWidgetTextColor(m_spaceLabel, Qt::white);
    mainLayout->addWidget(m_spaceLabel);
    mainLayout->addStretch();

    // An empty line (no version or sizes yet) keeps its room, so the panel does not move when
    // the texts arrive.
    m_dpi.length(kLabelFontPx, [this](int) {
        // The height of one text line in the label's current font, which is why this step comes
        // after the font steps.
        for (QLabel* label : {m_dirLabel, m_versionLabel, m_spaceLabel})
            label->setMinimumHeight(label->fontMetrics().height());
    });
    // Last, once the fonts and the field height are in place.
    m_dpi.length(kPanelHeight, [this](int height) {
        // Kept so that fitHeight() can run again without a scale change, as when the redirect link
        // disappears.
        m_nScaledHeight = height;
        fitHeight();
    });
}

void LdStartDownloadGame::fitHeight()
{
    // CJK fonts with tall line spacing need more than the design height for the three lines, the
    // field and the gaps; the panel grows rather than draw its lines over each other.
    layout()->invalidate();
    // The larger value wins: if the scaled height is 144 and the layout needs 160, the panel gets
    // 160; if it needs 130, it stays at 144. The layout is invalidated first so that its minimum
    // is computed anew and not taken from its cache.
    setFixedHeight(std::max(m_nScaledHeight, layout()->minimumSize().height()));
}

// A hidden label drops out of the layout's minimum, so a panel that had grown for it can shrink
// again, down to the scaled design height.
void LdStartDownloadGame::hideRedirectLink()
{
    m_dirLabel->hide();
    fitHeight();
}

// An install directory already known to the file manager goes before a computed default. The
// default is not stored there; m_strDefaultFolder keeps it as the picker's starting point should
// the field be empty.
void LdStartDownloadGame::initDefaultFolder()
{
    QString folder = files()->getInstallDirectory();
    if (folder.isEmpty())
        folder = chooseDefaultFolder();
    m_strDefaultFolder = folder;
    setFolder(folder);
}

QString LdStartDownloadGame::chooseDefaultFolder()
{
    // Nothing is made here: the folder is made when a download goes there (a start that only
    // looks leaves no empty folder behind).
    const QString appDir = system()->getAppDirPath();
    if (!appDir.isEmpty()) {
        const QString inProgram = appDir + "/" + kGameFolderName;
        const QFileInfo info(inProgram);
        const QFileInfo parent(appDir);
        // An existing folder must itself be writable; a missing one needs a writable program
        // folder to be created in. A plain file of that name fails both ways and leads to the data
        // folder.
        if (info.isDir() ? info.isWritable() : (!info.exists() && parent.isDir() && parent.isWritable()))
            return inProgram;
        LD_LOGW("default install folder not usable in the program folder: %s", utf8(inProgram).constData());
    }
    // A program folder installed read-only (or a name taken by a file): the
    // user's data folder.
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString inData = dataDir + "/" + kGameFolderName;
    LD_LOGI("default install folder: %s", utf8(inData).constData());
    return inData;
}

// The tool tip carries the whole path because the field may draw it shortened. The UI manager is
// told of each change, but the file manager is not: openSystemDirectory() does that for a folder
// the user picked.
void LdStartDownloadGame::setFolder(const QString& path)
{
    m_dirEdit->setText(path);
    m_dirEdit->setToolTip(path);
    m_dirEdit->setCursorPosition(0);
    m_dirEdit->deselect();
    ui()->setRedirectPath(path);
}

QString LdStartDownloadGame::installPath() const
{
    return m_dirEdit->text();
}

// An empty version is ignored, so the one shown before stays.
void LdStartDownloadGame::setLatestVersion(const QString& version)
{
    if (!m_versionLabel || version.isEmpty())
        return;
    m_strLatestVersion = version;
    m_versionLabel->setText(tr("最新版本：%1").arg(version));
}

// Affects only the choice of folder; the download button keeps its state. The field is made
// unclickable and not disabled, so its text is not greyed out.
void LdStartDownloadGame::setInputEnabled(bool enabled)
{
    m_openBtn->setEnabled(enabled);
    m_dirEdit->setClickable(enabled);
}

// Returns the free bytes on the volume of the folder, or -1 when they cannot be told. A folder
// that does not exist yet is measured at its nearest existing ancestor: for D:/Games/New/Sub with
// only D:/Games present, the volume of D:/Games counts.
qint64 LdStartDownloadGame::availableSpaceFor(const QString& folder)
{
    if (folder.isEmpty())
        return -1;
    QString current = QDir::cleanPath(QDir(folder).absolutePath());
    QFileInfo info(current);
    const bool exists = info.exists();
    while (!info.exists()) {
        const QString parent = info.path();
        // A root is its own parent, so on a missing drive the climb stops here and does not loop
        // forever.
        if (parent == current)
            return -1;
        current = parent;
        info = QFileInfo(current);
    }
    // The nearest existing entry can be a file, in which no folder can be made.
    if (!info.isDir())
        return -1;
    // Nothing is made here; a folder that would have to be made must be makeable.
    if (!exists && !info.isWritable())
        return -1;
    const QStorageInfo storage(current);
    if (!storage.isValid() || !storage.isReady())
        return -1;
    // What the current user may use, which can be less than the total free space on the volume.
    return storage.bytesAvailable();
}

// Refreshes the space line and leaves the verdict in m_bSpaceEnough, which onDownloadClicked()
// reads straight afterwards. With an empty path both keep their previous state.
void LdStartDownloadGame::updateSpaceInfo()
{
    if (!m_spaceLabel || !m_dirEdit)
        return;
    const QString path = m_dirEdit->text();
    if (path.isEmpty())
        return;
    LdGameFileManager* manager = files();
    qint64 needed = manager->getTotalSize();
    // Without a total size the remote one is used instead.
    if (needed < 1)
        needed = manager->getRemoteTotalSize();
    // Only the missing part has to fit: with 50 GB in total and 20 GB already local, 30 GB remain,
    // plus the reserve added below. A negative local size counts as 0, and so does a negative
    // remainder.
    needed -= std::max<qint64>(manager->getLocalSize(), 0);
    // The room the download itself asks for: the bytes plus what it keeps free on the volume,
    // so that the figure shown is the one the download checks.
    needed = std::max<qint64>(needed, 0) + LdGameFileDataManager::kDiskReserveBytes;
    const qint64 free = m_services.freeSpace ? m_services.freeSpace(path) : availableSpaceFor(path);

    LdFileUtil::formatSize(needed, m_strNeededSpace);
    if (free < 0) {
        m_strFreeSpace = QString::fromLatin1(kUnknownSpace);
        // Unknown space counts as too little, so the download does not start on a volume that
        // could not be measured.
        m_bSpaceEnough = false;
        LD_LOGW("free space unknown for %s", utf8(path).constData());
    } else {
        LdFileUtil::formatSize(free, m_strFreeSpace);
        // Strictly more is required; exactly the needed amount is not enough.
        m_bSpaceEnough = free > needed;
    }
    m_spaceLabel->setText(tr("所需空间：%1  可用空间：%2").arg(m_strNeededSpace, m_strFreeSpace));
    LD_LOGI("space needed:%lld, free:%lld, enough:%d", static_cast<long long>(needed),
            static_cast<long long>(free), m_bSpaceEnough ? 1 : 0);
}

// Judges only the spelling of the path and never touches the disk; whether the folder can be
// written is tested separately. Backslashes are turned into slashes in a local copy, so the
// caller's path is unchanged.
bool LdStartDownloadGame::isValidInstallPath(const QString& path)
{
    if (path.isEmpty())
        return false;
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    static const QRegularExpression kForbidden(QStringLiteral("[\"*?\uFF1F|<>]"));
    if (normalized.contains(kForbidden))
        return false;
    const int colon = normalized.indexOf(QLatin1Char(':'));
    // A colon may stand only after a drive letter's position: "D:/Games" passes with index 1,
    // "/a:b" fails with index 2. A path without a colon passes this test.
    if (colon >= 0 && colon != 1)
        return false;
    // Catches a second colon behind a well-placed first one, as in "D:/a:b".
    if (LdCommonUtil::countOccurrences(normalized, QStringLiteral(":")) >= 2)
        return false;
    // The full-width colon, refused at any position.
    if (normalized.contains(QChar(0xFF1A)))
        return false;
    return true;
}

// Makes sure the path ends in the game's own folder. On Windows "D:/Games/" becomes "D:\Games" and
// then gets a separator and the name; a path that already ends that way, in upper or lower case,
// comes back exactly as given. The separator is part of the comparison, so a folder whose name
// merely ends in the same letters still gets the tail.
QString LdStartDownloadGame::withGameFolderName(const QString& chosen)
{
    const QString separator = QDir::separator();
    QString native = QDir::toNativeSeparators(chosen);
    if (native.endsWith(separator))
        native.chop(1);
    if (native.endsWith(separator + kGameFolderName, Qt::CaseInsensitive))
        return chosen;
    return native + separator + kGameFolderName;
}

void LdStartDownloadGame::openSystemDirectory(bool bCheckFolder)
{
    // Wherever this panel offers Download the folder may be chosen (also with a version recorded
    // whose game is gone); the page turns the input off where it may not.
    LD_LOGI("bCheckFolder=%d", bCheckFolder ? 1 : 0);
    QString base = m_dirEdit->text();
    if (base.isEmpty())
        base = m_strDefaultFolder;
    QString startDir;
    // cleanPath() removes a trailing slash first; otherwise the parent of "D:/Games/New/" would
    // come out as "D:/Games/New".
    const QString parent = QFileInfo(QDir::cleanPath(base)).path();
    // The picker opens in the current folder if it exists, else in its parent, which suits a
    // default folder not yet created, and else in the user's download folder.
    if (!base.isEmpty() && QFileInfo(base).isDir())
        startDir = base;
    else if (!base.isEmpty() && QFileInfo(parent).isDir())
        startDir = parent;
    else
        startDir = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);

    QString chosen;
    // -1 means no folder was chosen: the field and the stored install directory stay as they are,
    // and only the space line is refreshed below.
    if (selectFolderDialog(chosen, startDir) == -1) {
        m_bRedirect = false;
    } else {
        if (bCheckFolder && !chosen.isEmpty()) {
            const QString tailed = withGameFolderName(chosen);
            if (tailed != chosen) {
                chosen = tailed;
                LD_LOGI("Auto Add Tail, dirPath=%s", utf8(chosen).constData());
            }
        }
        setFolder(chosen);
        // Hands the choice to the file manager, whose install directory initDefaultFolder() reads
        // when a panel is built.
        files()->setInstallDirectory(chosen);
    }
    updateSpaceInfo();
}

void LdStartDownloadGame::showPathError(const QString& text)
{
    QMessageBox::critical(nullptr, tr("错误"), text, QMessageBox::Ok);
}

// The alert has no parent, so it is centred by hand over the main window, if there is one, and
// deleted here. exec() blocks until it closes; with a single button shown, its result does not
// matter.
void LdStartDownloadGame::showNoSpaceAlert()
{
    auto* alert =
        new LdCommonAlert(tr("提示"), tr("磁盘空间不足，请清理空间后重试。"), tr("取消"), tr("确定"));
    alert->setCancelVisible(false);
    if (QWidget* mainWindow = ui()->getMainWidget())
        moveToParentCenter(mainWindow, alert);
    alert->exec();
    delete alert;
}

QString LdStartDownloadGame::unwritableFolderText(const QString& folder)
{
    return tr("无法写入游戏目录：%1，请检查目录权限或选择其他目录。").arg(QDir::toNativeSeparators(folder));
}

void LdStartDownloadGame::showUnwritableAlert(const QString& path)
{
    auto* alert = new LdCommonAlert(tr("提示"), unwritableFolderText(path), tr("取消"), tr("确定"));
    alert->setCancelVisible(false);
    if (QWidget* mainWindow = ui()->getMainWidget())
        moveToParentCenter(mainWindow, alert);
    alert->exec();
    delete alert;
}

// The checks run from cheap to costly: text tests first, then the disk. Each failure shows its own
// message and ends the click, so onClicked is emitted only for a path that passed them all.
void LdStartDownloadGame::onDownloadClicked()
{
    const QString path = m_dirEdit->text();
    if (path.length() > kMaxPathLength) {
        LD_LOGW("install path too long: %d", int(path.length()));
        showPathError(tr("路径长度超出允许范围"));
        return;
    }
    if (!isValidInstallPath(path)) {
        LD_LOGW("install path invalid: %s", utf8(path).constData());
        showPathError(tr("路径无效"));
        return;
    }
    // A folder that cannot be made or written is named as such, not taken for a full disk.
    if (!LdInstallFolderCheck::isWritable(path)) {
        LD_LOGW("install path not writable: %s", utf8(path).constData());
        showUnwritableAlert(path);
        return;
    }
    // Measured anew on each click, because the free space may have changed since the line was last
    // updated.
    updateSpaceInfo();
    if (!m_bSpaceEnough) {
        showNoSpaceAlert();
        return;
    }
    // Asked last, so a click refused by a check does not count for the debouncer and the user can
    // try again at once.
    if (!m_clickDebouncer.tryAccept())
        return;
    emit onClicked(path, m_bRedirect);
}

// Takes the same way as a user's click, with all checks; a disabled button ignores it.
void LdStartDownloadGame::clickDownload()
{
    m_downloadBtn->click();
}

void LdStartDownloadGame::setDPIScale(float scale)
{
    m_dpi.apply(scale);
}

// Only sends the request, with the folder now in the field; the answer arrives in
// onRedirectResult().
void LdStartDownloadGame::onRedirectLinkActivated()
{
    LD_LOGI("m_dirLabel click");
    emit ui()->SignalUserRedirectGameRequest(QDir::cleanPath(m_dirEdit->text()));
}

// On failure the folder and the flag stay untouched. On success both are set before the simulated
// click, because onDownloadClicked() reads the path from the field and passes the flag on.
void LdStartDownloadGame::onRedirectResult(bool succeed, const QString& dirPath, bool isNeedDownload)
{
    if (!succeed)
        return;
    m_bRedirect = true;
    setFolder(dirPath);
    // The redirected folder goes through the same checks as a chosen one, so a download may still
    // be refused here with a message. If nothing needs downloading, the link has served its
    // purpose and is hidden.
    if (isNeedDownload)
        m_downloadBtn->click();
    else
        hideRedirectLink();
}
