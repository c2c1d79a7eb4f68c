// ld_demo_cdn <folder> <base url>: writes the demo game CDN into folder for a server whose root
// URL is base url (ending in "/"), and prints the game index URL.
#include "LdTestPublisherCdn.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if (args.size() != 3 || !args.at(2).endsWith('/')) {
        err << "usage: ld_demo_cdn <folder> <base url ending in />\n";
        return 2;
    }
    LdTestPublisherCdn cdn(args.at(1));
    QString error;
    if (!cdn.write(args.at(2), LdTestPublisherCdn::Switches(), &error)) {
        err << error << "\n";
        return 1;
    }
    QTextStream(stdout) << args.at(2) << LdTestPublisherCdn::indexPath() << "\n";
    return 0;
}
