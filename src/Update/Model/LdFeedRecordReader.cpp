/*
 * Copies single values from a feed map into fields the caller owns. A field is overwritten only
 * when value() returns a valid variant, so defaults set beforehand survive a missing key.
 */
#include "Update/Model/LdFeedRecordReader.h"

#include "Update/LdFeedKeyReport.h"

void LdFeedRecordReader::readSwitch(const char* key, bool& field) const
{
    const QVariant v = value(key);
    // The text "true" converts to 0 and so switches the field off.
    if (v.isValid())
        field = v.toInt() != 0;
}

void LdFeedRecordReader::readText(const char* key, QString& field) const
{
    const QVariant v = value(key);
    if (v.isValid())
        field = v.toString();
}

QVariant LdFeedRecordReader::value(const char* key) const
{
    const QString name = QString::fromLatin1(key);
    const auto it = m_pData->constFind(name);
    if (it == m_pData->constEnd()) {
        const QByteArray message = QByteArray(m_pPrefix) + " data error, " + key + " is null";
        LdFeedKeyReport::noteMissing(message.constData());
        return QVariant();
    }
    return it.value();
}
