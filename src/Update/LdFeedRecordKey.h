#pragma once

#include <QString>
#include <QVariantMap>

// Reads one key of a content record. A present key sets field to its value as text (a number
// becomes its decimal text) and gives true. An absent key leaves field empty and, when
// missingMessage is given, notes it with LdFeedKeyReport (one server-error report per feed).
bool ldReadFeedRecordKey(const QVariantMap& data, const char* key, QString& field,
                         const char* missingMessage);
