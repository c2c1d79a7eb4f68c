#include "Widget/Base/LdDesktopWindows.h"

#include "Platform/LdWindowRole.h"
#include "UiState/LdUIManager.h"
#include "Widget/Base/LdStartupPictures.h"
#include "Widget/Home/LdHomeWidget.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>
#include <QWindow>

namespace {
// Watches the secondary windows' show events, which Qt sends just before it maps the window.
class SecondaryWindowFilter : public QObject
{
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            prepare(static_cast<QWidget*>(watched));
        return false;
    }

private:
    static void prepare(QWidget* window)
    {
        QWindow* handle = window->isWindow() ? window->windowHandle() : nullptr;
        if (!handle)
            return;
        QWidget* main = LdUIManager::getInstance()->getMainWidget();
        // A main window hidden in the tray or minimised would take its transients with it.
        if (main && main != window && main->isVisible() && !main->isMinimized() && main->windowHandle())
            handle->setTransientParent(main->windowHandle());
        LdPlatform::keepOffTaskbar(handle);
    }
};

SecondaryWindowFilter* filter()
{
    // Lives as long as the application; made and used on the main thread only.
    static SecondaryWindowFilter* const instance = new SecondaryWindowFilter();
    return instance;
}
} // namespace

namespace LdDesktopWindows {
const char* const kIconPaths[2] = {":/ld/home/icon.png", ":/ld/home/icon_256.png"};

QString applicationName()
{
    return QStringLiteral("Glimmer Reach");
}

QIcon applicationIcon()
{
    QIcon icon;
    // Decoded ahead at start-up (LdStartupPictures), loaded now otherwise.
    for (const char* path : kIconPaths)
        icon.addPixmap(LdStartupPictures::take(QString::fromLatin1(path)));
    return icon;
}

void applyApplicationIdentity()
{
    // The window class (WM_CLASS) is the application name; a window without a title of its own is
    // titled with the display name rather than the program's file name.
    QCoreApplication::setApplicationName(applicationName());
    QGuiApplication::setApplicationDisplayName(applicationName());
    QGuiApplication::setWindowIcon(applicationIcon());
}

void makeSecondary(QWidget* window)
{
    if (window)
        window->installEventFilter(filter());
}
} // namespace LdDesktopWindows
