#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <cstdio>

#include "frontend/client_setup.h"
#include "protocol/datagram.h"
#include "ui/application_forms.h"
#include "ui/application_title.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/pictures_resource.h"
#include "ui/translations.h"

namespace {

constexpr int kExitUsage = 64;

// What --help says after the options.
const char* const kHelpFooter = QT_TRANSLATE_NOOP("main", R"(
Files:
  The protocol secret, 56 hexadecimal digits shared with the devices, is read
  from --secret-file PATH, else from $QUORVEL_SECRET_FILE, else from
  $XDG_CONFIG_HOME/quorvel/protocol-secret, else from
  ~/.config/quorvel/protocol-secret. Without it the window opens and says so.

Exit status:
  0    the window was closed
  64   bad arguments

Examples:
  Open the window for the devices on the LAN:
    quorvel-utility
  Search by the second network card only:
    quorvel-utility --interface eth1
  Search a LAN by its directed broadcast address:
    quorvel-utility --broadcast 192.168.1.255
)");

QString Translated(const char* text) {
    return QCoreApplication::translate("main", text);
}

// The settings a lab or the demo gives; with none, the devices' own port and
// the limited broadcast, and the secret from its usual places.
std::optional<quorvel::ClientOptions> ReadOptions(const QCommandLineParser& parser) {
    quorvel::ClientOptions options;
    options.secretFile = parser.value(QStringLiteral("secret-file")).toStdString();
    if (parser.isSet(QStringLiteral("secret-file")) && options.secretFile.empty())
        return std::nullopt;
    if (parser.isSet(QStringLiteral("port"))) {
        bool ok = false;
        const uint port = parser.value(QStringLiteral("port")).toUInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return std::nullopt;
        options.port = static_cast<std::uint16_t>(port);
    }
    if (parser.isSet(QStringLiteral("broadcast"))) {
        const auto address =
            quorvel::ParseBroadcastAddress(parser.value(QStringLiteral("broadcast")).toStdString());
        if (!address)
            return std::nullopt;
        options.broadcast = *address;
    }
    for (const QString& name : parser.values(QStringLiteral("interface")))
        options.interfaces.push_back(name.toStdString());
    return options;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-utility"));
    // Settings in ~/.config/quorvel/quorvel-utility.conf, beside the secret.
    QApplication::setOrganizationName(QStringLiteral("quorvel"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));
    LoadPictures();
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kAppIconPicture)));
    InstallTranslations(app);

    QCommandLineParser parser;
    parser.setApplicationDescription(Translated(
        QT_TRANSLATE_NOOP("main", "Finds and maintains Quorvel terminal servers on the LAN.")));
    const QCommandLineOption helpOption = parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("secret-file"),
         Translated(QT_TRANSLATE_NOOP(
             "main", "File holding the protocol secret as 56 hexadecimal digits.")),
         Translated(QT_TRANSLATE_NOOP("main", "PATH"))},
        {QStringLiteral("port"),
         Translated(QT_TRANSLATE_NOOP("main", "UDP and TCP port of the devices (9000).")),
         Translated(QT_TRANSLATE_NOOP("main", "N"))},
        {QStringLiteral("broadcast"),
         Translated(QT_TRANSLATE_NOOP(
             "main", "Address broadcasts go to (255.255.255.255), e.g. 192.168.1.255.")),
         Translated(QT_TRANSLATE_NOOP("main", "ADDR"))},
        {QStringLiteral("interface"),
         Translated(QT_TRANSLATE_NOOP(
             "main",
             "Send broadcasts by this network interface only (may be given again); by "
             "default they leave by every interface that can broadcast.")),
         Translated(QT_TRANSLATE_NOOP("main", "NAME"))},
    });
    // Qt's own handling of --help has no room for the text after the
    // options, and ends a bad command line with status 1.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "quorvel-utility: %s\n", qPrintable(parser.errorText()));
        return kExitUsage;
    }
    if (parser.isSet(helpOption) && !parser.isSet(QStringLiteral("help-all"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        std::fputs(qPrintable(Translated(kHelpFooter)), stdout);
        return 0;
    }
    parser.process(app);
    const auto options = ReadOptions(parser);
    if (!options) {
        std::fprintf(stderr, "quorvel-utility: %s\n",
                     qPrintable(Translated(QT_TRANSLATE_NOOP(
                         "main", "invalid --secret-file, --port or --broadcast value"))));
        return kExitUsage;
    }

    quorvel::ClientSetup setup = quorvel::SetUpProtocolClient(*options);
    if (setup.failure == quorvel::SetupFailure::kInterface) {
        std::fprintf(stderr, "quorvel-utility: %s\n", setup.error.c_str());
        return kExitUsage;
    }

    ApplicationForms forms;
    TfrmMain* frmMain = forms.frmMain();
    const QString error = QString::fromStdString(setup.error);
    frmMain->SetClient(std::move(setup.client), error);
    frmMain->show();
    // Said once at start-up, and again by every command until it is set.
    if (!error.isEmpty())
        ShowMessage(frmMain, error, quorvel::MessageKind::kWarning);
    else if (!setup.warning.empty())
        ShowMessage(frmMain, QString::fromStdString(setup.warning), quorvel::MessageKind::kWarning);
    return QApplication::exec();
}
