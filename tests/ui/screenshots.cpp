// Renders the windows and dialogs of the utility, in states that show what
// they hold, to PNG files: the main window with the demo fleet listed and a
// row selected, the search dialog mid-animation, and each dialog.
//   ui_screenshots DEMO_FLEET_JSON OUTPUT_FOLDER

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <optional>

#include "simulator/running_simulator.h"
#include "support/test_secret.h"
#include "ui/about_dialog.h"
#include "ui/application_forms.h"
#include "ui/ip_dialog.h"
#include "ui/main_window.h"
#include "ui/password_dialog.h"
#include "ui/search_dialog.h"

using namespace quorvel;

namespace {

bool Save(QWidget* widget, const QDir& folder, const QString& name) {
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (widget->grab().save(path))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

void Type(QDialog* dialog, const QString& text) {
    QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("Edit1")), text);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: ui_screenshots DEMO_FLEET_JSON OUTPUT_FOLDER\n", stderr);
        return 64;
    }
    const DevicesLoadResult fleet = LoadDevicesFile(argv[1]);
    if (!fleet.devices) {
        std::fprintf(stderr, "%s\n", fleet.error.c_str());
        return 66;
    }
    const QDir folder(QString::fromLocal8Bit(argv[2]));
    QDir().mkpath(folder.path());

    SimConfig config;
    config.secret = test::TestSecret();
    config.devices = *fleet.devices;
    RunningSimulator simulator(std::move(config));
    if (!simulator.Ok()) {
        std::fprintf(stderr, "%s\n", simulator.Error().c_str());
        return 70;
    }
    ClientSettings settings;
    settings.devicePort = simulator.Port();
    settings.broadcastAddress = {127, 255, 255, 255};

    ApplicationForms forms;
    TfrmMain* frmMain = forms.frmMain();
    frmMain->SetClient(std::make_unique<ProtocolClient>(test::TestSecret(), settings));
    frmMain->SetSearchSeconds(4);
    frmMain->show();

    bool ok = true;
    // Mid-search: a few frames into the animation.
    QTimer::singleShot(2300, [&] { ok = Save(forms.frmSearch(), folder, "search") && ok; });
    frmMain->Searchalldevice1Click();
    auto* list = frmMain->findChild<QTableWidget*>(QStringLiteral("ListView1"));
    list->selectRow(std::min(2, list->rowCount() - 1));
    ok = Save(frmMain, folder, "main-window") && ok;

    forms.frmIP()->Clear();
    forms.frmIP()->show();
    Type(forms.frmIP(), QStringLiteral("192.168.1.20"));
    ok = Save(forms.frmIP(), folder, "ip-address") && ok;
    forms.frmIP()->hide();

    forms.frmPasswd()->Clear();
    forms.frmPasswd()->show();
    Type(forms.frmPasswd(), QStringLiteral("secret"));
    ok = Save(forms.frmPasswd(), folder, "password") && ok;
    forms.frmPasswd()->Clear();
    forms.frmPasswd()->hide();

    forms.frmAbout()->show();
    ok = Save(forms.frmAbout(), folder, "about") && ok;
    forms.frmAbout()->hide();
    return ok ? 0 : 1;
}
