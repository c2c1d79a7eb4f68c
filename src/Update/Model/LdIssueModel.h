#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// One tool of the issue-tracking feed. A missing key is reported and leaves its default.
class LdIssueModel : public QObject
{
public:
    explicit LdIssueModel(const QVariantMap* data, QObject* parent = nullptr);
    ~LdIssueModel() override;

    bool isSwitchOn() const { return m_bSwitch; }
    QString iconSrc() const { return m_strIconSrc; }
    QString iconMd5() const { return m_strIconMd5; }
    QString jumpUrl() const { return m_strJumpUrl; }
    QString tip() const { return m_strTip; }
    QString name() const { return m_strName; }

    // Set by the issue bar, never from the feed.
    QString iconFilePath() const { return m_strIconFilePath; }
    void setIconFilePath(const QString& path) { m_strIconFilePath = path; }

private:
    bool m_bSwitch = false;
    QString m_strIconSrc{""};
    QString m_strIconMd5{""};
    QString m_strJumpUrl{""};
    QString m_strTip{""};
    QString m_strName{""};
    QString m_strIconFilePath;
};
