#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The keys a feed's elements lack, gathered while one feed is read so that the whole feed gives one
// server-error report (90002) instead of one report per element and key: a feed of a few hundred
// empty elements is one fault of the server, not hundreds of faults of the launcher.
//
//     LdFeedKeyReport keys(QStringLiteral("home feed"));   // this thread's collector from here on
//     ... build the records; their readers call LdFeedKeyReport::noteMissing(message) ...
//     keys.report();                                       // one event, when a key was missing
//
// A collector belongs to the thread that made it and ends with its scope; collectors may nest
// (the innermost one collects).
class LdFeedKeyReport
{
public:
    explicit LdFeedKeyReport(const QString& feedName);
    ~LdFeedKeyReport();
    LdFeedKeyReport(const LdFeedKeyReport&) = delete;
    LdFeedKeyReport& operator=(const LdFeedKeyReport&) = delete;

    // A record lacks a key: counted by this thread's collector, or, read outside any, reported at
    // once as a server error.
    static void noteMissing(const char* message);

    int missingCount() const { return m_nMissing; }
    // "<feed>: <n> missing keys: <message> (<count>), ..." in the order first seen; empty when
    // nothing was missing.
    QString summary() const;
    // Sends the summary as one server-error report; false when nothing was missing.
    bool report() const;

private:
    QString m_strFeed;
    QList<QPair<QByteArray, int>> m_lstCounts;
    int m_nMissing = 0;
    LdFeedKeyReport* m_pOuter = nullptr;
};
