// ld_demo_cdn <folder> <base url> [game program]: writes the demo game CDN into folder for a server
// whose root URL is base url (ending in "/"), and prints the game index URL. With a game program,
// its bytes are the demo game's program, so the installed game can be started.
#include "LdTestPublisherCdn.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTextStream err(stderr);
    if ((args.size() != 3 && args.size() != 4) || !args.at(2).endsWith('/')) {
        err << "usage: ld_demo_cdn <folder> <base url ending in /> [game program]\n";
        return 2;
    }
    LdTestPublisherCdn cdn(args.at(1));
    QString error;
    LdTestPublisherCdn::Switches switches;
    if (args.size() == 4)
        switches.gameProgramFile = args.at(3);
    if (!cdn.write(args.at(2), switches, &error)) {
        err << error << "\n";
        return 1;
    }
    QTextStream(stdout) << args.at(2) << LdTestPublisherCdn::indexPath() << "\n";
    return 0;
}
