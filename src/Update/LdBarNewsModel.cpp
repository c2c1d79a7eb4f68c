/*
 * Fills a banner record from one feed element, key by key; carouselNotes passes no message where
 * the other three keys pass a report text.
 */
#include "Update/LdBarNewsModel.h"

#include "Update/LdFeedRecordKey.h"

LdBarNewsModel::LdBarNewsModel(const QVariantMap* data)
{
    if (!data)
        return;
    ldReadFeedRecordKey(*data, "jumpUrl", m_strJumpUrl, "home bar data error, jumpUrl is null");
    ldReadFeedRecordKey(*data, "url", m_strImageUrl, "home bar data error, url is null");
    ldReadFeedRecordKey(*data, "md5", m_strMd5, "home bar data error, md5 is null");
    ldReadFeedRecordKey(*data, "carouselNotes", m_strCarouselNotes, nullptr);
}
