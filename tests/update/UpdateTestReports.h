#pragma once

#include "LdTestEventSink.h"
#include "Report/LdEventReport.h"

#include <QStringList>
#include <QtTest>

// Every error report that reached the sink before a marker sent now, as "<event id>:<code>:<message>".
// The marker travels the same queue, so everything reported before it has arrived once it has.
inline QStringList updateReportsUntilMarker(LdTestEventSink& sink)
{
    static const char kMarker[] = "update test marker";
    LdEventReport::reportSelfErrorMessage(kMarker, 0);
    const auto seen = [&] {
        const QList<LdTestMessage> events = sink.eventsWithId(LdEventReport::kSelfErrorId);
        for (const LdTestMessage& m : events) {
            if (m.msg() == QLatin1String(kMarker))
                return true;
        }
        return false;
    };
    QStringList out;
    if (!QTest::qWaitFor(seen, 20000)) {
        out << QStringLiteral("marker never arrived");
        return out;
    }
    const QList<LdTestMessage> events = sink.events();
    for (const LdTestMessage& m : events) {
        if (m.msg() == QLatin1String(kMarker))
            break;
        if (m.eventId() == LdEventReport::kSelfErrorId || m.eventId() == LdEventReport::kServerErrorId)
            out << QStringLiteral("%1:%2:%3").arg(m.eventId()).arg(m.code()).arg(m.msg());
    }
    sink.clear();
    return out;
}
