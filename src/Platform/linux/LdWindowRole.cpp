#include "Platform/LdWindowRole.h"

#include <QGuiApplication>
#include <QVector>
#include <QWindow>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t internAtom(xcb_connection_t* c, const char* name)
{
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Qt's own connection: the window it created may still be waiting in its request buffer, and a
// second connection could name it before the server knows it.
xcb_connection_t* qtConnection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    return native ? static_cast<xcb_connection_t*>(native->nativeResourceForIntegration("connection"))
                  : nullptr;
}
} // namespace

namespace LdPlatform {
void keepOffTaskbar(QWindow* window)
{
    xcb_connection_t* c = window ? qtConnection() : nullptr;
    if (!c)
        return;
    const xcb_window_t id = xcb_window_t(window->winId());
    // Atoms live as long as the X server; asked once per connection (main thread only).
    static xcb_connection_t* s_asked = nullptr;
    static xcb_atom_t state = XCB_ATOM_NONE;
    static xcb_atom_t skipTaskbar = XCB_ATOM_NONE;
    static xcb_atom_t skipPager = XCB_ATOM_NONE;
    if (s_asked != c) {
        state = internAtom(c, "_NET_WM_STATE");
        skipTaskbar = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
        skipPager = internAtom(c, "_NET_WM_STATE_SKIP_PAGER");
        s_asked = c;
    }
    if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE || skipPager == XCB_ATOM_NONE)
        return;

    if (window->isVisible()) {
        // A mapped window's state belongs to the window manager: ask it (EWMH _NET_WM_STATE add).
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!screen)
            return;
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof(event));
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = state;
        event.data.data32[0] = 1; // add
        event.data.data32[1] = skipTaskbar;
        event.data.data32[2] = skipPager;
        event.data.data32[3] = 1; // from an application
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
        return;
    }

    // Unmapped: the property itself, kept beside the states Qt adds when it maps the window.
    QVector<xcb_atom_t> atoms;
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 64);
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    if (reply && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        for (int i = 0; i < count; ++i)
            atoms << values[i];
    }
    for (const xcb_atom_t wanted : {skipTaskbar, skipPager}) {
        if (!atoms.contains(wanted))
            atoms << wanted;
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32, uint32_t(atoms.size()),
                        atoms.constData());
    xcb_flush(c);
}
} // namespace LdPlatform
