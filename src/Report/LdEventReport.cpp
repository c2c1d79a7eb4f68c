/*
 * Logs an error text, then wraps it with its code in a tracking event for the process-wide
 * reporter; the two public calls differ only in event id and name.
 */
#include "Report/LdEventReport.h"

#include "Common/LdLog.h"
#include "Report/LdTrackEventData.h"
#include "Report/LdTrackReportThread.h"

namespace {
void report(int eventId, const char* eventName, const char* message, int code)
{
    // Null becomes empty text, which the event later leaves out.
    const char* text = message ? message : "";
    LD_LOGE("%s", text);
    auto* data = new LdTrackEventData(eventId, QString::fromLatin1(eventName));
    data->setResult(code, QString::fromUtf8(text));
    LdTrackReportThread::instance()->pushReportTrackData(data);
}
} // namespace

void LdEventReport::reportSelfErrorMessage(const char* message, int code)
{
    report(kSelfErrorId, "exe_error", message, code);
}

void LdEventReport::reportServerErrorMessage(const char* message, int code)
{
    report(kServerErrorId, "server_error", message, code);
}
