#pragma once

#include "LdTestHttpServer.h"
#include "LdTestPublisherCdn.h"

#include <QString>
#include <QTemporaryDir>

// Every address the launcher asks, pointed by "LdConfig.json" at one loopback HTTP server, so a
// window built by a test talks to 127.0.0.1 and nothing else:
//   game index (primary and backup)   the generated game of LdTestPublisherCdn, served whole
//   launcher index                     kLauncherIndexPath
//   issue-tracking and social feeds    kIssuePath, kSocialPath
//   account pages                      kLoginPath (home and overseas)
// The launcher index, feeds and pages are left for the test to add (server.addData); until then
// they answer 404.
//
//     LdTestLoopbackServices services;            // a member of the test object
//     void initTestCase() { QVERIFY2(services.start(), qPrintable(services.error)); }
//     ... services.server.addData(LdTestLoopbackServices::kIssuePath, issueJson);
//     QTRY_VERIFY(!services.server.requestsFor(LdTestLoopbackServices::kIssuePath).isEmpty());
//
// start() must run before anything builds the process-wide identity (LdAppInfo), which reads
// "LdConfig.json" once; it fails otherwise.
class LdTestLoopbackServices
{
public:
    static constexpr const char* kLauncherIndexPath = "/launcher/index.json";
    static constexpr const char* kIssuePath = "/feeds/issue.json";
    static constexpr const char* kSocialPath = "/feeds/social.json";
    static constexpr const char* kLoginPath = "/login/";

    LdTestLoopbackServices();

    // The game the index describes; chunk download is off by default (window tests do not set the
    // chunk engine up). Change before start().
    LdTestPublisherSwitches switches;
    QTemporaryDir dir;
    LdTestHttpServer server;
    QString error;

    bool start(const QString& language = QStringLiteral("en"));
    // The game index as the server serves it.
    static QString gameIndexPath() { return "/" + LdTestPublisherCdn::indexPath(); }

private:
    bool fail(const QString& text);
};
