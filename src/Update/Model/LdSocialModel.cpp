/*
 * Fills one social button from a feed map during construction. The reader only borrows the map,
 * which must live through the constructor call but not longer.
 */
#include "Update/Model/LdSocialModel.h"

#include "Update/Model/LdFeedRecordReader.h"

LdSocialModel::LdSocialModel(const QVariantMap* data, QObject* parent) : QObject(parent)
{
    // Without a map, no key is looked up or reported missing.
    if (!data)
        return;
    const LdFeedRecordReader reader(data, "SocialMedia");
    reader.readSwitch("switch", m_bSwitch);
    reader.readText("buttonSrc", m_strButtonSrc);
    reader.readText("buttonMd5", m_strButtonMd5);
    reader.readText("jumpUrl", m_strJumpUrl);
    reader.readText("jumpText", m_strJumpText);
    reader.readText("qrCodeSrc", m_strQrCodeSrc);
    reader.readText("qrCodeMd5", m_strQrCodeMd5);
    reader.readText("qrCodeText", m_strQrCodeText);
    reader.readText("name", m_strName);
}

LdSocialModel::~LdSocialModel() = default;
