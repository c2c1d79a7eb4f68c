// The launcher's windows as a desktop sees them, on an X server with a window manager: the main
// window carries its icon, its class and title "Glimmer Reach"; alerts, dialogs and the toast are
// transient for it and stay off the taskbar (the toast a tool window); a single click on the tray
// icon brings a window hidden in the tray back.
#include "LdTestScreenshot.h"
#include "Widget/AlertDlg/LdCommonAlert.h"
#include "Widget/AlertDlg/LdNotifyDlg.h"
#include "Widget/Base/LdDesktopWindows.h"
#include "Widget/Home/LdHomeWidget.h"
#include "Widget/Home/LdStartupWiring.h"
#include "Widget/Setting/LdSettingDialog.h"

#include <QDir>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// A connection of the test's own, reading what the X server holds for a window.
class XProps
{
public:
    XProps() { m_c = xcb_connect(nullptr, nullptr); }
    ~XProps() { xcb_disconnect(m_c); }
    bool ok() const { return m_c && !xcb_connection_has_error(m_c); }

    xcb_atom_t atom(const char* name)
    {
        auto* reply =
            xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    QByteArray bytes(xcb_window_t window, const char* name, xcb_atom_t type = XCB_ATOM_ANY)
    {
        auto* reply = xcb_get_property_reply(
            m_c, xcb_get_property(m_c, 0, window, atom(name), type, 0, 4 * 1024 * 1024), nullptr);
        QByteArray value;
        if (reply)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }
    QVector<quint32> longs(xcb_window_t window, const char* name)
    {
        const QByteArray raw = bytes(window, name);
        QVector<quint32> values(raw.size() / 4);
        std::memcpy(values.data(), raw.constData(), size_t(values.size()) * 4);
        return values;
    }
    bool hasAtom(xcb_window_t window, const char* property, const char* value)
    {
        return longs(window, property).contains(atom(value));
    }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root; }

private:
    xcb_connection_t* m_c = nullptr;
};

xcb_window_t idOf(QWidget* window)
{
    return xcb_window_t(window->windowHandle()->winId());
}

// The sizes in a _NET_WM_ICON value (width, height, then the pixels, for each size).
QList<QSize> iconSizes(const QVector<quint32>& icon)
{
    QList<QSize> sizes;
    int at = 0;
    while (at + 2 <= icon.size()) {
        const QSize size(int(icon.at(at)), int(icon.at(at + 1)));
        if (size.isEmpty())
            break;
        sizes << size;
        at += 2 + size.width() * size.height();
    }
    return sizes;
}
} // namespace

class TestDesktopWindowScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(LdTestScreenshot::isRealDisplay(), "needs the xcb platform on an X server");
        QVERIFY(m_x.ok());
        // The window manager names itself on the root window.
        QVERIFY2(!m_x.bytes(m_x.root(), "_NET_SUPPORTING_WM_CHECK").isEmpty(), "needs a window manager");
        // As the start-up does, before the first window.
        LdDesktopWindows::applyApplicationIdentity();
        LdHomeWidget::setTrayAvailableForTest(1);
        m_home.reset(new LdHomeWidget());
        LdStartupWiring::centreWindow(m_home.get(), m_home->getRenderSize(),
                                      QGuiApplication::primaryScreen());
        m_home->show();
        m_home->activateWindow();
        m_home->adjustDPIChange(QRect());
        QVERIFY(QTest::qWaitForWindowExposed(m_home.get()));
    }
    void cleanupTestCase()
    {
        m_home.reset();
        LdHomeWidget::setTrayAvailableForTest(-1);
    }

    void mainWindowHasIconClassAndTitle()
    {
        const xcb_window_t main = idOf(m_home.get());
        const QList<QSize> sizes = iconSizes(m_x.longs(main, "_NET_WM_ICON"));
        QVERIFY2(sizes.contains(QSize(64, 64)) && sizes.contains(QSize(256, 256)),
                 qPrintable(QString("_NET_WM_ICON sizes: %1").arg(sizes.size())));
        // WM_CLASS: instance (the program file) and class, each ended by a zero byte.
        const QList<QByteArray> wmClass = m_x.bytes(main, "WM_CLASS").split('\0');
        QVERIFY(wmClass.size() >= 2);
        QCOMPARE(wmClass.at(1), QByteArray("Glimmer Reach"));
        QCOMPARE(m_x.bytes(main, "_NET_WM_NAME"), QByteArray("Glimmer Reach"));
        // The main window is on the taskbar.
        QVERIFY(m_x.longs(m_x.root(), "_NET_CLIENT_LIST").contains(main));
        QVERIFY(!m_x.hasAtom(main, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"));
        keepScreen("desktop_main_window");
    }

    void secondaryWindowsStayOffTheTaskbar_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("alert") << "alert";
        QTest::newRow("settings") << "settings";
        QTest::newRow("toast") << "toast";
    }

    void secondaryWindowsStayOffTheTaskbar()
    {
        QFETCH(QString, kind);
        std::unique_ptr<QWidget> window;
        if (kind == "alert") {
            auto* alert = new LdCommonAlert("提示", "正文", "取消", "确定");
            window.reset(alert);
        } else if (kind == "settings") {
            window.reset(new LdSettingDialog());
        } else {
            window.reset(new LdNotifyDlg("下载完成", "Glimmer Reach"));
            window->setAttribute(Qt::WA_DeleteOnClose, false);
        }
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const xcb_window_t id = idOf(window.get());
        const xcb_window_t main = idOf(m_home.get());
        // Managed by the window manager (mapped and listed), with its state settled.
        QTRY_VERIFY_WITH_TIMEOUT(m_x.longs(m_x.root(), "_NET_CLIENT_LIST").contains(id), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_x.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"), 5000);
        QVERIFY(m_x.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_PAGER"));
        QCOMPARE(m_x.longs(id, "WM_TRANSIENT_FOR"), QVector<quint32>{main});
        const QVector<quint32> types = m_x.longs(id, "_NET_WM_WINDOW_TYPE");
        if (kind == "toast")
            QCOMPARE(types.value(0), m_x.atom("_NET_WM_WINDOW_TYPE_UTILITY"));
        else
            QVERIFY(types.contains(m_x.atom("_NET_WM_WINDOW_TYPE_UTILITY")) ||
                    types.contains(m_x.atom("_NET_WM_WINDOW_TYPE_DIALOG")));
        // Titled with the launcher's name, not the program file's.
        QVERIFY2(m_x.bytes(id, "_NET_WM_NAME").contains("Glimmer Reach"),
                 m_x.bytes(id, "_NET_WM_NAME").constData());
        keepScreen("desktop_" + kind);

        if (kind == "toast")
            return; // it fades out by itself
        // Shown again after a hide (the window manager dropped its state meanwhile): still off.
        window->hide();
        QTRY_VERIFY_WITH_TIMEOUT(!m_x.longs(m_x.root(), "_NET_CLIENT_LIST").contains(id), 5000);
        window->show();
        QTRY_VERIFY_WITH_TIMEOUT(m_x.longs(m_x.root(), "_NET_CLIENT_LIST").contains(id), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(m_x.hasAtom(id, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR"), 5000);
        window->hide();
    }

    void singleTrayClickRestoresTheWindow()
    {
        QSystemTrayIcon* tray = m_home->trayIcon();
        QVERIFY(tray);
        m_home->minimizeHomeWidget(true);
        QTRY_VERIFY(!m_home->isVisible());
        const xcb_window_t main = idOf(m_home.get());
        QTRY_VERIFY_WITH_TIMEOUT(!m_x.longs(m_x.root(), "_NET_CLIENT_LIST").contains(main), 5000);
        // What the tray reports for one left click.
        emit tray->activated(QSystemTrayIcon::Trigger);
        QTRY_VERIFY(m_home->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(m_home.get()));
        QTRY_VERIFY_WITH_TIMEOUT(m_x.longs(m_x.root(), "_NET_CLIENT_LIST").contains(idOf(m_home.get())),
                                 5000);
        // Back as a normal window (on the taskbar), and on the screen.
        QVERIFY((m_home->windowFlags() & Qt::WindowType_Mask) != Qt::Tool);
        const QRect strip(m_home->width() - 30, m_home->height() / 2, 20, 100);
        const QImage expected = QImage(":/ld/backgroud/home.png")
                                    .scaled(m_home->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                    .copy(strip);
        QString why;
        QVERIFY2(LdTestScreenshot::waitForPicture(m_home.get(), strip, expected, &why), qPrintable(why));
        keepScreen("desktop_after_tray_click");
    }

private:
    void keepScreen(const QString& name)
    {
        QTest::qWait(100);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir::current().filePath(name + ".png"));
    }

    XProps m_x;
    std::unique_ptr<LdHomeWidget> m_home;
};

QTEST_MAIN(TestDesktopWindowScreen)
#include "tst_desktopwindowscreen.moc"
