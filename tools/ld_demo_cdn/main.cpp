// The demo publisher of the README's run command.
//
//   ld_demo_cdn [--config <file>] [--size-mb <n>] [--whole-file] <folder> <base url> [game program]
//       writes the demo game CDN (versions 1 and 2, the index offering 1 with 2 to pre-download)
//       and the launcher's home page (launcher index, news, issue and social feeds with their
//       pictures) into folder, for a server whose root URL is base url (ending in "/"), and
//       prints the game index URL. With a game program, its bytes are the demo game's program,
//       so the installed game can be started. --config writes the launcher configuration
//       ("LdConfig.json") that points every address of the launcher at that server; --size-mb
//       adds a data file of that many MiB to the game, so that a download lasts long enough to
//       be watched, paused and cancelled; --whole-file turns the chunk download off in the game
//       index, so that the launcher downloads whole files.
//   ld_demo_cdn --publish 2 <folder>
//       publishes version 2 in a folder written before: the game index then offers 2 (with 1
//       as the installed version it updates from).
#include "LdTestLauncherConfig.h"
#include "LdTestPublisherCdn.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>
#include <QTextStream>

#include <cstring>
#include <memory>

namespace {
int publish(const QString& version, const QString& folder, QTextStream& err)
{
    if (version != QLatin1String("2")) {
        err << "only version 2 can be published\n";
        return 2;
    }
    const QString from = folder + "/" + LdTestPublisherCdn::updateIndexPath();
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) {
        err << "no demo in " << folder << " (" << from << ": " << source.errorString() << ")\n";
        return 1;
    }
    const QByteArray bytes = source.readAll();
    // Replaced whole, so a launcher reading it meanwhile sees the old or the new index.
    QSaveFile index(folder + "/" + LdTestPublisherCdn::indexPath());
    if (!index.open(QIODevice::WriteOnly) || index.write(bytes) != bytes.size() || !index.commit()) {
        err << "cannot write " << index.fileName() << ": " << index.errorString() << "\n";
        return 1;
    }
    QTextStream(stdout) << "version 2 published in " << folder << "\n";
    return 0;
}

bool asksToPublish(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--publish") == 0 || std::strncmp(argv[i], "--publish=", 10) == 0)
            return true;
    }
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    // Publishing copies one file: no GUI, so nothing on a plain console (no XDG_RUNTIME_DIR) to
    // warn about.
    std::unique_ptr<QCoreApplication> application;
    if (asksToPublish(argc, argv)) {
        application = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        // The banners are drawn with the launcher's fonts; no window is ever shown.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    }
    QCoreApplication& app = *application;
    QTextStream err(stderr);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes the demo publisher of the launcher's run command."));
    parser.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"),
                                    QStringLiteral("Writes the launcher configuration pointing at the demo."),
                                    QStringLiteral("file"));
    const QCommandLineOption sizeMb(QStringLiteral("size-mb"), QStringLiteral("Adds a data file of n MiB."),
                                    QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption publishOption(QStringLiteral("publish"),
                                           QStringLiteral("Publishes a version in a written folder."),
                                           QStringLiteral("version"));
    const QCommandLineOption wholeFile(
        QStringLiteral("whole-file"),
        QStringLiteral("Turns the chunk download off: whole files are downloaded."));
    parser.addOptions({config, sizeMb, wholeFile, publishOption});
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("Where the demo is written."));
    parser.addPositionalArgument(QStringLiteral("base"),
                                 QStringLiteral("The server's root URL, ending in /."));
    parser.addPositionalArgument(QStringLiteral("program"), QStringLiteral("The demo game's program."),
                                 QStringLiteral("[program]"));
    parser.process(app);
    const QStringList args = parser.positionalArguments();

    if (parser.isSet(publishOption)) {
        if (args.size() != 1) {
            err << "usage: ld_demo_cdn --publish 2 <folder>\n";
            return 2;
        }
        return publish(parser.value(publishOption), args.at(0), err);
    }

    bool sizeOk = false;
    const qint64 megabytes = parser.value(sizeMb).toLongLong(&sizeOk);
    if ((args.size() != 2 && args.size() != 3) || !args.at(1).endsWith('/') || !sizeOk || megabytes < 0 ||
        megabytes > 4096) {
        err << "usage: ld_demo_cdn [--config <file>] [--size-mb <0..4096>] [--whole-file] <folder> "
               "<base url ending in /> [game program]\n"
               "       ld_demo_cdn --publish 2 <folder>\n";
        return 2;
    }
    const QString base = args.at(1);
    LdTestPublisherCdn cdn(args.at(0));
    QString error;
    LdTestPublisherCdn::Switches switches;
    if (args.size() == 3)
        switches.gameProgramFile = args.at(2);
    switches.extraBytes = megabytes * 1024 * 1024;
    switches.homeFeeds = true;
    switches.chunkDownload = !parser.isSet(wholeFile);
    if (!cdn.write(base, switches, &error)) {
        err << error << "\n";
        return 1;
    }
    if (parser.isSet(config)) {
        const QString file = parser.value(config);
        LdTestLauncherConfig launcher;
        launcher.game(base + LdTestPublisherCdn::indexPath())
            .update(base + LdTestPublisherCdn::launcherIndexPath())
            .issue(base + LdTestPublisherCdn::issuePath())
            .social(base + LdTestPublisherCdn::socialPath())
            .login(base + QStringLiteral("login/"));
        if (QFileInfo(file).fileName() != QLatin1String(LdTestLauncherConfig::kFileName)) {
            err << "the configuration file must be named " << LdTestLauncherConfig::kFileName << "\n";
            return 2;
        }
        if (!launcher.write(QFileInfo(file).absolutePath(), &error)) {
            err << error << "\n";
            return 1;
        }
    }
    QTextStream(stdout) << base << LdTestPublisherCdn::indexPath() << "\n";
    return 0;
}
