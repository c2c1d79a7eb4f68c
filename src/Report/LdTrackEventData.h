#pragma once

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// One usage or error event: a number with its fixed name, an optional result code and message, and
// free properties (text, or a list of maps). Created with new and handed to
// LdTrackReportThread::pushReportTrackData, which takes it over.
class LdTrackEventData
{
public:
    static constexpr int kCodeUnset = -10000;

    LdTrackEventData(int eventId, const QString& eventName);

    void addProperty(const QString& key, const QString& value);
    void addProperty(const QString& key, const QList<QVariantMap>& value);
    void setResult(int code, const QString& msg);

    // Writes the event's own fields into object; properties never replace them.
    void toJson(QJsonObject& object) const;

    int eventId() const { return m_nEventId; }
    int code() const { return m_nCode; }
    QString eventName() const { return m_strEventName; }
    QString msg() const { return m_strMsg; }
    QMap<QString, QVariant> properties() const { return m_mapProperties; }

private:
    int m_nEventId;
    int m_nCode = kCodeUnset;
    QString m_strEventName;
    QString m_strMsg;
    QMap<QString, QVariant> m_mapProperties;
};
