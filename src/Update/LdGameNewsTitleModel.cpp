/*
 * Reads a tab's title; the key's presence, even with empty text, makes it valid.
 */
#include "Update/LdGameNewsTitleModel.h"

#include "Update/LdFeedRecordKey.h"

LdGameNewsTitleModel::LdGameNewsTitleModel(const QVariantMap* data)
{
    if (!data)
        return;
    m_bValid = ldReadFeedRecordKey(*data, "title", m_strTitle, "home news title data error, title is null");
}
