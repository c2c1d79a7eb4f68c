#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

// Catches, while it lives, every address the launcher opens through QDesktopServices::openUrl with
// the schemes http, https and file, instead of starting a browser or file manager:
//
//     LdTestUrlCapture urls;
//     clickPrivacyLink();
//     QVERIFY(urls.waitForUrl());
//     QCOMPARE(urls.urls().last(), QUrl("https://..."));
class LdTestUrlCapture : public QObject
{
    Q_OBJECT
public:
    explicit LdTestUrlCapture(QObject* parent = nullptr);
    ~LdTestUrlCapture() override;

    QList<QUrl> urls() const { return m_urls; }
    // Runs the event loop until a further address arrives (counting from the call).
    bool waitForUrl(int timeoutMs = 5000);

public slots:
    // The handler QDesktopServices calls.
    void openUrl(const QUrl& url);

signals:
    void urlOpened(const QUrl& url);

private:
    QList<QUrl> m_urls;
};
