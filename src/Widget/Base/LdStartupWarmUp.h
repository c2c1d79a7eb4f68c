#pragma once

// Start-up work of the libraries below Qt that the first frame waits for on the main thread, begun
// on a thread of its own first thing in main(), while the application object and the main window
// are built: the font configuration (its files and caches are read once per process, when the
// first font is looked up). It is process-wide and thread-safe: whichever comes first does the
// work, the other finds it done or waits for it.
//
// Once the application object exists, a second thread loads Qt's image format plugins: the first
// picture Qt reads (the top bar's buttons) loads every one of them, with their libraries, before it
// picks its built-in PNG reader. Qt's plugin loader is thread-safe and hands the plugins to the main
// thread.
namespace LdStartupWarmUp {
// Starts the thread; once per process, from the main thread once Qt knows it as such.
void start();
// Starts loading the image format plugins; once per process, right after the application object
// is made.
void startImagePlugins();
// Waits for the thread; before the end of main().
void finish();
} // namespace LdStartupWarmUp
