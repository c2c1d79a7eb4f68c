/*
 * Collects one event's id, name, result and free properties, then writes them into a JSON object.
 * Fixed fields go in first and properties fill only keys still unused, so a property named "code"
 * is dropped when a result code was set but written when none was.
 */
#include "Report/LdTrackEventData.h"

#include <QDateTime>
#include <QJsonArray>

LdTrackEventData::LdTrackEventData(int eventId, const QString& eventName)
    : m_nEventId(eventId), m_strEventName(eventName)
{
}

void LdTrackEventData::addProperty(const QString& key, const QString& value)
{
    if (key.isEmpty())
        return;
    m_mapProperties.remove(key);
    m_mapProperties.insert(key, value);
}

void LdTrackEventData::addProperty(const QString& key, const QList<QVariantMap>& value)
{
    if (key.isEmpty())
        return;
    QVariantList list;
    list.reserve(value.size());
    // Each map becomes one list element, which toJson later turns into one JSON object of an
    // array.
    for (const QVariantMap& map : value)
        list.append(map);
    m_mapProperties.insert(key, list);
}

void LdTrackEventData::setResult(int code, const QString& msg)
{
    m_nCode = code;
    m_strMsg = msg;
}

void LdTrackEventData::toJson(QJsonObject& object) const
{
    object.insert("event_id", m_nEventId);
    object.insert("event_name", m_strEventName);
    // Zero is a real code and is written; only kCodeUnset leaves the field out.
    if (m_nCode != kCodeUnset)
        object.insert("code", m_nCode);
    if (!m_strMsg.isEmpty())
        object.insert("msg", m_strMsg);
    // One clock reading serves both time fields, so they cannot disagree.
    const QDateTime now = QDateTime::currentDateTime();
    object.insert("event_time_ms", now.toMSecsSinceEpoch());
    object.insert("local_time", now.toString("yyyy-MM-dd hh:mm:ss"));

    for (auto it = m_mapProperties.cbegin(); it != m_mapProperties.cend(); ++it) {
        if (it.key().isEmpty() || object.contains(it.key()))
            continue;
        const QVariant& value = it.value();
        if (value.type() == QVariant::String) {
            object.insert(it.key(), value.toString());
        } else if (value.canConvert<QVariantList>()) {
            QJsonArray array;
            const QVariantList list = value.toList();
            for (const QVariant& element : list)
                array.append(QJsonObject::fromVariantMap(element.toMap()));
            object.insert(it.key(), array);
        }
    }
}
