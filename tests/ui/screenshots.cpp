// Renders the windows and dialogs of the utility, in states that show what
// they hold, to PNG files: the main window with the demo fleet listed and a
// row selected, the search dialog mid-animation, the progress dialog
// mid-upload, the kill dialog with marked and killed ports (also for a
// 32-port device, keyboard in its port grid), a confirmation, each dialog,
// and the main window over a fleet of 60, sorted and filtered, with a device
// that did not answer the last search greyed, and an upgrade of it: running,
// done, and as a verified rollout in waves with the question before a wave;
// and the site's list kept live by a repeated search, a vanished device
// greyed and the status bar saying what changed.
//   ui_screenshots DEMO_FLEET_JSON OUTPUT_FOLDER

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <optional>

#include "firmware/firmware_image.h"
#include "simulator/running_simulator.h"
#include "support/test_secret.h"
#include "ui/about_dialog.h"
#include "ui/application_forms.h"
#include "ui/dialog_seam.h"
#include "ui/fleet_job_dialog.h"
#include "ui/fleet_job_model.h"
#include "ui/ip_dialog.h"
#include "ui/kill_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/password_dialog.h"
#include "ui/port_grid_view.h"
#include "ui/progress_dialog.h"
#include "ui/repeated_search.h"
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

PortGridView* PortGrid(QDialog& dialog) {
    return dialog.findChild<PortGridView*>(QStringLiteral("PortGrid"));
}

void ClickPort(QDialog& dialog, int port) {
    PortGridView* grid = PortGrid(dialog);
    const QRect cell = grid->visualRect(grid->model()->index(port - 1, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

void SelectAddress(QTableView* list, const QString& address) {
    for (int row = 0; row < list->model()->rowCount(); ++row) {
        if (list->model()->index(row, 3).data().toString() == address)
            list->selectRow(row);
    }
}

// An image of 16 MiB, enough to catch its upload under way.
QString WriteImage(const QTemporaryDir& folder) {
    const std::vector<std::uint8_t> body(16 * 1024 * 1024, 0x5a);
    const auto image = PackFirmwareImage(body, MakeFirmwareHeader({}));
    QFile file(folder.filePath(QStringLiteral("demo.hex")));
    if (!image || !file.open(QIODevice::WriteOnly))
        return {};
    file.write(reinterpret_cast<const char*>(image->data()), static_cast<qint64>(image->size()));
    return file.fileName();
}

// A site of 60: docks, gates and stores, each with its own address.
std::vector<DeviceConfig> SiteFleet() {
    std::vector<DeviceConfig> devices;
    const char* const kinds[] = {"Dock", "Gate", "Store"};
    const char* const places[] = {"North yard", "South yard", "Warehouse"};
    for (std::uint8_t i = 0; i < 60; ++i) {
        DeviceConfig device;
        device.name = std::string(kinds[i % 3]) + " " + std::to_string(i / 3 + 1);
        device.position = places[(i / 3) % 3];
        device.ports = i % 4 == 0 ? 32 : 16;
        device.mac = {0x02, 0x51, 0x0d, 0x00, 0x01, i};
        device.ip = {127, 0, 1, static_cast<std::uint8_t>(100 - i)};
        device.firmware = i % 5 == 0 ? "2.1.7" : "2.2.0";
        devices.push_back(device);
    }
    return devices;
}

// Searches, and stops the search once its devices have had time to answer:
// those that did not are kept, greyed.
void SearchAndStop(TfrmMain* frmMain, TfrmSearch* search) {
    QTimer::singleShot(1500, search, [search] {
        search->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
    });
    frmMain->Searchalldevice1Click();
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Every rendering starts from the window's defaults, whatever settings
    // a rendering before it kept.
    const QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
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
    auto* list = frmMain->findChild<QTableView*>(QStringLiteral("ListView1"));
    list->selectRow(std::min(2, list->model()->rowCount() - 1));
    ok = Save(frmMain, folder, "main-window") && ok;

    // The address and password dialogs as a command shows them for Loading bay.
    const QString label = QStringLiteral("Loading bay (127.0.0.12)");
    const QString identity = QStringLiteral("Loading bay (127.0.0.12, 02-51-0D-00-00-02)");
    forms.frmIP()->Clear();
    forms.frmIP()->SetDevice(label, identity, QStringLiteral("127.0.0.12"));
    forms.frmIP()->show();
    Type(forms.frmIP(), QStringLiteral("192.168.1.20"));
    ok = Save(forms.frmIP(), folder, "ip-address") && ok;
    forms.frmIP()->hide();

    forms.frmPasswd()->Clear();
    forms.frmPasswd()->SetDevice(label, identity);
    forms.frmPasswd()->show();
    Type(forms.frmPasswd(), QStringLiteral("secret"));
    ok = Save(forms.frmPasswd(), folder, "password") && ok;
    forms.frmPasswd()->Clear();
    forms.frmPasswd()->hide();

    forms.frmAbout()->show();
    ok = Save(forms.frmAbout(), folder, "about") && ok;
    forms.frmAbout()->hide();

    // The messages that end the upgrade and the kill are not shown.
    MessageBoxSeam messages;

    // The progress dialog once the upload has passed 40 %, shown by the
    // Upgrade command as the operator starts it.
    const QTemporaryDir images;
    const QString image = WriteImage(images);
    TfrmProgress* progress = forms.frmProgress();
    bool progressSaved = false;
    QObject::connect(
        progress, &TfrmProgress::UpgradeProgressed, progress,
        [&](int percent) {
            if (percent < 40 || progressSaved)
                return;
            progressSaved = true;
            ok = Save(progress, folder, "progress") && ok;
        },
        Qt::QueuedConnection);
    SelectAddress(list, QStringLiteral("127.0.0.11"));
    DialogSeam dialogs;
    dialogs.QueueAnswer([&](QDialog& files) {
        static_cast<QFileDialog&>(files).selectFile(image);
        files.done(QDialog::Accepted);
    });
    messages.AnswerQuestions(true);
    frmMain->mnuUpgradeClick();
    ok = progressSaved && ok;

    // The kill dialog of a 16-port device: ports 2 and 5 just killed, 7 and 12 marked.
    SelectAddress(list, QStringLiteral("127.0.0.11"));
    dialogs.QueueAnswer([&](QDialog& kill) {
        ClickPort(kill, 2);
        ClickPort(kill, 5);
        kill.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        ClickPort(kill, 7);
        ClickPort(kill, 12);
        ok = Save(&kill, folder, "kill-ports") && ok;
        kill.reject();
    });
    frmMain->tbKillClick();

    // The kill dialog of a 32-port device in four rows: ports 3, 17 and 32
    // marked, the last typed, and the keyboard's current port framed.
    SelectAddress(list, QStringLiteral("127.0.0.14"));
    dialogs.QueueAnswer([&](QDialog& kill) {
        ClickPort(kill, 3);
        ClickPort(kill, 17);
        PortGridView* grid = PortGrid(kill);
        // The focus frame shows only in the active window.
        kill.activateWindow();
        ok = QTest::qWaitForWindowActive(&kill) && ok;
        grid->setFocus();
        QTest::keyClicks(grid, QStringLiteral("32"));
        QTest::keyClick(grid, Qt::Key_Up);
        ok = Save(&kill, folder, "kill-ports-32") && ok;
        kill.reject();
    });
    frmMain->tbKillClick();

    // The question before a reboot, as the window asks it.
    SelectAddress(list, QStringLiteral("127.0.0.12"));
    messages.AnswerQuestions(false);
    frmMain->mnuRebootClick();
    if (!messages.Questions().empty()) {
        const auto confirmation =
            CreateConfirmation(frmMain, messages.Questions().back(), QStringLiteral("Reboot"));
        confirmation->show();
        ok = QTest::qWaitForWindowExposed(confirmation.get()) && ok;
        ok = Save(confirmation.get(), folder, "confirmation") && ok;
    } else {
        ok = false;
    }

    // A site of 60 devices; at the next search Dock 4 stays silent, the
    // search is stopped, and it is kept greyed. The list sorted by address
    // and narrowed to the docks.
    simulator.Stop();
    SimConfig site;
    site.secret = test::TestSecret();
    site.devices = SiteFleet();
    std::optional<RunningSimulator> siteFleet(std::in_place, site);
    settings.devicePort = siteFleet->Port();
    frmMain->SetClient(std::make_unique<ProtocolClient>(test::TestSecret(), settings));
    frmMain->SetSearchSeconds(1);
    frmMain->Searchalldevice1Click();
    const std::uint16_t sitePort = siteFleet->Port();
    siteFleet.reset();
    std::erase_if(site.devices, [](const DeviceConfig& device) { return device.name == "Dock 4"; });
    // A device that takes an image then runs it.
    site.firmwareAfterUpload = "2.3.0";
    siteFleet.emplace(site, sitePort);
    frmMain->SetSearchSeconds(30);
    SearchAndStop(frmMain, forms.frmSearch());
    list->horizontalHeader()->setSortIndicator(3, Qt::AscendingOrder);
    frmMain->findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->setText(QStringLiteral("Dock"));
    SelectAddress(list, QStringLiteral("127.0.1.97"));
    // The status bar lays its new count out on the next turn of the loop.
    QCoreApplication::sendPostedEvents();
    ok = Save(frmMain, folder, "main-window-fleet") && ok;

    // An upgrade of the whole site, at the size the dialog opens: those on
    // 2.2.0 skipped, one password for all; mid-run, then at its end.
    frmMain->findChild<QLineEdit*>(QStringLiteral("FilterEdit"))->clear();
    list->selectAll();
    dialogs.QueueAnswer([&](QDialog& files) {
        static_cast<QFileDialog&>(files).selectFile(image);
        files.done(QDialog::Accepted);
    });
    dialogs.QueueAnswer([&](QDialog& shown) {
        auto& batch = static_cast<FleetJobDialog&>(shown);
        batch.findChild<QLineEdit*>(QStringLiteral("skipEdit"))->setText(QStringLiteral("2.2.0"));
        batch.findChild<QSpinBox*>(QStringLiteral("parallelSpin"))->setValue(2);
        batch.findChild<QLineEdit*>(QStringLiteral("passwordEdit"))
            ->setText(QStringLiteral("line1"));
        bool midRunSaved = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &batch, [&] {
            for (int row = 0; row < batch.Rows().rowCount() && !midRunSaved; ++row) {
                const int percent = batch.Rows().JobRow(row).percent;
                if (batch.Rows().JobRow(row).state == FleetJobBoard::State::kRunning &&
                    percent >= 30 && percent <= 70) {
                    midRunSaved = true;
                    ok = Save(&batch, folder, "upgrade-devices-running") && ok;
                }
            }
        });
        poll.start(20);
        batch.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
        poll.stop();
        ok = midRunSaved && Save(&batch, folder, "upgrade-devices-done") && ok;
        batch.reject();
    });
    frmMain->mnuUpgradeClick();

    // A rollout to 2.3.0 in waves, verified, asked about before each wave:
    // those upgraded above skipped, the question after the first wave, and
    // the dialog once the operator said no.
    list->selectAll();
    dialogs.QueueAnswer([&](QDialog& files) {
        static_cast<QFileDialog&>(files).selectFile(image);
        files.done(QDialog::Accepted);
    });
    dialogs.QueueAnswer([&](QDialog& shown) {
        auto& batch = static_cast<FleetJobDialog&>(shown);
        batch.findChild<QLineEdit*>(QStringLiteral("expectEdit"))->setText(QStringLiteral("2.3.0"));
        batch.findChild<QSpinBox*>(QStringLiteral("verifySpin"))->setValue(120);
        batch.findChild<QLineEdit*>(QStringLiteral("wavesEdit"))
            ->setText(QStringLiteral("1,25%,100%"));
        batch.findChild<QLineEdit*>(QStringLiteral("failuresEdit"))->setText(QStringLiteral("0"));
        batch.findChild<QCheckBox*>(QStringLiteral("askWaveCheck"))->setChecked(true);
        batch.findChild<QLineEdit*>(QStringLiteral("passwordEdit"))
            ->setText(QStringLiteral("line1"));
        ok = Save(&batch, folder, "upgrade-rollout-ready") && ok;
        bool asked = false;
        dialogs.QueueAnswer([&](QDialog& question) {
            asked = true;
            ok = Save(&question, folder, "upgrade-rollout-question") && ok;
            static_cast<QMessageBox&>(question).button(QMessageBox::No)->click();
        });
        batch.findChild<QPushButton*>(QStringLiteral("startButton"))->click();
        ok = asked && Save(&batch, folder, "upgrade-rollout-stopped") && ok;
        batch.reject();
    });
    frmMain->mnuUpgradeClick();

    // The site searched again every few moments: Dock 6 falls silent until
    // it counts as vanished; meanwhile Dock 21 comes and Dock 2 runs 2.3.0.
    // Narrowed to the docks, sorted by address.
    {
        RepeatedSearch& repeats = frmMain->Repeats();
        QSignalSpy repeated(&repeats, &RepeatedSearch::RepeatEnded);
        const auto nextRepeat = [&repeated] { return repeated.wait(30000); };
        const auto restartSite = [&] {
            siteFleet.reset();
            siteFleet.emplace(site, sitePort);
        };
        const auto named = [&site](const char* name) {
            return std::ranges::find_if(
                site.devices, [name](const DeviceConfig& device) { return device.name == name; });
        };
        site.devices = SiteFleet();
        restartSite();
        frmMain->SetSearchSeconds(1);
        repeats.SetPeriodMs(50);
        repeats.SetRetryMs(50);
        repeats.SetMinutes(5);
        ok = nextRepeat() && ok;
        site.devices.erase(named("Dock 6"));
        restartSite();
        for (int miss = 1; miss < kVanishAfterMisses; ++miss)
            ok = nextRepeat() && ok;
        DeviceConfig newcomer = *named("Dock 1");
        newcomer.name = "Dock 21";
        newcomer.mac[5] = 60;
        newcomer.ip = {127, 0, 1, 40};
        site.devices.push_back(newcomer);
        named("Dock 2")->firmware = "2.3.0";
        restartSite();
        ok = nextRepeat() && ok;
        frmMain->findChild<QLineEdit*>(QStringLiteral("FilterEdit"))
            ->setText(QStringLiteral("Dock"));
        list->clearSelection();
        SelectAddress(list, QStringLiteral("127.0.1.94"));
        // Tall enough for every dock.
        frmMain->resize(frmMain->width(),
                        frmMain->height() + 10 * list->verticalHeader()->defaultSectionSize());
        list->scrollToTop();
        QCoreApplication::sendPostedEvents();
        ok = Save(frmMain, folder, "main-window-watch") && ok;
    }
    return ok ? 0 : 1;
}
