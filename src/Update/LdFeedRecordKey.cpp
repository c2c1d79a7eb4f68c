/*
 * Tells whether the key is there, not whether its value is useful: a key holding an empty string
 * still counts as found.
 */
#include "Update/LdFeedRecordKey.h"

#include "Update/LdFeedKeyReport.h"

bool ldReadFeedRecordKey(const QVariantMap& data, const char* key, QString& field, const char* missingMessage)
{
    const auto it = data.constFind(QString::fromLatin1(key));
    if (it == data.constEnd()) {
        field.clear();
        if (missingMessage)
            LdFeedKeyReport::noteMissing(missingMessage);
        return false;
    }
    field = it.value().toString();
    return true;
}
