// lanprobe: joins LAN discovery as a manager of its own, pairs with the managers of a given
// manager text, and prints the text of every remote profile it then sees, one per line. It sends
// nothing but discovery and pairing.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <variant>

#include "platform/lan/LanAppProfile.h"
#include "platform/lan/LanError.h"
#include "platform/lan/LanManager.h"

using namespace Qt::StringLiterals;

namespace {

struct Options {
    LanConfig config;
    QString managerText;
    QString profileText;
    QString group;
    QString code;
    int seconds = 3;
};

// The options, or an error message.
std::variant<Options, QString> parse(QCommandLineParser& parser) {
    Options options;
    options.managerText = parser.value(u"manager-text"_s);
    options.group = parser.value(u"group"_s);
    options.profileText = parser.value(u"profile-text"_s);
    options.code = parser.value(u"code"_s);
    if (options.managerText.isEmpty()) return u"--manager-text is required"_s;
    bool ok = false;
    options.seconds = parser.value(u"seconds"_s).toInt(&ok);
    if (!ok || options.seconds < 1 || options.seconds > 3600) {
        return u"--seconds must be a whole number from 1 to 3600"_s;
    }
    if (parser.isSet(u"discovery-port"_s)) {
        const uint port = parser.value(u"discovery-port"_s).toUInt(&ok);
        if (!ok || port < 1 || port > 65535) return u"--discovery-port must be from 1 to 65535"_s;
        options.config.discoveryPort = static_cast<quint16>(port);
    }
    for (const QString& text : parser.values(u"broadcast"_s)) {
        const QHostAddress address(text);
        if (address.protocol() != QAbstractSocket::IPv4Protocol) {
            return u"--broadcast needs an IPv4 address, not \"%1\""_s.arg(text);
        }
        options.config.broadcastAddresses.append(address);
    }
    return options;
}

// Texts come from the network: control characters are not passed to the terminal.
QString printable(QString text) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control) c = QChar::ReplacementCharacter;
    }
    return text;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Joins LAN discovery and prints the remote profiles it sees, one per line."_s);
    parser.addHelpOption();
    parser.addOptions({
        {u"manager-text"_s, u"Pair with managers whose text is exactly <text>."_s, u"text"_s},
        {u"group"_s, u"The group of the probe's profile; only profiles of it are seen."_s,
         u"group"_s, u"a"_s},
        {u"profile-text"_s, u"The text of the probe's own profile."_s, u"text"_s, u"lanprobe"_s},
        {u"code"_s, u"The pairing code, proven to other managers and asked of them."_s, u"code"_s},
        {u"seconds"_s, u"How long to listen before printing."_s, u"n"_s, u"3"_s},
        {u"discovery-port"_s, u"The UDP discovery port."_s, u"port"_s},
        {u"broadcast"_s, u"Broadcast to <address> only (repeatable)."_s, u"address"_s},
    });
    parser.process(app);

    QTextStream err(stderr);
    const auto parsed = parse(parser);
    if (const QString* error = std::get_if<QString>(&parsed)) {
        err << "lanprobe: " << *error << Qt::endl;
        return 2;
    }
    const Options& options = std::get<Options>(parsed);

    try {
        LanManager manager(options.config);
        manager.setText(options.managerText);
        manager.setPassword(options.code);
        LanAppProfile profile(manager);
        profile.setText(options.profileText);
        profile.setGroup(options.group);
        profile.setEnabled(true);

        QObject::connect(&manager, &LanManager::requestManagerPassword, &manager,
                         [&](const QString&, QString& password) { password = options.code; });
        QObject::connect(&manager, &LanManager::endManagersDiscovery, &manager,
                         [&](const QList<LanRemoteManager>& managers) {
                             for (const LanRemoteManager& remote : managers) {
                                 if (remote.text == options.managerText)
                                     manager.pairManagerInBackground(remote);
                             }
                         });
        manager.setEnabled(true);
        manager.discoverManagers();

        QTimer::singleShot(options.seconds * 1000, &app, [&] {
            QTextStream out(stdout);
            for (const LanRemoteProfile& remote : manager.remoteProfiles())
                out << printable(remote.text) << '\n';
            out.flush();
            app.quit();
        });
        return app.exec();
    } catch (const LanError& error) {
        err << "lanprobe: " << QString::fromUtf8(error.what()) << Qt::endl;
        return 1;
    }
}
