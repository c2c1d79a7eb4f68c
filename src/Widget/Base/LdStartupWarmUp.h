#pragma once

// Start-up work of the libraries below Qt that the first frame waits for on the main thread, begun
// on a thread of its own first thing in main(), while the application object and the main window
// are built:
// - the font configuration (its files and caches are read once per process, when the first font
//   is looked up);
// - the connection to the session message bus, which Qt's accessibility support makes when the
//   first widget text is set (without a bus, the system's bus library first tries to start one,
//   which alone can take tens of milliseconds).
// Both are process-wide and thread-safe: whichever comes first does the work, the other finds it
// done or waits for it.
namespace LdStartupWarmUp {
// Starts the thread; once per process, from the main thread once Qt knows it as such.
void start();
// The application object exists: the bus connection may be made (Qt's bus support wants it).
void applicationMade();
// Waits for the thread (which skips the bus when the application object never came); before the
// end of main().
void finish();
} // namespace LdStartupWarmUp
