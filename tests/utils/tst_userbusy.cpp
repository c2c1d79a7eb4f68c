// Whether the user is busy with a full-screen program, read from the X server as the window manager
// publishes it (the test plays the window manager), and the test override.
#include "Utils/LdCommonUtil.h"

#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {
bool alwaysBusy()
{
    return true;
}

// Restores an environment variable when it goes.
struct EnvGuard
{
    // The flag is kept apart from the value because qgetenv gives an empty array both for an unset
    // variable and for one set to nothing. The name pointer is stored, not copied, so it must
    // outlive the guard, as a string literal does.
    explicit EnvGuard(const char* name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
    }
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    const char* m_name;
    bool m_had;
    QByteArray m_value;
};
} // namespace

// Publishes window properties over its own X connection, then asks isUserBusy for the verdict. The
// windows and atoms made in initTestCase are shared by the tests, while the active-window property
// is removed after each one.
class TestUserBusy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_conn = xcb_connect(nullptr, &m_screen);
        QVERIFY2(m_conn && !xcb_connection_has_error(m_conn), "needs an X server");
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_conn));
        // xcb_connect stored the display's screen number in m_screen; for ":0.1" the loop steps
        // once to reach the second root.
        for (int i = 0; i < m_screen; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        m_activeAtom = atom("_NET_ACTIVE_WINDOW");
        m_stateAtom = atom("_NET_WM_STATE");
        m_fullAtom = atom("_NET_WM_STATE_FULLSCREEN");
        m_maxAtom = atom("_NET_WM_STATE_MAXIMIZED_VERT");
        // A real window manager would overwrite what the test publishes.
        xcb_get_property_reply_t* wm = xcb_get_property_reply(
            m_conn,
            xcb_get_property(m_conn, 0, m_root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        // A property that does not exist still yields a reply, with type none. It is freed before
        // QSKIP, which returns from the function.
        const bool hasWm = wm && wm->type != XCB_ATOM_NONE;
        std::free(wm);
        if (hasWm)
            QSKIP("a window manager runs on this display");
        // The windows are never mapped; they exist to carry the state property.
        for (xcb_window_t& w : m_windows) {
            w = xcb_generate_id(m_conn);
            xcb_create_window(m_conn, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 100, 100, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        }
        xcb_flush(m_conn);
    }

    // Runs after every data row too, so the "no active window published" row does not inherit a
    // value from an earlier one. Window states stay behind, and the tests that depend on them
    // write them afresh.
    void cleanup()
    {
        LdCommonUtil::setUserBusySourceForTest(nullptr);
        if (!m_conn)
            return;
        xcb_delete_property(m_conn, m_root, m_activeAtom);
        xcb_flush(m_conn);
    }

    void cleanupTestCase()
    {
        if (!m_conn)
            return;
        for (xcb_window_t w : m_windows) {
            if (w)
                xcb_destroy_window(m_conn, w);
        }
        // xcb_connect returns an object even when connecting fails, so this also releases a
        // connection in error.
        xcb_disconnect(m_conn);
        m_conn = nullptr;
    }

    void fromTheWindowManager_data()
    {
        QTest::addColumn<int>("active"); // index of the active window, -1 none published, -2 the value 0
        QTest::addColumn<QList<int>>("fullScreen"); // windows in full-screen state
        QTest::addColumn<bool>("busy");
        QTest::newRow("no active window published") << -1 << QList<int>{0} << false;
        QTest::newRow("active window is none") << -2 << QList<int>{0} << false;
        QTest::newRow("active window full screen") << 0 << QList<int>{0} << true;
        QTest::newRow("active window maximised only") << 0 << QList<int>{} << false;
        QTest::newRow("full-screen window in the background") << 1 << QList<int>{0} << false;
        QTest::newRow("second window full screen and active") << 1 << QList<int>{0, 1} << true;
    }

    void fromTheWindowManager()
    {
        QFETCH(int, active);
        QFETCH(QList<int>, fullScreen);
        QFETCH(bool, busy);
        for (int i = 0; i < 2; ++i) {
            QVector<xcb_atom_t> states{m_maxAtom};
            // The full-screen atom comes second, after the maximised one, so a reader that looked
            // at the first entry alone would fail the busy rows.
            if (fullScreen.contains(i))
                states << m_fullAtom;
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_windows[i], m_stateAtom, XCB_ATOM_ATOM, 32,
                                uint32_t(states.size()), states.constData());
        }
        // For -1 nothing is written and the property stays absent; for -2 it exists but holds 0.
        // Otherwise the number picks the window: active 1 with full-screen {0} names a window that
        // is merely maximised, hence not busy.
        if (active != -1) {
            const xcb_window_t value = active == -2 ? xcb_window_t(XCB_WINDOW_NONE) : m_windows[active];
            xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_root, m_activeAtom, XCB_ATOM_WINDOW, 32, 1,
                                &value);
        }
        syncWithServer();
        QCOMPARE(LdCommonUtil::isUserBusy(), busy);
    }

    // An active-window value of the wrong type is not read as a window.
    void wrongPropertyTypeIsNotBusy()
    {
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_windows[0], m_stateAtom, XCB_ATOM_ATOM, 32, 1,
                            &m_fullAtom);
        // The id is of a full-screen window, so the CARDINAL type is the one thing that keeps the
        // answer at not busy.
        const uint32_t value = m_windows[0];
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_root, m_activeAtom, XCB_ATOM_CARDINAL, 32, 1,
                            &value);
        syncWithServer();
        QVERIFY(!LdCommonUtil::isUserBusy());
    }

    void noDisplayIsNotBusy()
    {
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_windows[0], m_stateAtom, XCB_ATOM_ATOM, 32, 1,
                            &m_fullAtom);
        xcb_change_property(m_conn, XCB_PROP_MODE_REPLACE, m_root, m_activeAtom, XCB_ATOM_WINDOW, 32, 1,
                            &m_windows[0]);
        syncWithServer();
        // Proves the setup reads as busy, so the later negatives come from the changed DISPLAY.
        // The guard puts the variable back even if a check returns early.
        QVERIFY(LdCommonUtil::isUserBusy());
        EnvGuard display("DISPLAY");
        qunsetenv("DISPLAY");
        QVERIFY(!LdCommonUtil::isUserBusy());
        // Here a display is named but expected to be unreachable, unlike the missing name above.
        qputenv("DISPLAY", ":65000");
        QVERIFY(!LdCommonUtil::isUserBusy());
    }

    void testOverride()
    {
        // With no active window published the answer starts as not busy, so the change to busy can
        // come from the override alone.
        QVERIFY(!LdCommonUtil::isUserBusy());
        LdCommonUtil::setUserBusySourceForTest(alwaysBusy);
        QVERIFY(LdCommonUtil::isUserBusy());
        LdCommonUtil::setUserBusySourceForTest(nullptr);
        QVERIFY(!LdCommonUtil::isUserBusy());
    }

private:
    // The 0 argument asks the server to create the atom if it is not known yet. A failed request
    // gives XCB_ATOM_NONE.
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_conn, xcb_intern_atom(m_conn, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    // Every request has reached the server before the code under test asks it.
    void syncWithServer()
    {
        // The server handles one connection's requests in order, so waiting for this reply means
        // the earlier property changes are done. The reply's content is not used.
        std::free(xcb_get_input_focus_reply(m_conn, xcb_get_input_focus(m_conn), nullptr));
    }

    xcb_connection_t* m_conn = nullptr;
    int m_screen = 0;
    xcb_window_t m_root = 0;
    // Zero marks a window not yet created, which cleanupTestCase skips after an early exit from
    // initTestCase.
    xcb_window_t m_windows[2] = {0, 0};
    xcb_atom_t m_activeAtom = 0;
    xcb_atom_t m_stateAtom = 0;
    xcb_atom_t m_fullAtom = 0;
    xcb_atom_t m_maxAtom = 0;
};

QTEST_GUILESS_MAIN(TestUserBusy)
#include "tst_userbusy.moc"
