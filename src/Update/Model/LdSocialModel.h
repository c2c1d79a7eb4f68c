/*
 * Holds the values of one social button. The feed values are set by the constructor and have
 * getters only, while the two file paths start empty and are filled in later through setters.
 */
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// One button of the social feed. A missing key is reported and leaves its default.
class LdSocialModel : public QObject
{
public:
    // data may be null and is not kept after construction; a parent, when given, deletes this
    // object with itself.
    explicit LdSocialModel(const QVariantMap* data, QObject* parent = nullptr);
    ~LdSocialModel() override;

    bool isSwitchOn() const { return m_bSwitch; }
    QString buttonSrc() const { return m_strButtonSrc; }
    QString buttonMd5() const { return m_strButtonMd5; }
    QString jumpUrl() const { return m_strJumpUrl; }
    QString jumpText() const { return m_strJumpText; }
    QString qrCodeSrc() const { return m_strQrCodeSrc; }
    QString qrCodeMd5() const { return m_strQrCodeMd5; }
    QString qrCodeText() const { return m_strQrCodeText; }
    QString name() const { return m_strName; }

    // Set by the social bar, never from the feed.
    QString buttonFilePath() const { return m_strButtonFilePath; }
    void setButtonFilePath(const QString& path) { m_strButtonFilePath = path; }
    QString qrCodeFilePath() const { return m_strQrCodeFilePath; }
    void setQrCodeFilePath(const QString& path) { m_strQrCodeFilePath = path; }

private:
    // Off by default, so a record without the key leaves the button off.
    bool m_bSwitch = false;
    QString m_strButtonSrc{""};
    QString m_strButtonMd5{""};
    QString m_strJumpUrl{""};
    QString m_strJumpText{""};
    QString m_strQrCodeSrc{""};
    QString m_strQrCodeMd5{""};
    QString m_strQrCodeText{""};
    QString m_strName{""};
    // Empty means that no path has been set yet.
    QString m_strButtonFilePath{""};
    QString m_strQrCodeFilePath{""};
};
