#pragma once

#include <functional>

// Runs the caller's event loop until done() holds or timeoutMs has passed; returns done(). For
// drivers outside a QtTest function (where QTRY_* cannot be used), such as benchmarks.
bool ldWaitUntil(const std::function<bool()>& done, int timeoutMs);
