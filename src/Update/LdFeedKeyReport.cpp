/*
 * Counts missing keys by message text in the innermost collector of the thread, found through a
 * thread-local pointer that construction and destruction move like a stack.
 */
#include "Update/LdFeedKeyReport.h"

#include "Report/LdEventReport.h"

namespace {
thread_local LdFeedKeyReport* t_pCollector = nullptr;
} // namespace

LdFeedKeyReport::LdFeedKeyReport(const QString& feedName) : m_strFeed(feedName), m_pOuter(t_pCollector)
{
    t_pCollector = this;
}

LdFeedKeyReport::~LdFeedKeyReport()
{
    // Collectors must end in reverse order of their making, or this would restore one already
    // gone. Nothing is sent here, so counts not yet reported are lost.
    t_pCollector = m_pOuter;
}

void LdFeedKeyReport::noteMissing(const char* message)
{
    if (!message)
        return;
    LdFeedKeyReport* collector = t_pCollector;
    if (!collector) {
        LdEventReport::reportServerErrorMessage(message, -1);
        return;
    }
    ++collector->m_nMissing;
    for (QPair<QByteArray, int>& count : collector->m_lstCounts) {
        // Compares the text, not the address, so equal messages from different callers share one
        // count.
        if (count.first == message) {
            ++count.second;
            return;
        }
    }
    collector->m_lstCounts.append(qMakePair(QByteArray(message), 1));
}

QString LdFeedKeyReport::summary() const
{
    if (m_nMissing == 0)
        return QString();
    QStringList parts;
    for (const QPair<QByteArray, int>& count : m_lstCounts)
        parts << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(count.first)).arg(count.second);
    return QStringLiteral("%1: %2 missing keys: %3").arg(m_strFeed).arg(m_nMissing).arg(parts.join(", "));
}

bool LdFeedKeyReport::report() const
{
    const QString text = summary();
    if (text.isEmpty())
        return false;
    LdEventReport::reportServerErrorMessage(text.toUtf8().constData(), -1);
    return true;
}
