#pragma once

#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>

// Pictures of the first frame decoded ahead, on a thread of their own, from the first line of main()
// on, while the application and the main window are being built. Decoding the window's background
// costs about as much as building the application object, and nothing needs it before the window.
// The decode reads 8-bit RGB and RGBA PNG files itself (Qt's image plugins need the application
// object) into exactly what Qt's reader gives; any other picture is loaded the usual way by take().
//
//     LdStartupPictures::preload({":/ld/backgroud/home.png"}); // first thing in main()
//     ...
//     label->setPixmap(LdStartupPictures::take(":/ld/backgroud/home.png"));
//
// take() gives a preloaded picture once (waiting for its decode when needed); any other path, or
// the same one again, is loaded on the spot as QPixmap(path) would load it.
namespace LdStartupPictures {
// Starts decoding paths, after those asked for before; needs no application object. A path
// already waiting to be taken is not decoded twice.
void preload(const QStringList& paths);
QPixmap take(const QString& path);
// The decode preload() does, on the calling thread: a null image for a picture it leaves to Qt.
QImage decodeForTest(const QString& path);
// Waits for the decoding thread and drops what was not taken. Also done at process exit.
void discard();
} // namespace LdStartupPictures
