/*
 * Fills one issue entry from a feed map during construction; with a null map no key is read or
 * reported and the members keep their defaults.
 */
#include "Update/Model/LdIssueModel.h"

#include "Update/Model/LdFeedRecordReader.h"

LdIssueModel::LdIssueModel(const QVariantMap* data, QObject* parent) : QObject(parent)
{
    if (!data)
        return;
    const LdFeedRecordReader reader(data, "IssueModel");
    reader.readSwitch("switch", m_bSwitch);
    reader.readText("iconSrc", m_strIconSrc);
    reader.readText("iconMd5", m_strIconMd5);
    reader.readText("jumpUrl", m_strJumpUrl);
    reader.readText("tip", m_strTip);
    reader.readText("name", m_strName);
}

LdIssueModel::~LdIssueModel() = default;
