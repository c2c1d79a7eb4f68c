/*
 * Small text and number helpers, plus two process-wide hooks. tickCount and isUserBusy ask a
 * replaceable source first and fall back to the platform; the sources sit in atomics, so one can
 * be swapped while other threads are asking.
 */
#include "Utils/LdCommonUtil.h"

#include "Platform/LdTick.h"
#include "Platform/LdUserNotification.h"

#include <atomic>
#include <cstring>
#include <limits>

namespace {
std::atomic<LdCommonUtil::TickSource> s_tickSource{nullptr};
std::atomic<LdCommonUtil::BusySource> s_busySource{nullptr};
} // namespace

int LdCommonUtil::compareVersion(const QString& a, const QString& b)
{
    // An empty b matches only an empty a.
    if (b.isEmpty())
        return a.isEmpty() ? 1 : 0;
    const QByteArray ua = a.toUtf8();
    const QByteArray ub = b.toUtf8();
    return std::strcmp(ua.constData(), ub.constData()) == 0 ? 1 : 0;
}

void LdCommonUtil::removeLineBreaks(QString& text)
{
    // Trimming happens only when a break was found: " a\n" becomes "a", while " a " keeps its
    // spaces.
    if (text.contains('\r')) {
        text.remove('\r');
        text = text.trimmed();
    }
    if (text.contains('\n')) {
        text.remove('\n');
        text = text.trimmed();
    }
}

quint32 LdCommonUtil::tickCount()
{
    // Loaded once, so the test and the call use the same pointer even if another thread resets it
    // in between.
    const TickSource source = s_tickSource.load(std::memory_order_acquire);
    return source ? source() : LdPlatform::tickCount();
}

void LdCommonUtil::setTickSourceForTest(TickSource source)
{
    s_tickSource.store(source, std::memory_order_release);
}

bool LdCommonUtil::isUserBusy()
{
    const BusySource source = s_busySource.load(std::memory_order_acquire);
    return source ? source() : LdPlatform::isUserBusy();
}

void LdCommonUtil::setUserBusySourceForTest(BusySource source)
{
    s_busySource.store(source, std::memory_order_release);
}

bool LdCommonUtil::isEmptyString(const QString* text)
{
    return !text || text->isEmpty();
}

int LdCommonUtil::countOccurrences(const QString& text, const QString& part)
{
    // An empty part would match at every position without moving from forward, and the loop below
    // would not end.
    if (part.isEmpty() || part.size() > text.size())
        return 0;
    int count = 0;
    int from = 0;
    while ((from = text.indexOf(part, from, Qt::CaseSensitive)) >= 0) {
        ++count;
        // Continues after the match, so overlaps are not counted: "aaa" holds "aa" once.
        from += part.size();
    }
    return count;
}

qint64 LdCommonUtil::speedLimitBytes(qint64 kilobytesPerSecond)
{
    // The upper bound keeps the shift by 10, a multiplication by 1024, from overflowing.
    if (kilobytesPerSecond < 1 || kilobytesPerSecond > std::numeric_limits<qint64>::max() / 1024)
        return 0;
    return kilobytesPerSecond << 10;
}

qint64 LdCommonUtil::speedLimitBytes(const QString& kilobytesPerSecond)
{
    bool ok = false;
    const qint64 value = kilobytesPerSecond.toLongLong(&ok, 10);
    return ok ? speedLimitBytes(value) : 0;
}

QString LdCommonUtil::formatSeconds(QString& out, qint64 seconds)
{
    // 3725 seconds give 1, 2 and 5, written "01:02:05"; 360000 give "100:00:00".
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds - hours * 3600) / 60;
    const qint64 rest = seconds - hours * 3600 - minutes * 60;
    out = QString("%1:%2:%3")
              .arg(hours, 2, 10, QChar('0'))
              .arg(minutes, 2, 10, QChar('0'))
              .arg(rest, 2, 10, QChar('0'));
    return out;
}
