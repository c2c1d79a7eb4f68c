#pragma once

#include <QString>
#include <QVariantMap>

// Reads the keys of one feed element in a fixed order. A missing key is noted as
// "<prefix> data error, <key> is null" with LdFeedKeyReport (one server-error report per feed) and
// leaves its field alone; a key whose value is not valid also leaves it alone, without a note.
class LdFeedRecordReader
{
public:
    LdFeedRecordReader(const QVariantMap* data, const char* prefix) : m_pData(data), m_pPrefix(prefix) {}

    // Any non-zero integer conversion is on.
    void readSwitch(const char* key, bool& field) const;
    void readText(const char* key, QString& field) const;

private:
    // The value of key, or an invalid variant (reported when the key is missing).
    QVariant value(const char* key) const;

    const QVariantMap* m_pData;
    const char* m_pPrefix;
};
