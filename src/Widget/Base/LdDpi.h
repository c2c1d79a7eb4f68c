#pragma once

#include <QSize>

// The arithmetic both DPI styles share. The scale comes from LdUIManager::getDPIScale (1.0 until
// the main window fits itself to its screen) or from the main window's setDPIScale calls.
namespace LdDpi {
// Each side times factor through Qt's qRound.
QSize scaledSize(const QSize& size, double factor);
// Each side times factor in single precision, truncated toward zero.
QSize truncatedSize(const QSize& size, float factor);
// base × scale in single precision, truncated toward zero.
int scaledLength(int base, float scale);
// Style A never shrinks below the design: max(scale, 1.0).
float clampScale(float scale);
} // namespace LdDpi
