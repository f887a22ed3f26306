#include "ui/fleet_job_dialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QSaveFile>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>
#include <thread>

#include "frontend/fleet_device.h"
#include "frontend/operator_messages.h"
#include "ui/center_over_main_form.h"
#include "ui/dialog_seam.h"
#include "ui/fleet_job_model.h"
#include "ui/form_looks.h"
#include "ui/message_box.h"
#include "ui/progress_bar_delegate.h"
#include "ui_fleet_job_dialog.h"

using quorvel::FleetDevice;

namespace {

// How often the rows follow the job: often enough to look live, seldom
// enough that 64 uploads cost the window nothing.
constexpr int kRefreshMs = 100;

int DefaultParallel() {
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16);
}

constexpr int kImageRow = 0;
constexpr int kSkipRow = 1;
constexpr int kPasswordRow = 3;

}  // namespace

FleetJobDialog::FleetJobDialog(Kind kind, std::vector<FleetDevice> devices, quorvel::Clock& clock,
                               QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::FleetJobDialog>()),
      kind_(kind),
      devices_(std::move(devices)),
      clock_(clock),
      model_(new FleetJobModel(this)),
      refreshTimer_(new QTimer(this)) {
    ui_->setupUi(this);
    setFont(FormFont());
    setObjectName(kind_ == Kind::kUpgrade ? QStringLiteral("fleetUpgradeDialog")
                                          : QStringLiteral("fleetRebootDialog"));
    const int count = static_cast<int>(devices_.size());
    setWindowTitle(kind_ == Kind::kUpgrade ? tr("Upgrade %1 devices").arg(count)
                                           : tr("Reboot %1 devices").arg(count));
    const bool upgrade = kind_ == Kind::kUpgrade;
    ui_->settingsLayout->setRowVisible(kImageRow, upgrade);
    ui_->settingsLayout->setRowVisible(kSkipRow, upgrade);
    if (!upgrade)
        ui_->parallelCaption->setText(tr("&Parallel commands:"));
    ui_->parallelSpin->setValue(DefaultParallel());
    // A version is at most seven characters.
    ui_->skipEdit->setMaximumWidth(
        ui_->skipEdit->fontMetrics().horizontalAdvance(QStringLiteral("MMMMMMMMMMMM")) + 12);
    const bool anyPassword =
        std::ranges::any_of(devices_, [](const FleetDevice& d) { return d.passwordSet; });
    ui_->settingsLayout->setRowVisible(kPasswordRow, anyPassword);
    connect(ui_->oneForAllRadio, &QRadioButton::toggled, ui_->passwordEdit, &QWidget::setEnabled);
    // Text alone, never through Qt's own password masking choices.
    ui_->passwordEdit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    model_->SetDevices(devices_);
    for (int row = 0; row < count; ++row) {
        const FleetDevice& device = devices_[static_cast<std::size_t>(row)];
        if (upgrade && quorvel::SharesAddress(device))
            model_->SetWaitingText(row, QString::fromStdString(quorvel::SharedAddressRefusal(
                                            device.ip, device.sharers)));
    }
    QTableView* table = ui_->deviceTable;
    table->setModel(model_);
    table->setItemDelegateForColumn(FleetJobModel::kProgress,
                                    new ProgressBarDelegate(FleetJobModel::kPercentRole, this));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    QHeaderView* header = table->horizontalHeader();
    header->setStretchLastSection(true);
    table->resizeColumnsToContents();
    // Wide enough for every state a device passes through, in any language.
    int stateWidth = header->sectionSize(FleetJobModel::kState);
    using State = quorvel::FleetJobBoard::State;
    for (const State state : {State::kWaiting, State::kRunning, State::kDone, State::kSkipped,
                              State::kFailed, State::kStopped})
        stateWidth =
            std::max(stateWidth,
                     table->fontMetrics().horizontalAdvance(FleetJobModel::StateText(state)) + 24);
    header->resizeSection(FleetJobModel::kState, stateWidth);
    header->resizeSection(FleetJobModel::kProgress, 110);
    header->resizeSection(
        FleetJobModel::kRate,
        table->fontMetrics().horizontalAdvance(QStringLiteral("000.0 MB/s")) + 12);
    table->setColumnHidden(FleetJobModel::kProgress, !upgrade);
    table->setColumnHidden(FleetJobModel::kRate, !upgrade);
    ui_->saveReportButton->setVisible(upgrade);

    refreshTimer_->setInterval(kRefreshMs);
    connect(refreshTimer_, &QTimer::timeout, this, &FleetJobDialog::ShowProgress);
    connect(ui_->startButton, &QPushButton::clicked, this, &FleetJobDialog::Start);
    connect(ui_->stopButton, &QPushButton::clicked, this, [this] {
        ui_->stopButton->setEnabled(false);
        ui_->summaryLabel->setText(tr("Stopping..."));
        emit StopRequested();
    });
    connect(ui_->closeButton, &QPushButton::clicked, this, &FleetJobDialog::reject);
    connect(ui_->saveReportButton, &QPushButton::clicked, this, &FleetJobDialog::SaveReport);
    UpdateControls();
    resize(std::max(width(), table->horizontalHeader()->length() + 40), height());
}

FleetJobDialog::~FleetJobDialog() = default;

void FleetJobDialog::SetImage(const QString& fileName, std::uint64_t bodyBytes) {
    imageName_ = fileName;
    bodyBytes_ = bodyBytes;
    ui_->imageLabel->setText(
        tr("%1 (%2 bytes)").arg(fileName, QLocale().toString(static_cast<qulonglong>(bodyBytes))));
}

void FleetJobDialog::SetJob(Job job, RunOnWorker run, AskPassword askPassword) {
    job_ = std::move(job);
    run_ = std::move(run);
    askPassword_ = std::move(askPassword);
}

void FleetJobDialog::SetListFull(int kept, int more) {
    listFull_ = QString::fromStdString(quorvel::ListFullMessage(kept, more));
    if (!hasRun_ && !running_)
        ui_->summaryLabel->setText(listFull_);
}

QString FleetJobDialog::Summary() const {
    if (!hasRun_)
        return {};
    const QString summary =
        QString::fromStdString(kind_ == Kind::kUpgrade ? quorvel::FleetUpgradeSummary(devices_)
                                                       : quorvel::FleetRebootSummary(devices_));
    return listFull_.isEmpty() ? summary : tr("%1. %2").arg(summary, listFull_);
}

void FleetJobDialog::Start() {
    if (running_ || hasRun_ || !job_ || !run_)
        return;
    const bool upgrade = kind_ == Kind::kUpgrade;
    for (FleetDevice& device : devices_)
        device.skipped = false;
    const QString skip = ui_->skipEdit->text().trimmed();
    if (upgrade && !skip.isEmpty())
        quorvel::SkipVersion(devices_, skip.toStdString());
    if (!HavePasswords())
        return;

    running_ = true;
    UpdateControls();
    ui_->summaryLabel->setText(upgrade ? tr("Upgrading...") : tr("Rebooting..."));
    board_ = std::make_unique<quorvel::FleetJobBoard>(
        devices_, clock_, upgrade ? quorvel::FleetUpgradeMessage : quorvel::FleetCommandMessage);
    shownRevision_ = 0;
    refreshTimer_->start();
    const auto parallel = static_cast<std::size_t>(ui_->parallelSpin->value());
    const bool ran = run_([this, parallel](const std::stop_token& stop) {
        job_(devices_, parallel, board_->Events(), stop);
    });
    refreshTimer_->stop();
    running_ = false;
    hasRun_ = true;
    ShowProgress();
    // The passwords were for this run only.
    for (FleetDevice& device : devices_)
        device.password = {};
    ui_->passwordEdit->clear();
    ui_->summaryLabel->setText(ran ? Summary() : tr("The job ended unexpectedly."));
    // Every outcome whole, scrolled to if the dialog is narrower.
    ui_->deviceTable->resizeColumnToContents(FleetJobModel::kOutcome);
    UpdateControls();
    ui_->closeButton->setDefault(true);
    ui_->closeButton->setFocus();
}

bool FleetJobDialog::HavePasswords() {
    QByteArray utf8 = ui_->passwordEdit->text().toUtf8();
    const quorvel::DevicePassword typed(std::string(utf8.constData(), utf8.size()));
    utf8.fill('\0');
    const bool oneForAll = ui_->oneForAllRadio->isChecked();
    const quorvel::FleetPasswords sources{
        .map = nullptr,
        .forAll = oneForAll && !typed.Text().empty() ? &typed : nullptr,
        .noSearch = false,
        .forCommand = kind_ == Kind::kReboot};
    const std::vector<std::size_t> unknown = quorvel::AssignPasswords(devices_, sources);
    if (unknown.empty())
        return true;
    if (oneForAll) {
        ShowMessage(this, NeedsPasswordText(), quorvel::MessageKind::kWarning);
        ui_->passwordEdit->setFocus();
        return false;
    }
    for (const std::size_t i : unknown) {
        auto given = askPassword_ ? askPassword_(devices_[i]) : std::nullopt;
        if (!given)
            return false;
        devices_[i].password = std::move(*given);
    }
    return true;
}

QString FleetJobDialog::NeedsPasswordText() const {
    return tr("Type the password of the devices that have one, or choose to be asked for each.");
}

void FleetJobDialog::ShowProgress() {
    if (!board_)
        return;
    const std::uint64_t revision = board_->Revision();
    // The rate moves with the clock even when nothing was posted.
    if (revision == shownRevision_ && !running_)
        return;
    shownRevision_ = revision;
    model_->Refresh(board_->Rows(), bodyBytes_, clock_.NowMs());
}

void FleetJobDialog::UpdateControls() {
    const bool ready = !running_ && !hasRun_;
    for (QWidget* setting :
         {static_cast<QWidget*>(ui_->skipEdit), static_cast<QWidget*>(ui_->parallelSpin),
          static_cast<QWidget*>(ui_->oneForAllRadio), static_cast<QWidget*>(ui_->askEachRadio)})
        setting->setEnabled(ready);
    ui_->passwordEdit->setEnabled(ready && ui_->oneForAllRadio->isChecked());
    ui_->startButton->setEnabled(ready);
    ui_->stopButton->setEnabled(running_);
    ui_->closeButton->setEnabled(!running_);
    ui_->saveReportButton->setEnabled(hasRun_);
}

void FleetJobDialog::SaveReport() {
    if (!hasRun_)
        return;
    QFileDialog files(this, tr("Save report"));
    files.setObjectName(QStringLiteral("reportDialog"));
    files.setAcceptMode(QFileDialog::AcceptSave);
    const QString csvFilter = tr("CSV files (*.csv)");
    const QString jsonFilter = tr("JSON files (*.json)");
    files.setNameFilters({csvFilter, jsonFilter});
    files.setDefaultSuffix(QStringLiteral("csv"));
    connect(&files, &QFileDialog::filterSelected, &files, [&](const QString& filter) {
        files.setDefaultSuffix(filter == jsonFilter ? QStringLiteral("json")
                                                    : QStringLiteral("csv"));
    });
    if (ExecDialog(files) != QDialog::Accepted || files.selectedFiles().isEmpty())
        return;
    const QString path = files.selectedFiles().constFirst();
    const bool json = path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive) ||
                      (!path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) &&
                       files.selectedNameFilter() == jsonFilter);
    const std::string report = json ? quorvel::FleetUpgradeReportJson(devices_) + '\n'
                                    : quorvel::FleetUpgradeReportCsv(devices_);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(report.data(), static_cast<qint64>(report.size())) !=
            static_cast<qint64>(report.size()) ||
        !file.commit()) {
        ShowMessage(this, tr("Cannot write %1: %2").arg(path, file.errorString()),
                    quorvel::MessageKind::kWarning);
        return;
    }
    ui_->summaryLabel->setText(tr("%1. Report saved to %2").arg(Summary(), path));
}

void FleetJobDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous())
        CenterOverMainForm(this);
}

void FleetJobDialog::reject() {
    // The job is stopped by Stop, never by a stray Esc.
    if (running_)
        return;
    QDialog::reject();
}

void FleetJobDialog::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
