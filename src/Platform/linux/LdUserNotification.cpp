/*
 * Checks the active window's state over a short-lived X connection. It finds the root window of
 * the default screen, resolves three atoms, reads the active window from the root and then scans
 * that window's state list. A step that yields nothing ends the check with false. Connection and
 * Reply own what xcb hands out, so the early returns release it too.
 */
#include "Platform/LdUserNotification.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
// xcb allocates replies with malloc, so they must go to free, not delete.
struct FreeReply
{
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

struct Connection
{
    xcb_connection_t* c = nullptr;
    // xcb_connect returns an object even when connecting failed, and that one needs xcb_disconnect
    // as well.
    ~Connection()
    {
        if (c)
            xcb_disconnect(c);
    }
};

xcb_atom_t atomReply(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_intern_atom_cookie_t askAtom(xcb_connection_t* c, const char* name)
{
    // Only existing atoms: without a window manager that set them there is nothing to read.
    return xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name,
                                         xcb_atom_t type, uint32_t longs)
{
    const xcb_get_property_cookie_t cookie = xcb_get_property(c, 0, window, name, type, 0, longs);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // A property that does not exist arrives as a reply of type None and is dropped here too.
    // Callers may therefore read the value as 32-bit items.
    if (reply && (reply->type != type || reply->format != 32))
        reply.reset();
    return reply;
}
} // namespace

namespace LdPlatform {
// Busy means: the window manager reports an active window in full-screen state (EWMH). Without an
// X server, a window manager or an active window nobody is disturbed.
bool isUserBusy()
{
    int screenNumber = 0;
    Connection conn;
    conn.c = xcb_connect(nullptr, &screenNumber);
    if (!conn.c || xcb_connection_has_error(conn.c))
        return false;

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(conn.c));
    // The screen number comes from the display name; if it lies past the list, rem reaches 0 and
    // the check below stops.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0)
        return false;
    const xcb_window_t root = screens.data->root;

    // All three requests go out before the first reply is awaited, which saves two round trips to
    // the server.
    const xcb_intern_atom_cookie_t activeCookie = askAtom(conn.c, "_NET_ACTIVE_WINDOW");
    const xcb_intern_atom_cookie_t stateCookie = askAtom(conn.c, "_NET_WM_STATE");
    const xcb_intern_atom_cookie_t fullCookie = askAtom(conn.c, "_NET_WM_STATE_FULLSCREEN");
    const xcb_atom_t activeAtom = atomReply(conn.c, activeCookie);
    const xcb_atom_t stateAtom = atomReply(conn.c, stateCookie);
    const xcb_atom_t fullAtom = atomReply(conn.c, fullCookie);
    if (activeAtom == XCB_ATOM_NONE || stateAtom == XCB_ATOM_NONE || fullAtom == XCB_ATOM_NONE)
        return false;

    const auto active = property(conn.c, root, activeAtom, XCB_ATOM_WINDOW, 1);
    if (!active || xcb_get_property_value_length(active.get()) < int(sizeof(xcb_window_t)))
        return false;
    const xcb_window_t window = *static_cast<const xcb_window_t*>(xcb_get_property_value(active.get()));
    if (window == XCB_WINDOW_NONE)
        return false;

    // A window may hold a dozen states; 64 is far more than EWMH defines.
    const auto state = property(conn.c, window, stateAtom, XCB_ATOM_ATOM, 64);
    // The window may have closed since its id was read; the request then fails and the reply is
    // null.
    if (!state)
        return false;
    // The length is in bytes: 12 bytes hold 3 atoms.
    const int count = xcb_get_property_value_length(state.get()) / int(sizeof(xcb_atom_t));
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(state.get()));
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == fullAtom)
            return true;
    }
    return false;
}
} // namespace LdPlatform
