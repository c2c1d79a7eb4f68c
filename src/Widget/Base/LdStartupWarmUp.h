#pragma once

// Start-up work of the libraries below Qt that the first frame waits for on the main thread, begun
// on a thread of its own first thing in main(), while the application object and the main window
// are built: the font configuration (its files and caches are read once per process, when the
// first font is looked up). It is process-wide and thread-safe: whichever comes first does the
// work, the other finds it done or waits for it.
namespace LdStartupWarmUp {
// Starts the thread; once per process, from the main thread once Qt knows it as such.
void start();
// Waits for the thread; before the end of main().
void finish();
} // namespace LdStartupWarmUp
