#pragma once

#include "Widget/Base/LdClickDebouncer.h"
#include "Widget/Base/LdDpiMetrics.h"

#include <QString>
#include <QWidget>

#include <functional>

class LdGameFileManager;
class LdLineEdit;
class LdSystem;
class LdUIManager;
class QLabel;
class QPushButton;

// The game area while the game is not installed (home state 0): the latest
// version, the install folder in a clickable read-only field with a folder
// button, the needed and free space, the "手动指定目录" link for pointing the
// launcher at a game already on disk, and "下载游戏". The folder and the space
// are checked before the home page hears of the click:
//
//     connect(panel, &LdStartDownloadGame::onClicked, page, [](QString dir,
//     bool isRedirect) { ... }); panel->setLatestVersion("1.2.0");        //
//     "最新版本：1.2.0" panel->updateSpaceInfo();                // when the
//     sizes changed panel->setInputEnabled(false);           // folder fixed (a
//     download is under way) panel->clickDownload();                  // the
//     whole click, as if the user had
//
// Scales by DPI style A. The panel is at least 144 px high (scaled) and grows to what its lines need.
class LdStartDownloadGame : public QWidget
{
    Q_OBJECT
public:
    static constexpr const char* kGameFolderName = "Glimmer Reach Game";
    static constexpr int kMaxPathLength = 200;

    // What the panel works with; a null or empty entry means the process-wide
    // one.
    struct Services
    {
        LdGameFileManager* fileManager = nullptr;
        LdSystem* system = nullptr;
        LdUIManager* ui = nullptr;
        // The installed game's executable, empty when it is not there (default: the
        // game start manager's, empty while there is none).
        std::function<QString()> gameExePath;
        // Bytes free for a folder, -1 when unknown (default: availableSpaceFor).
        std::function<qint64(const QString&)> freeSpace;
    };

    explicit LdStartDownloadGame(QWidget* parent = nullptr);
    // What the user is told about an install folder that cannot be made or written, naming it.
    static QString unwritableFolderText(const QString& folder);
    explicit LdStartDownloadGame(const Services& services, QWidget* parent = nullptr);
    ~LdStartDownloadGame() override;

    // "最新版本：%1"; an empty version is ignored.
    void setLatestVersion(const QString& version);
    // Enables the folder button and makes the field clickable, or neither.
    void setInputEnabled(bool enabled);
    // Recomputes and shows the needed and the free space.
    void updateSpaceInfo();
    // The folder picker; bCheckFolder appends the game folder name to a chosen
    // folder without it.
    void openSystemDirectory(bool bCheckFolder);
    // The download button's handler: length, folder rules, space, then the
    // debounced onClicked.
    void onDownloadClicked();
    // Clicks the download button as if the user had.
    void clickDownload();
    void setDPIScale(float scale);

    // The folder rules: no empty path, none of " * ? ？ | < >, at most one ':'
    // and only as the second character, no full-width colon. Backslashes count as
    // slashes.
    static bool isValidInstallPath(const QString& path);
    // The path a picked folder becomes: native separators, one trailing separator
    // dropped, and the game folder name appended unless the folder already ends
    // with it (any letter case). Returns chosen unchanged when it already ends
    // with the name.
    static QString withGameFolderName(const QString& chosen);
    // Bytes available for a folder that may not exist yet, measured on its
    // nearest existing folder without creating anything; -1 when unknown: the
    // volume cannot be asked, or the folder could not be made (a file stands in
    // its way, or the nearest folder is not writable).
    static qint64 availableSpaceFor(const QString& folder);

    bool isSpaceEnough() const { return m_bSpaceEnough; }
    bool isRedirect() const { return m_bRedirect; }
    QString installPath() const;
    QString latestVersion() const { return m_strLatestVersion; }
    QString freeSpaceText() const { return m_strFreeSpace; }
    QString neededSpaceText() const { return m_strNeededSpace; }
    QString defaultInstallFolder() const { return m_strDefaultFolder; }

signals:
    void onClicked(QString dirPath, bool isRedirect);

private:
    LdGameFileManager* files() const;
    LdSystem* system() const;
    LdUIManager* ui() const;

    void buildUi();
    void initDefaultFolder();
    QString chooseDefaultFolder();
    void setFolder(const QString& path);
    void fitHeight();
    void hideRedirectLink();
    void onRedirectLinkActivated();
    void onRedirectResult(bool succeed, const QString& dirPath, bool isNeedDownload);
    void showPathError(const QString& text);
    void showNoSpaceAlert();
    void showUnwritableAlert(const QString& path);

    const Services m_services;
    // Nothing measured yet counts as not enough.
    bool m_bSpaceEnough = false;
    bool m_bRedirect = false;
    QLabel* m_dirLabel = nullptr;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_spaceLabel = nullptr;
    LdLineEdit* m_dirEdit = nullptr;
    QPushButton* m_openBtn = nullptr;
    QPushButton* m_downloadBtn = nullptr;
    QString m_strLatestVersion;
    QString m_strFreeSpace;
    QString m_strNeededSpace;
    QString m_strDefaultFolder;
    // The design height (144) for the current scale; the panel is at least this high.
    int m_nScaledHeight = 0;
    LdClickDebouncer m_clickDebouncer;
    LdDpiMetrics m_dpi;
};
