// The main window against a simulated fleet on loopback: the list, its
// refresh, and the search, connect, change-IP and reboot commands.

#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "fleet_window.h"
#include "frontend/address_refusal.h"
#include "frontend/device_text.h"
#include "frontend/operator_messages.h"
#include "qt_test_registry.h"
#include "simulator/running_simulator.h"
#include "support/promptly.h"
#include "ui/application_forms.h"
#include "ui/device_list_model.h"
#include "ui/dialog_seam.h"
#include "ui/ip_dialog.h"
#include "ui/message_box.h"
#include "ui/password_dialog.h"
#include "ui/search_dialog.h"
#include "window_system.h"

using namespace quorvel;
using quorvel::test::kPasswordDevice;

namespace {

DeviceConfig Device(std::uint8_t number, std::string password = "") {
    return test::NumberedDevice(number, std::move(password));
}

DialogSeam::Answer Type(const QString& text, const char* button = "Button1") {
    return test::TypeAnswer(text, button);
}

DialogSeam::Answer Cancel() {
    return test::CancelAnswer();
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsWithAnEmptyListAndTheDeviceCommandsGreyed();
    void searchFillsTheListAndSelectsTheFirstRow();
    void searchFindingNothingWarnsWhileTheOldRowsAreListed();
    void searchOfMoreDevicesThanTheListHoldsWarnsOverTheList();
    void refreshKeepsRowsInPlaceAppendsNewOnesAndKeepsTheSelectionOnItsDevice();
    void clickOnEmptySpaceKeepsTheSelection();
    void aHeaderClickSortsAsNumbersWithTiesByMac();
    void aSavedHeaderKeepsItsWidthsButTheLastColumnStillStretches();
    void theFilterNarrowsTheRowsToThoseWithTheText();
    void copyCommandsPutTheSelectedDevicesTextsOnTheClipboard();
    void exportWritesTheDevicesListedAsTheCommandLineDoes();
    void columnWidthsAndThePlaceAreKeptForTheNextRun();
    void rowsCannotBeEdited();
    void connectCancelledDoesNothing();
    void connectListsTheDeviceOrSaysNoneAnswered();
    void connectWarnsOfEveryDeviceAnsweringAtTheAddress();
    void connectTakesARangeAndListsWhatAnswersThere();
    void connectRefusesARangeThatMakesNoSense_data();
    void connectRefusesARangeThatMakesNoSense();
    void escapeEndsTheSearchOfARangeKeepingTheDevicesThatAnswered();
    void changeIpAsksThePasswordFirstAndShowsTheNewAddressInPlace();
    void changeIpWithAWrongPasswordKeepsTheRow();
    void theDialogsOfACommandNameTheDevice();
    void changeIpToAnAddressAnotherDeviceHoldsAsksWithCancelAsTheDefault_data();
    void changeIpToAnAddressAnotherDeviceHoldsAsksWithCancelAsTheDefault();
    void changeIpToTheUnchangedAddressSendsNothing();
    void connectRefusesAShortFormSayingWhatItWouldMean();
    void changeIpRefusesWhatTheToolRefusesWhileTheDialogIsUp_data();
    void changeIpRefusesWhatTheToolRefusesWhileTheDialogIsUp();
    void passwordCancelledSendsNothing();
    void rebootIsFollowedByASearch();
    void rebootNotConfirmedSendsNothing();
    void silentDeviceIsReportedWhileTheWindowKeepsPainting();
    void withoutASecretEveryCommandSaysWhy();
    void closingDuringACommandStopsItAndCloses();
    void theStatusBarSaysWhatIsUnderWayAndThenTheOutcome();
    void closingDuringASearchStopsItAndCloses();
    void escapeEndsASearchEarlyKeepingTheDevicesThatAnswered();
    void devicesAreListedAsTheyAnswer();
    void aStoppedSearchGreysTheSilentOnesAndCountsOnlyItsAnswers();
    void aSearchGreysOnlyTheDevicesItAskedAndDidNotHear();
    void theSelectionStaysOnItsDeviceWhileRowsArriveLive();

private:
    // Runs a long search and stops it (Esc) as soon as seen() holds while
    // it runs; watch() is called on the way, each time the event loop turns
    // during the search. False when seen() never held within a few seconds.
    bool SearchUntil(const std::function<bool()>& seen, const std::function<void()>& watch = {});
    // Whether the row showing this address is greyed, and its tooltip.
    bool Greyed(int row) const;
    QString ToolTip(int row) const {
        return List()->model()->index(row, 0).data(Qt::ToolTipRole).toString();
    }
    QString Activity() const {
        return forms_->frmMain()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    }

    void StartFleet(std::vector<DeviceConfig> devices) { window_->StartFleet(std::move(devices)); }
    void Search() { window_->Search(); }
    QTableView* List() const { return window_->List(); }
    QAction* Action(const char* name) const { return window_->Action(name); }
    QString Cell(int row, int column) const { return window_->Cell(row, column); }
    int SelectedRow() const { return window_->SelectedRow(); }
    std::vector<QString> Messages() const { return window_->Messages(); }

    std::optional<test::FleetWindow> window_;
    ApplicationForms* forms_ = nullptr;
    MessageBoxSeam* messages_ = nullptr;
    DialogSeam* dialogs_ = nullptr;
    RunningSimulator* fleet_ = nullptr;
};

void MainWindowTest::init() {
    window_.emplace();
    window_->StartFleet({Device(1), Device(kPasswordDevice, "pw"), Device(3)});
    forms_ = &window_->Forms();
    messages_ = &window_->MessageSeam();
    dialogs_ = &window_->Dialogs();
    fleet_ = &window_->Fleet();
}

void MainWindowTest::cleanup() {
    window_.reset();
}

void MainWindowTest::startsWithAnEmptyListAndTheDeviceCommandsGreyed() {
    TfrmMain* window = forms_->frmMain();
    QCOMPARE(window->windowTitle(), QStringLiteral("Quorvel utility"));
    QCOMPARE(List()->model()->rowCount(), 0);
    const QStringList headers{"Server Name", "Server Position",  "Ports",   "IP Address",
                              "MAC Address", "Firmware Version", "Password"};
    // Every column and its header whole at the default size, no scroll bar
    // needed; the operator can widen or narrow each.
    QHeaderView* header = List()->horizontalHeader();
    int total = 0;
    for (int column = 0; column < 7; ++column) {
        QCOMPARE(List()->model()->headerData(column, Qt::Horizontal).toString(), headers[column]);
        QVERIFY2(
            header->sectionSize(column) > header->fontMetrics().horizontalAdvance(headers[column]),
            qPrintable(headers[column]));
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Interactive);
        total += header->sectionSize(column);
    }
    QVERIFY2(total <= List()->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(List()->viewport()->width())));
    for (const char* greyed :
         {"tbFirmware", "tbIP", "tbKill", "tbReboot", "mnuUpgrade", "mnuChangeIP", "mnuKill",
          "mnuReboot", "Loaddevicesetting1", "Downloaddevicesetting1"})
        QVERIFY2(!Action(greyed)->isEnabled(), greyed);
    for (const char* enabled :
         {"tbSearch", "tbConnect", "Searchalldevice1", "Connecttoadevice1", "Quit1", "About1"})
        QVERIFY2(Action(enabled)->isEnabled(), enabled);
    QCOMPARE(Action("tbSearch")->toolTip(), QStringLiteral("Serach all device"));
    QCOMPARE(Action("tbIP")->toolTip(), QStringLiteral("Temporary change IP address"));
    QCOMPARE(Action("tbKill")->toolTip(),
             QStringLiteral("Kill chosen ports of the selected device"));
    QCOMPARE(Action("tbReboot")->toolTip(), QStringLiteral("Reboot the selected device"));
    QCOMPARE(Action("Searchalldevice1")->text(), QStringLiteral("S&earch all device"));
}

void MainWindowTest::searchFillsTheListAndSelectsTheFirstRow() {
    Search();
    QVERIFY(Messages().empty());
    QCOMPARE(List()->model()->rowCount(), 3);
    QCOMPARE(SelectedRow(), 0);
    QVERIFY(Action("mnuReboot")->isEnabled());
    QVERIFY(!Action("Loaddevicesetting1")->isEnabled());
    // Every column of the device's row, in the list's formats.
    int row = 0;
    while (Cell(row, 4) != QStringLiteral("02-51-00-00-00-02"))
        ++row;
    QCOMPARE(Cell(row, 0), QStringLiteral("Quorvel-2"));
    QCOMPARE(Cell(row, 1), QStringLiteral("Rack 2"));
    QCOMPARE(Cell(row, 2), QStringLiteral("16"));
    QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.12"));
    QCOMPARE(Cell(row, 5), QStringLiteral("2.2.0"));
    QCOMPARE(Cell(row, 6), QStringLiteral("Y"));
}

void MainWindowTest::searchOfMoreDevicesThanTheListHoldsWarnsOverTheList() {
    SimConfig settings;
    // Spread, so that the receive queue holds them whatever the host's limits,
    // over half of a search of one real second.
    settings.replyDelayMs = 500;
    window_->StartFleet(GenerateDevices(1100), settings);
    forms_->frmMain()->SetSearchSeconds(static_cast<int>(test::kWindowClockFactor));
    int rowsWhileWarned = -1;
    messages_->SetOnMessage([&] { rowsWhileWarned = List()->model()->rowCount(); });
    Search();
    QCOMPARE(Messages(), std::vector<QString>{"More devices answered than the list holds: "
                                              "1024 kept, 76 more answered"});
    QCOMPARE(messages_->Messages().front().kind, MessageKind::kWarning);
    QCOMPARE(rowsWhileWarned, 1024);
    QVERIFY2(Activity().startsWith(QStringLiteral(
                 "Search done: 1100 devices answered, 76 of them beyond the full list")),
             qPrintable(Activity()));

    // A search that has room again says nothing.
    forms_->frmMain()->SetSearchSeconds(1);
    StartFleet({Device(1)});
    Search();
    QCOMPARE(Messages().size(), std::size_t{1});
    QCOMPARE(List()->model()->rowCount(), 1);
}

void MainWindowTest::searchFindingNothingWarnsWhileTheOldRowsAreListed() {
    Search();
    QCOMPARE(List()->model()->rowCount(), 3);
    StartFleet({});
    int rowsWhileWarned = -1;
    messages_->SetOnMessage([&] { rowsWhileWarned = List()->model()->rowCount(); });
    Search();
    QCOMPARE(Messages(), std::vector<QString>{"Quorvel device not found or no power!"});
    QCOMPARE(messages_->Messages().front().kind, MessageKind::kWarning);
    QCOMPARE(rowsWhileWarned, 3);
    QCOMPARE(List()->model()->rowCount(), 0);
    QCOMPARE(SelectedRow(), -1);
    QVERIFY(!Action("tbReboot")->isEnabled());
}

void MainWindowTest::refreshKeepsRowsInPlaceAppendsNewOnesAndKeepsTheSelectionOnItsDevice() {
    TfrmMain* window = forms_->frmMain();
    DeviceTable& table = window->Client()->Table();
    auto record = [](std::uint8_t number) {
        DeviceRecord r;
        r.MacAddress = {0x02, 0x51, 0, 0, 0, number};
        r.IpAddress = {10, 0, 0, number};
        r.PortCount = number;
        return r;
    };
    for (const std::uint8_t n : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}})
        table.UpsertDevice(record(n), true);
    window->RefreshDeviceList();
    QCOMPARE(SelectedRow(), 0);
    List()->selectRow(2);

    // Devices 1 and 2 leave, 4 comes: 3 keeps its place at the top, 4 is appended.
    table.MarkStale({}, true);
    table.UpsertDevice(record(4), true);
    auto changed = record(3);
    changed.PortCount = 33;
    table.UpsertDevice(changed, true);
    table.PruneDevices();
    window->RefreshDeviceList();
    QCOMPARE(List()->model()->rowCount(), 2);
    QCOMPARE(Cell(0, 4), QStringLiteral("02-51-00-00-00-03"));
    QCOMPARE(Cell(0, 2), QStringLiteral("33"));
    QCOMPARE(Cell(1, 4), QStringLiteral("02-51-00-00-00-04"));
    // Device 3 was selected: its row, now the first, still is.
    QCOMPARE(SelectedRow(), 0);
    QCOMPARE(List()->currentIndex().row(), 0);

    // When the selected device leaves, no other takes its selection: the
    // next command must not fall to the device now in its row.
    List()->selectRow(1);
    table.MarkStale({}, true);
    table.UpsertDevice(changed, true);
    table.PruneDevices();
    window->RefreshDeviceList();
    QCOMPARE(List()->model()->rowCount(), 1);
    QCOMPARE(SelectedRow(), -1);
    QVERIFY(!Action("mnuReboot")->isEnabled());

    table.MarkStale({}, true);
    table.PruneDevices();
    window->RefreshDeviceList();
    QCOMPARE(List()->model()->rowCount(), 0);
    QCOMPARE(SelectedRow(), -1);
    QVERIFY(!Action("mnuChangeIP")->isEnabled());
}

void MainWindowTest::aHeaderClickSortsAsNumbersWithTiesByMac() {
    TfrmMain* window = forms_->frmMain();
    DeviceTable& table = window->Client()->Table();
    auto record = [](std::uint8_t mac, std::uint8_t lastByte, const char* version) {
        DeviceRecord r;
        r.MacAddress = {0x02, 0x51, 0, 0, 0, mac};
        r.IpAddress = {10, 0, 0, lastByte};
        std::copy_n(version, std::strlen(version), r.FirmwareVersion.begin());
        return r;
    };
    // Arrival order: MAC 3, 1, 2; two devices share 10.0.0.10.
    table.UpsertDevice(record(3, 100, "2.9"), true);
    table.UpsertDevice(record(1, 10, "2.10"), true);
    table.UpsertDevice(record(2, 10, "10.0"), true);
    window->RefreshDeviceList();
    const auto column = [this](int at) {
        QStringList texts;
        for (int row = 0; row < List()->model()->rowCount(); ++row)
            texts << Cell(row, at);
        return texts;
    };
    QCOMPARE(column(4),
             (QStringList{"02-51-00-00-00-03", "02-51-00-00-00-01", "02-51-00-00-00-02"}));
    QCOMPARE(SelectedRow(), 0);

    const auto clickHeader = [this](int section) {
        QHeaderView* header = List()->horizontalHeader();
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(
            forms_->frmMain()->windowHandle(), Qt::LeftButton, {},
            header->viewport()->mapTo(forms_->frmMain(), QPoint(x, header->height() / 2)));
    };
    clickHeader(3);
    // 10.0.0.10 before 10.0.0.100, as numbers; the two at .10 by MAC.
    QCOMPARE(column(4),
             (QStringList{"02-51-00-00-00-01", "02-51-00-00-00-02", "02-51-00-00-00-03"}));
    // The selection stays on its device, now last.
    QCOMPARE(SelectedRow(), 2);
    clickHeader(5);
    QCOMPARE(column(5), (QStringList{"2.9", "2.10", "10.0"}));
    clickHeader(5);
    QCOMPARE(column(5), (QStringList{"10.0", "2.10", "2.9"}));
}

void MainWindowTest::aSavedHeaderKeepsItsWidthsButTheLastColumnStillStretches() {
    // A header saved with the last column fixed, as an earlier build left it.
    QStandardItemModel columns(0, DeviceListModel::kColumnCount);
    QHeaderView saved(Qt::Horizontal);
    saved.setModel(&columns);
    saved.setStretchLastSection(false);
    saved.resizeSection(0, 250);
    QSettings settings;
    settings.setValue(QStringLiteral("mainWindow/listHeader"), saved.saveState());

    TfrmMain window;
    settings.remove(QStringLiteral("mainWindow"));
    const QHeaderView* header =
        window.findChild<QTableView*>(QStringLiteral("ListView1"))->horizontalHeader();
    QCOMPARE(header->sectionSize(0), 250);
    QVERIFY(header->stretchLastSection());
    QVERIFY(!header->sectionsMovable());
}

void MainWindowTest::theFilterNarrowsTheRowsToThoseWithTheText() {
    Search();
    List()->selectRow(window_->RowOfAddress(QStringLiteral("127.0.0.11")));
    auto* filter = forms_->frmMain()->findChild<QLineEdit*>(QStringLiteral("FilterEdit"));
    // Ctrl+F from the list goes to the filter.
    List()->setFocus();
    QTest::keyClick(forms_->frmMain()->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(filter->hasFocus());
    TypeThroughWindowSystem(filter, QStringLiteral("RACK"));
    QCOMPARE(List()->model()->rowCount(), 3);
    // Any column counts: here the address of one device.
    filter->clear();
    TypeThroughWindowSystem(filter, QStringLiteral("0.0.13"));
    QCOMPARE(List()->model()->rowCount(), 1);
    QCOMPARE(Cell(0, 0), QStringLiteral("Quorvel-3"));
    auto* count = forms_->frmMain()->findChild<QLabel*>(QStringLiteral("countLabel"));
    QCOMPARE(count->text(), QStringLiteral("1 of 3 devices shown"));
    // The selected device filtered out: nothing is selected, nothing can hit it.
    QCOMPARE(SelectedRow(), -1);
    QVERIFY(!Action("mnuReboot")->isEnabled());
    filter->clear();
    QCOMPARE(List()->model()->rowCount(), 3);
    QCOMPARE(count->text(), QStringLiteral("3 devices listed"));
}

void MainWindowTest::copyCommandsPutTheSelectedDevicesTextsOnTheClipboard() {
    Search();
    List()->selectRow(window_->RowOfAddress(QStringLiteral("127.0.0.12")));
    List()->setFocus();
    QWindow* window = forms_->frmMain()->windowHandle();
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Quorvel-2\tRack 2\t16\t127.0.0.12\t02-51-00-00-00-02\t2.2.0\tY"));
    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("02-51-00-00-00-02"));
    QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("127.0.0.12"));
}

void MainWindowTest::exportWritesTheDevicesListedAsTheCommandLineDoes() {
    Search();
    forms_->frmMain()
        ->findChild<QLineEdit*>(QStringLiteral("FilterEdit"))
        ->setText(QStringLiteral("Quorvel-2"));
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("fleet.csv"));
    dialogs_->QueueAnswer([&path](QDialog& dialog) {
        static_cast<QFileDialog&>(dialog).selectFile(path);
        dialog.done(QDialog::Accepted);
    });
    Action("mnuExportList")->trigger();
    QCOMPARE(dialogs_->Shown().back(), QStringLiteral("exportDialog"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Only the device the filter leaves, in the command line's CSV form.
    std::vector<DeviceSnapshot> listed;
    for (const DeviceSnapshot& device : forms_->frmMain()->Client()->Table().Snapshot()) {
        if (device.name == "Quorvel-2")
            listed.push_back(device);
    }
    QCOMPARE(file.readAll().toStdString(), FormatDeviceTableCsv(listed));
    QVERIFY(Messages().empty());
}

void MainWindowTest::columnWidthsAndThePlaceAreKeptForTheNextRun() {
    TfrmMain* window = forms_->frmMain();
    List()->horizontalHeader()->resizeSection(1, 222);
    window->move(40, 30);
    window->resize(700, 380);
    CloseFromWindowSystem(window);
    QTRY_VERIFY(!window->isVisible());

    TfrmMain next;
    QCOMPARE(next.findChild<QTableView*>(QStringLiteral("ListView1"))
                 ->horizontalHeader()
                 ->sectionSize(1),
             222);
    QCOMPARE(next.size(), QSize(700, 380));
}

void MainWindowTest::clickOnEmptySpaceKeepsTheSelection() {
    Search();
    List()->selectRow(1);
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {},
                      QPoint(20, List()->viewport()->height() - 5));
    QCOMPARE(SelectedRow(), 1);
    QVERIFY(Action("mnuReboot")->isEnabled());
}

void MainWindowTest::rowsCannotBeEdited() {
    Search();
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {},
                       List()->visualRect(List()->model()->index(0, 0)).center());
    QTest::keyClick(List(), Qt::Key_F2);
    QVERIFY(List()->findChild<QLineEdit*>() == nullptr);
    QCOMPARE(List()->editTriggers(), QAbstractItemView::NoEditTriggers);
}

void MainWindowTest::connectCancelledDoesNothing() {
    dialogs_->QueueAnswer(Cancel());
    forms_->frmMain()->Connecttoadevice1Click();
    QVERIFY(Messages().empty());
    QCOMPARE(List()->model()->rowCount(), 0);
    QCOMPARE(fleet_->Get().Stats().datagramsReceived, 0u);
}

void MainWindowTest::connectListsTheDeviceOrSaysNoneAnswered() {
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.13")));
    forms_->frmMain()->Connecttoadevice1Click();
    QVERIFY(Messages().empty());
    QCOMPARE(List()->model()->rowCount(), 1);
    QCOMPARE(Cell(0, 3), QStringLiteral("127.0.0.13"));
    QCOMPARE(dialogs_->Shown(), std::vector<QString>{"TfrmIP"});

    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.99")));
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(Messages(), std::vector<QString>{"Device not found or no power!"});
    QCOMPARE(List()->model()->rowCount(), 1);
}

void MainWindowTest::connectWarnsOfEveryDeviceAnsweringAtTheAddress() {
    // A fourth device holds the first one's address; the third answers from
    // its own while its record names another.
    DeviceConfig twin = Device(4);
    twin.ip = Device(1).ip;
    DeviceConfig misrecorded = Device(3);
    misrecorded.faults.recordIp = Ipv4Bytes{127, 0, 0, 99};
    window_->StartFleet({Device(1), Device(kPasswordDevice, "pw"), misrecorded, twin});
    fleet_ = &window_->Fleet();

    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.11")));
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(Messages().size(), 1u);
    const QString warning = Messages().front();
    QVERIFY2(warning.startsWith(QStringLiteral("127.0.0.11 is answered by 2 devices:")),
             qPrintable(warning));
    QVERIFY(warning.contains(QStringLiteral("Quorvel-1 (02-51-00-00-00-01)")));
    QVERIFY(warning.contains(QStringLiteral("Quorvel-4 (02-51-00-00-00-04)")));
    // Both rows are listed, each saying the address is shared.
    QCOMPARE(List()->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.11"));
        QVERIFY(ToolTip(row).contains(QStringLiteral("127.0.0.11 is answered by 2 devices")));
    }

    // The device whose record names another address: listed where it
    // answers, with no message box but a word in its tooltip.
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.13")));
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(Messages().size(), 1u);
    QCOMPARE(List()->model()->rowCount(), 3);
    const int row = window_->RowOfAddress(QStringLiteral("127.0.0.13"));
    QVERIFY(row >= 0);
    QCOMPARE(ToolTip(row), QString::fromStdString(RecordAddressMessage(
                               misrecorded.mac, misrecorded.ip, Ipv4Bytes{127, 0, 0, 99})));
}

void MainWindowTest::connectTakesARangeAndListsWhatAnswersThere() {
    // The fleet is at 127.0.0.11 to .13; the range holds .9 to .14.
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.8/29")));
    forms_->frmMain()->Connecttoadevice1Click();
    QVERIFY(Messages().empty());
    QCOMPARE(List()->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QVERIFY(window_->RowOfAddress(QStringLiteral("127.0.0.1%1").arg(row + 1)) >= 0);
    QVERIFY2(Activity().startsWith(QStringLiteral("127.0.0.8/29: 3 devices answered")),
             qPrintable(Activity()));
    // Each of the six addresses asked once.
    QCOMPARE(fleet_->Get().Stats().datagramsReceived, 6u);

    // A range nobody answers in says so, the list kept; a /32 is one address.
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.1.0/30")));
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(Messages(), std::vector<QString>{"Device not found or no power!"});
    QCOMPARE(List()->model()->rowCount(), 3);
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.12/32")));
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(Messages().size(), 1u);
    QVERIFY2(Activity().startsWith(QStringLiteral("127.0.0.12/32 answered")),
             qPrintable(Activity()));
}

void MainWindowTest::connectRefusesARangeThatMakesNoSense_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("reason");
    QTest::newRow("host bits") << "127.0.1.0/22"
                               << "127.0.1.0/22 is not a network's first address (its host bits "
                                  "are set): the network is 127.0.0.0/22";
    QTest::newRow("too large") << "10.0.0.0/8"
                               << "10.0.0.0/8 holds 16777216 addresses; a search asks 65536 at "
                                  "most (a /16): give smaller ranges";
    QTest::newRow("prefix") << "10.0.0.0/40"
                            << "'10.0.0.0/40': the prefix length after the / must be a number "
                               "from 0 to 32";
    QTest::newRow("multicast") << "224.0.0.0/24"
                               << "224.0.0.0/24 is a multicast range: devices answer at their own "
                                  "addresses only";
}

void MainWindowTest::connectRefusesARangeThatMakesNoSense() {
    QFETCH(QString, typed);
    QFETCH(QString, reason);
    bool upAfterRefusal = false;
    dialogs_->QueueAnswer([&](QDialog& dialog) {
        Type(typed)(dialog);
        upAfterRefusal = dialog.isVisible();
        dialog.reject();
    });
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(Messages(), std::vector<QString>{
                             QStringLiteral("Invalidate IP address [%1]\n%2").arg(typed, reason)});
    QVERIFY(upAfterRefusal);
    QCOMPARE(fleet_->Get().Stats().datagramsReceived, 0u);
}

void MainWindowTest::escapeEndsTheSearchOfARangeKeepingTheDevicesThatAnswered() {
    // A /16 takes minutes of the client's clock: it is stopped once the
    // fleet's three devices are listed, with the progress said meanwhile.
    auto* search = forms_->frmMain()->findChild<TfrmSearch*>();
    bool listed = false;
    QString progress;
    QElapsedTimer sinceEscape;
    const QDeadlineTimer deadline(5000);
    QTimer poll;
    poll.setInterval(2);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!search->isVisible() || sinceEscape.isValid())
            return;
        if (Activity().contains(QStringLiteral("addresses asked")))
            progress = Activity();
        listed = List()->model()->rowCount() == 3;
        if ((listed && !progress.isEmpty()) || deadline.hasExpired()) {
            sinceEscape.start();
            QTest::keyClick(search->windowHandle(), Qt::Key_Escape);
        }
    });
    poll.start();
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.0/16")));
    forms_->frmMain()->Connecttoadevice1Click();
    QVERIFY(listed);
    QVERIFY2(sinceEscape.isValid() && sinceEscape.elapsed() < test::kPromptly.count(),
             qPrintable(QString::number(sinceEscape.elapsed())));
    QVERIFY2(progress.contains(QRegularExpression(
                 QStringLiteral("^Searching\\.\\.\\. \\d+ of 65534 addresses asked, \\d answered "
                                "\\(Esc stops\\)$"))),
             qPrintable(progress));
    QCOMPARE(List()->model()->rowCount(), 3);
    QVERIFY(Messages().empty());
    QVERIFY2(Activity().startsWith(QStringLiteral("Search of 127.0.0.0/16 stopped: 3 answered")),
             qPrintable(Activity()));
    QVERIFY(fleet_->Get().Stats().datagramsReceived < 65534u);
}

void MainWindowTest::changeIpAsksThePasswordFirstAndShowsTheNewAddressInPlace() {
    Search();
    int row = 0;
    while (Cell(row, 3) != QStringLiteral("127.0.0.12"))
        ++row;
    List()->selectRow(row);
    dialogs_->QueueAnswer(Type(QStringLiteral("pw")));
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.40")));
    forms_->frmMain()->mnuChangeIPClick();
    QCOMPARE(dialogs_->Shown(), (std::vector<QString>{"TfrmPasswd", "TfrmIP"}));
    QCOMPARE(Messages(), std::vector<QString>{"IP address changed OK!"});
    QCOMPARE(messages_->Messages().front().kind, MessageKind::kInformation);
    QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.40"));
    QCOMPARE(Cell(row, 4), QStringLiteral("02-51-00-00-00-02"));
    // A device without a password is not asked for one.
    List()->selectRow(row == 0 ? 1 : 0);
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.41")));
    forms_->frmMain()->mnuChangeIPClick();
    QCOMPARE(dialogs_->Shown().back(), QStringLiteral("TfrmIP"));
    QCOMPARE(dialogs_->Shown().size(), 3u);
}

void MainWindowTest::changeIpWithAWrongPasswordKeepsTheRow() {
    Search();
    int row = 0;
    while (Cell(row, 3) != QStringLiteral("127.0.0.12"))
        ++row;
    List()->selectRow(row);
    dialogs_->QueueAnswer(Type(QStringLiteral("wrong")));
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.40")));
    forms_->frmMain()->mnuChangeIPClick();
    QCOMPARE(Messages(), std::vector<QString>{"Invalid password!"});
    QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.12"));
}

void MainWindowTest::changeIpRefusesWhatTheToolRefusesWhileTheDialogIsUp_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("short form") << QStringLiteral("010.1")
                                << QString::fromStdString(*TypedAddressRefusal("010.1"));
    QTest::newRow("multicast") << QStringLiteral("224.0.0.1")
                               << QString::fromStdString(UnusableAddressMessage("224.0.0.1"));
    QTest::newRow("reserved") << QStringLiteral("240.1.2.3")
                              << QString::fromStdString(UnusableAddressMessage("240.1.2.3"));
}

void MainWindowTest::changeIpRefusesWhatTheToolRefusesWhileTheDialogIsUp() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    Search();
    const int row = window_->RowOfAddress(QStringLiteral("127.0.0.11"));
    List()->selectRow(row);
    bool upAfterRefusal = false;
    dialogs_->QueueAnswer([&](QDialog& dialog) {
        Type(text)(dialog);
        upAfterRefusal = dialog.isVisible();
    });
    forms_->frmMain()->mnuChangeIPClick();
    QCOMPARE(Messages(), std::vector<QString>{message});
    QVERIFY(upAfterRefusal);
    const auto status = fleet_->Get().DeviceStatusOf(0);
    QCOMPARE(status->commandsCarriedOut, 0u);
    QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.11"));
}

void MainWindowTest::theDialogsOfACommandNameTheDevice() {
    Search();
    List()->selectRow(window_->RowOfAddress(QStringLiteral("127.0.0.12")));
    QString passwordCaption;
    QString ipCaption;
    QString ipStart;
    QString ipSelected;
    QString passwordLine;
    QString ipLine;
    const auto line = [](QDialog& dialog) {
        return dialog.findChild<QLabel*>(QStringLiteral("DeviceLabel"))->text();
    };
    dialogs_->QueueAnswer([&](QDialog& dialog) {
        passwordCaption = dialog.windowTitle();
        passwordLine = line(dialog);
        Type(QStringLiteral("pw"))(dialog);
    });
    dialogs_->QueueAnswer([&](QDialog& dialog) {
        ipCaption = dialog.windowTitle();
        ipLine = line(dialog);
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"));
        ipStart = edit->text();
        ipSelected = edit->selectedText();
        dialog.reject();
    });
    forms_->frmMain()->mnuChangeIPClick();
    // Whole in a line of the dialogs' own, which a title bar cannot cut.
    QVERIFY2(passwordLine.contains(QStringLiteral("Quorvel-2 (127.0.0.12, 02-51-00-00-00-02)")),
             qPrintable(passwordLine));
    QVERIFY2(ipLine.contains(QStringLiteral("Quorvel-2 (127.0.0.12, 02-51-00-00-00-02)")),
             qPrintable(ipLine));
    QVERIFY2(passwordCaption.endsWith(QStringLiteral(": Quorvel-2 (127.0.0.12)")),
             qPrintable(passwordCaption));
    QVERIFY2(ipCaption.endsWith(QStringLiteral(": Quorvel-2 (127.0.0.12)")), qPrintable(ipCaption));
    // The current address, selected: typing replaces it, an arrow key edits it.
    QCOMPARE(ipStart, QStringLiteral("127.0.0.12"));
    QCOMPARE(ipSelected, ipStart);
    // Connect asks for an address of no device in particular.
    dialogs_->QueueAnswer([&](QDialog& dialog) {
        ipCaption = dialog.windowTitle();
        ipStart = dialog.findChild<QLineEdit*>(QStringLiteral("Edit1"))->text();
        dialog.reject();
    });
    forms_->frmMain()->Connecttoadevice1Click();
    QVERIFY(!ipCaption.contains(QStringLiteral("Quorvel-2")));
    QCOMPARE(ipStart, QString());
}

void MainWindowTest::changeIpToAnAddressAnotherDeviceHoldsAsksWithCancelAsTheDefault_data() {
    QTest::addColumn<bool>("yes");
    QTest::newRow("no") << false;
    QTest::newRow("yes") << true;
}

void MainWindowTest::changeIpToAnAddressAnotherDeviceHoldsAsksWithCancelAsTheDefault() {
    QFETCH(bool, yes);
    Search();
    const int row = window_->RowOfAddress(QStringLiteral("127.0.0.11"));
    List()->selectRow(row);
    messages_->AnswerQuestions(yes);
    bool upAfterQuestion = false;
    dialogs_->QueueAnswer([&](QDialog& dialog) {
        Type(QStringLiteral("127.0.0.13"))(dialog);
        upAfterQuestion = dialog.isVisible();
        // A no leaves the address to be corrected; the operator gives up here.
        if (upAfterQuestion)
            dialog.reject();
    });
    forms_->frmMain()->mnuChangeIPClick();

    QCOMPARE(messages_->Questions().size(), std::size_t{1});
    const QString question = messages_->Questions().front();
    QVERIFY2(question.contains(QStringLiteral("Quorvel-3 (02-51-00-00-00-03)")),
             qPrintable(question));
    QVERIFY(question.contains(QStringLiteral("Quorvel-1 (127.0.0.11, 02-51-00-00-00-01)")));
    QCOMPARE(messages_->DefaultButtons(), std::vector<QString>{"Cancel"});
    QCOMPARE(upAfterQuestion, !yes);
    const auto status = fleet_->Get().DeviceStatusOf(0);
    QCOMPARE(status->commandsCarriedOut, yes ? 1u : 0u);
    if (yes) {
        // Said once, in the question: no warning after it.
        QCOMPARE(Messages(), std::vector<QString>{"IP address changed OK!"});
        QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.13"));
    } else {
        QVERIFY(Messages().empty());
        QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.11"));
    }
}

void MainWindowTest::changeIpToTheUnchangedAddressSendsNothing() {
    Search();
    const int row = window_->RowOfAddress(QStringLiteral("127.0.0.11"));
    List()->selectRow(row);
    const auto before = fleet_->Get().Stats().datagramsReceived;
    // Enter on the address the dialog starts from.
    dialogs_->QueueAnswer([](QDialog& dialog) {
        QTest::keyClick(dialog.findChild<QLineEdit*>(QStringLiteral("Edit1")), Qt::Key_Return);
    });
    forms_->frmMain()->mnuChangeIPClick();

    QCOMPARE(dialogs_->Shown(), std::vector<QString>{"TfrmIP"});
    QVERIFY(Messages().empty());
    QVERIFY(messages_->Questions().empty());
    QCOMPARE(fleet_->Get().Stats().datagramsReceived, before);
    QCOMPARE(fleet_->Get().DeviceStatusOf(0)->commandsCarriedOut, 0u);
    QVERIFY2(Activity().contains(QStringLiteral("Quorvel-1 (127.0.0.11) keeps its address: "
                                                "nothing was sent")),
             qPrintable(Activity()));
    QCOMPARE(Cell(row, 3), QStringLiteral("127.0.0.11"));
}

void MainWindowTest::connectRefusesAShortFormSayingWhatItWouldMean() {
    bool upAfterRefusal = false;
    dialogs_->QueueAnswer([&](QDialog& dialog) {
        Type(QStringLiteral("127.0.16"))(dialog);
        upAfterRefusal = dialog.isVisible();
        dialog.reject();
    });
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(Messages(), std::vector<QString>{"Invalidate IP address [127.0.16]\n127.0.16 would "
                                              "mean 127.0.0.16: type all four numbers"});
    QVERIFY(upAfterRefusal);
    QCOMPARE(fleet_->Get().Stats().datagramsReceived, 0u);
}

void MainWindowTest::passwordCancelledSendsNothing() {
    Search();
    int row = 0;
    while (Cell(row, 3) != QStringLiteral("127.0.0.12"))
        ++row;
    List()->selectRow(row);
    const auto before = fleet_->Get().Stats().datagramsReceived;
    dialogs_->QueueAnswer(Cancel());
    forms_->frmMain()->mnuChangeIPClick();
    QCOMPARE(dialogs_->Shown(), std::vector<QString>{"TfrmPasswd"});
    QVERIFY(Messages().empty());
    QCOMPARE(fleet_->Get().Stats().datagramsReceived, before);
}

void MainWindowTest::rebootIsFollowedByASearch() {
    Search();
    List()->selectRow(0);
    const QString rebooted = Cell(0, 4);
    const QString question =
        QStringLiteral("Reboot %1 (%2, %3)?").arg(Cell(0, 0), Cell(0, 3), rebooted);
    forms_->frmMain()->mnuRebootClick();
    QCOMPARE(messages_->Questions(), std::vector<QString>{question});
    QCOMPARE(Messages().front(), QStringLiteral("Device reboot OK!"));
    // The rebooted device is silent for a while, so the search after it
    // lists the other two.
    QCOMPARE(List()->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row)
        QVERIFY(Cell(row, 4) != rebooted);
}

void MainWindowTest::rebootNotConfirmedSendsNothing() {
    Search();
    const int row = window_->RowOfAddress(QStringLiteral("127.0.0.12"));
    List()->selectRow(row);
    messages_->AnswerQuestions(false);
    forms_->frmMain()->mnuRebootClick();
    QCOMPARE(messages_->Questions().size(), 1u);
    // Not even the password is asked for.
    QVERIFY(dialogs_->Shown().empty());
    QVERIFY(Messages().empty());
    QCOMPARE(fleet_->Get().DeviceStatusOf(1)->commandsCarriedOut, 0u);
}

void MainWindowTest::silentDeviceIsReportedWhileTheWindowKeepsPainting() {
    Search();
    StartFleet({});  // everybody falls silent
    List()->selectRow(0);
    int paints = 0;
    QTimer repaint;
    repaint.setInterval(window_->ClientClock().Real(200));
    connect(&repaint, &QTimer::timeout, this, [&] {
        forms_->frmMain()->repaint();
        ++paints;
    });
    repaint.start();
    forms_->frmMain()->mnuRebootClick();
    repaint.stop();
    QCOMPARE(Messages(), std::vector<QString>{"Device not found or no power!"});
    // The command waited its 5 s (on the client's clock) with the interface
    // live all along: a repaint was due every 200 ms of them. A loaded
    // machine may run the timer late, but a blocked interface paints none.
    QVERIFY2(paints >= 5, qPrintable(QString::number(paints)));
}

void MainWindowTest::withoutASecretEveryCommandSaysWhy() {
    TfrmMain window;
    window.SetClient(nullptr, QStringLiteral("Cannot read the protocol secret file"));
    window.Searchalldevice1Click();
    window.Connecttoadevice1Click();
    QCOMPARE(Messages(), (std::vector<QString>{"Cannot read the protocol secret file",
                                               "Cannot read the protocol secret file"}));
    QVERIFY(dialogs_->Shown().empty());
}

void MainWindowTest::closingDuringACommandStopsItAndCloses() {
    Search();
    StartFleet({});
    List()->selectRow(0);
    // Real seconds, so that the wait lasts well beyond what a stop may take.
    test::ScaledClock& clock = window_->ClientClock();
    clock.SetFactor(1);
    QElapsedTimer sinceClose;
    QTimer::singleShot(clock.Real(300), forms_->frmMain(), [&] {
        sinceClose.start();
        CloseFromWindowSystem(forms_->frmMain());
    });
    forms_->frmMain()->mnuRebootClick();
    // The 5 s wait was cut short, and nothing is said about it.
    QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < test::kPromptly.count(),
             qPrintable(QString::number(sinceClose.elapsed())));
    QVERIFY(Messages().empty());
    QTRY_VERIFY(!forms_->frmMain()->isVisible());
}

void MainWindowTest::theStatusBarSaysWhatIsUnderWayAndThenTheOutcome() {
    auto* activity = forms_->frmMain()->findChild<QLabel*>(QStringLiteral("activityLabel"));
    auto* count = forms_->frmMain()->findChild<QLabel*>(QStringLiteral("countLabel"));
    const test::ScaledClock& clock = window_->ClientClock();
    const QRegularExpression timeOfDay(QStringLiteral(R"( \(\d\d:\d\d:\d\d\)$)"));
    QCOMPARE(count->text(), QStringLiteral("0 devices listed"));

    // Mid-search: the answers so far, the wait cursor, every command greyed.
    forms_->frmMain()->SetSearchSeconds(3);
    QString duringSearch;
    bool busyCursor = false;
    bool searchGreyed = false;
    QTimer::singleShot(clock.Real(2000), forms_->frmMain(), [&] {
        duringSearch = activity->text();
        busyCursor = QApplication::overrideCursor() != nullptr &&
                     QApplication::overrideCursor()->shape() == Qt::BusyCursor;
        searchGreyed = !Action("tbSearch")->isEnabled() && !Action("Quit1")->isEnabled();
    });
    Search();
    QCOMPARE(duringSearch, QStringLiteral("Searching... 3 answered (Esc stops)"));
    QVERIFY(busyCursor);
    QVERIFY(searchGreyed);
    QVERIFY(activity->text().startsWith(QStringLiteral("Search done: 3 devices answered")));
    QVERIFY(activity->text().contains(timeOfDay));
    QCOMPARE(count->text(), QStringLiteral("3 devices listed"));
    QVERIFY(Action("tbSearch")->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);

    // A command names its device while under way, then says how it ended.
    const int row = window_->RowOfAddress(QStringLiteral("127.0.0.11"));
    List()->selectRow(row);
    StartFleet({});
    QString duringReboot;
    QTimer::singleShot(clock.Real(500), forms_->frmMain(),
                       [&] { duringReboot = activity->text(); });
    forms_->frmMain()->mnuRebootClick();
    QCOMPARE(duringReboot, QStringLiteral("Rebooting Quorvel-1 (127.0.0.11)..."));
    QVERIFY(activity->text().startsWith(QStringLiteral("Device not found or no power!")));
    QVERIFY(activity->text().contains(timeOfDay));
}

void MainWindowTest::escapeEndsASearchEarlyKeepingTheDevicesThatAnswered() {
    forms_->frmMain()->SetSearchSeconds(60);
    const test::ScaledClock& clock = window_->ClientClock();
    auto* search = forms_->frmMain()->findChild<TfrmSearch*>();
    QElapsedTimer sinceEscape;
    QTimer::singleShot(clock.Real(1000), forms_->frmMain(), [&] {
        sinceEscape.start();
        QTest::keyClick(search->windowHandle(), Qt::Key_Escape);
    });
    Search();
    QVERIFY2(sinceEscape.isValid() && sinceEscape.elapsed() < test::kPromptly.count(),
             qPrintable(QString::number(sinceEscape.elapsed())));
    QCOMPARE(List()->model()->rowCount(), 3);
    QVERIFY(Messages().empty());
    QVERIFY(forms_->frmMain()->isVisible());
    auto* activity = forms_->frmMain()->findChild<QLabel*>(QStringLiteral("activityLabel"));
    QVERIFY(activity->text().startsWith(QStringLiteral("Search stopped: 3 answered")));
}

void MainWindowTest::closingDuringASearchStopsItAndCloses() {
    forms_->frmMain()->SetSearchSeconds(60);
    const test::ScaledClock& clock = window_->ClientClock();
    QElapsedTimer sinceClose;
    QTimer::singleShot(clock.Real(500), forms_->frmMain(), [&] {
        sinceClose.start();
        CloseFromWindowSystem(forms_->frmMain());
    });
    Search();
    // The 60-s search was cut short, and nothing is said about it.
    QVERIFY2(sinceClose.isValid() && sinceClose.elapsed() < test::kPromptly.count(),
             qPrintable(QString::number(sinceClose.elapsed())));
    QVERIFY(Messages().empty());
    QTRY_VERIFY(!forms_->frmMain()->isVisible());
}

bool MainWindowTest::SearchUntil(const std::function<bool()>& seen,
                                 const std::function<void()>& watch) {
    // Sixty seconds of the client's clock: far longer than any test waits.
    forms_->frmMain()->SetSearchSeconds(60);
    auto* search = forms_->frmMain()->findChild<TfrmSearch*>();
    bool held = false;
    const QDeadlineTimer deadline(5000);
    QTimer poll;
    poll.setInterval(2);
    connect(&poll, &QTimer::timeout, this, [&] {
        if (!search->isVisible())
            return;
        if (watch)
            watch();
        held = held || seen();
        // Asked again on each turn until the search takes it: it may not have begun yet.
        if (held || deadline.hasExpired())
            search->reject();
    });
    poll.start();
    Search();
    return held;
}

bool MainWindowTest::Greyed(int row) const {
    const QVariant foreground = List()->model()->index(row, 0).data(Qt::ForegroundRole);
    return foreground.isValid() && foreground.value<QColor>() == DeviceListModel::SilentTextColour(
                                                                     QGuiApplication::palette());
}

void MainWindowTest::devicesAreListedAsTheyAnswer() {
    // Device 3 answers late: the other two are listed meanwhile.
    DeviceConfig late = Device(3);
    late.faults.delayMs = 1500;
    StartFleet({Device(1), Device(kPasswordDevice, "pw"), late});
    std::vector<int> rowsSeen;
    const bool allSeen = SearchUntil([this] { return List()->model()->rowCount() == 3; },
                                     [&] {
                                         const int rows = List()->model()->rowCount();
                                         if (rowsSeen.empty() || rowsSeen.back() != rows)
                                             rowsSeen.push_back(rows);
                                     });
    QVERIFY(allSeen);
    // The first two together or one by one (a loaded machine may list the
    // first before the list is first looked at), but before the third.
    QVERIFY(rowsSeen.size() >= 2);
    QCOMPARE(rowsSeen[rowsSeen.size() - 2], 2);
    QCOMPARE(rowsSeen.back(), 3);
    QVERIFY(forms_->frmMain()->LiveRefreshCount() >= 2);
    QVERIFY2(Activity().startsWith(QStringLiteral("Search stopped: 3 answered")),
             qPrintable(Activity()));
    QCOMPARE(List()->model()->rowCount(), 3);
    QCOMPARE(SelectedRow(), 0);
    QVERIFY(Action("mnuReboot")->isEnabled());
}

void MainWindowTest::aStoppedSearchGreysTheSilentOnesAndCountsOnlyItsAnswers() {
    const QTime before = QTime::currentTime();
    Search();
    const QTime after = QTime::currentTime();
    QCOMPARE(List()->model()->rowCount(), 3);
    StartFleet({Device(1), Device(kPasswordDevice, "pw")});
    const int silentRow = window_->RowOfAddress(QStringLiteral("127.0.0.13"));
    const auto answeringShown = [this, silentRow] {
        return !Greyed(window_->RowOfAddress(QStringLiteral("127.0.0.11"))) &&
               !Greyed(window_->RowOfAddress(QStringLiteral("127.0.0.12"))) && Greyed(silentRow);
    };
    // Mid-search the count is of this search's answers, not of the rows.
    QVERIFY(SearchUntil([&] {
        return answeringShown() &&
               Activity() == QStringLiteral("Searching... 2 answered (Esc stops)");
    }));
    QVERIFY2(Activity().startsWith(QStringLiteral("Search stopped: 2 answered")),
             qPrintable(Activity()));
    auto* count = forms_->frmMain()->findChild<QLabel*>(QStringLiteral("countLabel"));
    QCOMPARE(count->text(), QStringLiteral("3 devices listed"));
    QVERIFY(answeringShown());
    QCOMPARE(ToolTip(window_->RowOfAddress(QStringLiteral("127.0.0.11"))), QString());
    const QRegularExpression said(
        QStringLiteral(R"(^Did not answer the last search; last answered at (\d\d:\d\d:\d\d)$)"));
    const auto match = said.match(ToolTip(silentRow));
    QVERIFY2(match.hasMatch(), qPrintable(ToolTip(silentRow)));
    const QTime lastAnswered = QTime::fromString(match.captured(1), QStringLiteral("HH:mm:ss"));
    QVERIFY(lastAnswered >= before.addMSecs(-before.msec()) && lastAnswered <= after);

    // Heard again, it is greyed no more.
    StartFleet({Device(1), Device(kPasswordDevice, "pw"), Device(3)});
    forms_->frmMain()->SetSearchSeconds(1);
    Search();
    for (int row = 0; row < 3; ++row) {
        QVERIFY(!Greyed(row));
        QCOMPARE(ToolTip(row), QString());
    }
}

void MainWindowTest::aSearchGreysOnlyTheDevicesItAskedAndDidNotHear() {
    Search();
    // A connect asks one address: the devices at the others were not asked.
    dialogs_->QueueAnswer(Type(QStringLiteral("127.0.0.13")));
    forms_->frmMain()->Connecttoadevice1Click();
    QCOMPARE(List()->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        QVERIFY(!Greyed(row));
        QCOMPARE(ToolTip(row), QString());
    }

    // Device 3, last found by its address, is kept by a broadcast search it
    // does not answer, and not greyed: broadcasts do not ask it. The count
    // is of those that answered.
    StartFleet({Device(1), Device(kPasswordDevice, "pw")});
    Search();
    QCOMPARE(List()->model()->rowCount(), 3);
    for (int row = 0; row < 3; ++row)
        QVERIFY(!Greyed(row));
    QVERIFY2(Activity().startsWith(QStringLiteral("Search done: 2 devices answered")),
             qPrintable(Activity()));
    QVERIFY(Messages().empty());
}

void MainWindowTest::theSelectionStaysOnItsDeviceWhileRowsArriveLive() {
    Search();
    // Sorted by address, highest first: the newcomers come in above the selection.
    List()->horizontalHeader()->setSortIndicator(3, Qt::DescendingOrder);
    List()->selectRow(window_->RowOfAddress(QStringLiteral("127.0.0.12")));
    std::vector<DeviceConfig> fleet{Device(1), Device(kPasswordDevice, "pw"), Device(3)};
    for (const std::uint8_t number : {std::uint8_t{4}, std::uint8_t{5}}) {
        DeviceConfig late = Device(number);
        late.ports = 8;
        late.faults.delayMs = 400u * (number - 3u);
        fleet.push_back(late);
    }
    StartFleet(std::move(fleet));
    std::vector<QString> selectedSeen;
    std::vector<int> rowsSeen;
    bool commandsGreyed = true;
    QVERIFY(SearchUntil([this] { return List()->model()->rowCount() == 5; },
                        [&] {
                            const int row = SelectedRow();
                            const QString mac = row < 0 ? QString() : Cell(row, 4);
                            if (selectedSeen.empty() || selectedSeen.back() != mac)
                                selectedSeen.push_back(mac);
                            const int rows = List()->model()->rowCount();
                            if (rowsSeen.empty() || rowsSeen.back() != rows)
                                rowsSeen.push_back(rows);
                            commandsGreyed = commandsGreyed && !Action("mnuReboot")->isEnabled();
                        }));
    QCOMPARE(rowsSeen, (std::vector<int>{3, 4, 5}));
    QCOMPARE(selectedSeen, std::vector<QString>{QStringLiteral("02-51-00-00-00-02")});
    QVERIFY(commandsGreyed);
    QStringList addresses;
    for (int row = 0; row < 5; ++row)
        addresses << Cell(row, 3);
    QCOMPARE(addresses,
             (QStringList{"127.0.0.15", "127.0.0.14", "127.0.0.13", "127.0.0.12", "127.0.0.11"}));
    QCOMPARE(Cell(SelectedRow(), 4), QStringLiteral("02-51-00-00-00-02"));
    QVERIFY(Action("mnuReboot")->isEnabled());
}

QUORVEL_QTEST(MainWindowTest)
#include "main_window_test.moc"
