/*
 * Fills a news record from its map and lets the content key alone decide validity; absent jumpUrl
 * or time leave empty text.
 */
#include "Update/LdGameNewsModel.h"

#include "Update/LdFeedRecordKey.h"

LdGameNewsModel::LdGameNewsModel(const QVariantMap* data, int type) : m_nType(type)
{
    if (!data)
        return;
    m_bValid = ldReadFeedRecordKey(*data, "content", m_strContent, "home news data error, content is null");
    ldReadFeedRecordKey(*data, "jumpUrl", m_strJumpUrl, "home news data error, jumpUrl is null");
    ldReadFeedRecordKey(*data, "time", m_strTime, "home news data error, time is null");
}
