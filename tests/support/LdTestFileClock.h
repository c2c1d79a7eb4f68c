#pragma once

#include <QString>

// Files are stamped from a coarse clock: a write right after another may carry the very same
// modification and change times. This waits until a file newly written beside path gets a change
// time later than path has now, so that a write made afterwards shows in path's times. False when
// that did not happen within timeoutMs, or path cannot be looked at.
bool ldWaitForFileClockPast(const QString& path, int timeoutMs = 10000);
