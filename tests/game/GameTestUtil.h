#pragma once

#include "LdTestEventSink.h"
#include "LdTestWait.h"
#include "Report/LdEventReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace GameTestUtil {

inline QString json(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The messages of the error reports (90001 and 90002) that reached the sink since its last clear,
// in order. A marker report sent after them tells when all have arrived; the sink is then cleared.
struct Reports
{
    QStringList self;
    QStringList server;

    bool has(const QString& message) const { return self.contains(message) || server.contains(message); }
};

inline Reports takeReports(LdTestEventSink& sink)
{
    static int s_nMarker = 0;
    const QString marker = QStringLiteral("test marker %1").arg(++s_nMarker);
    LdEventReport::reportSelfErrorMessage(marker.toUtf8().constData(), -7);
    const bool arrived = ldWaitUntil(
        [&] {
            const QList<LdTestMessage> events = sink.eventsWithId(LdEventReport::kSelfErrorId);
            for (const LdTestMessage& m : events) {
                if (m.msg() == marker)
                    return true;
            }
            return false;
        },
        10000);
    Reports reports;
    if (!arrived) {
        reports.self << QStringLiteral("(marker report never arrived)");
        return reports;
    }
    for (const LdTestMessage& m : sink.events()) {
        if (m.eventId() == LdEventReport::kSelfErrorId && m.msg() != marker)
            reports.self << m.msg();
        else if (m.eventId() == LdEventReport::kServerErrorId)
            reports.server << m.msg();
    }
    sink.clear();
    return reports;
}

} // namespace GameTestUtil
