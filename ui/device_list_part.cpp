#include "ui/device_list_part.h"

#include <QAction>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>
#include <algorithm>
#include <numeric>

#include "frontend/device_columns.h"
#include "frontend/device_text.h"
#include "protocol/ipv4.h"
#include "ui/device_list_model.h"
#include "ui/device_list_view.h"
#include "ui/dialog_seam.h"
#include "ui/message_box.h"

using namespace quorvel;

namespace {

// Room around a column's widest text, for the cell's margins and the
// header's sort mark.
constexpr int kColumnPadding = 24;

}  // namespace

DeviceListPart::DeviceListPart(DeviceListView* view, QLineEdit* filter,
                               const DeviceListActions& actions, QObject* parent)
    : QObject(parent),
      view_(view),
      filter_(filter),
      devices_(new DeviceListModel(this)),
      sortedDevices_(new DeviceSortProxy(this)) {
    SetUpView();
    SetUpCommands(actions);
    // The keyboard starts in the list: typing a name selects its device, and
    // Ctrl+A selects every device. Tab reaches the filter, as Ctrl+F does.
    view_->SetSearchColumn(DeviceListModel::kName);
    connect(view_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        NoteCount();
        emit SelectionChanged();
    });
    connect(view_, &DeviceListView::emptySpacePressed, this, &DeviceListPart::SelectFocusedRow);
}

void DeviceListPart::SetUpView() {
    sortedDevices_->setSourceModel(devices_);
    view_->setModel(sortedDevices_);
    // Arrival order until the operator sorts by a column's header.
    QHeaderView* header = view_->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    // The current row stays in view wherever the sort puts it.
    connect(header, &QHeaderView::sortIndicatorChanged, sortedDevices_,
            [this](int column, Qt::SortOrder order) {
                sortedDevices_->sort(column, order);
                if (view_->currentIndex().isValid())
                    view_->scrollTo(view_->currentIndex());
            });
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    // A wide window widens the last column rather than leaving blank space.
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(view_->fontMetrics().horizontalAdvance(QStringLiteral("MMM")));
    // Each column as wide as its header or its widest text, whichever is wider.
    int listWidth = 2 * view_->frameWidth() + view_->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
        const QString title =
            devices_->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        const QString widest =
            QString::fromLatin1(DeviceColumns()[static_cast<std::size_t>(column)].widestSample);
        const int width = std::max(header->fontMetrics().horizontalAdvance(title),
                                   view_->fontMetrics().horizontalAdvance(widest)) +
                          kColumnPadding;
        header->resizeSection(column, width);
        listWidth += width;
    }
    preferredWidth_ = listWidth;
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 4);
    // Never a row's number: the list shows only the devices.
    view_->verticalHeader()->hide();
}

void DeviceListPart::RestoreHeader(const QByteArray& state) {
    QHeaderView* header = view_->horizontalHeader();
    header->restoreState(state);
    // A saved state carries the widths and the sort the operator chose, and
    // also the header's own settings of the build that saved it: those stay
    // this list's.
    header->setStretchLastSection(true);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setSortIndicatorShown(true);
}

QByteArray DeviceListPart::SaveHeader() const {
    return view_->horizontalHeader()->saveState();
}

void DeviceListPart::SetUpCommands(const DeviceListActions& actions) {
    connect(filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // When the filter hides the selected device, the view would select
        // its neighbour: a command must not fall to a device not chosen.
        const std::vector<MacBytes> selected = SelectedMacs();
        const std::optional<MacBytes> current = SelectedMac();
        sortedDevices_->setFilterFixedString(text);
        if (!SelectDevices(selected, current))
            ClearSelection();
        NoteCount();
        emit SelectionChanged();
    });
    // Ctrl+F from anywhere in the window goes to the filter.
    view_->window()->addAction(actions.findInList);
    connect(actions.findInList, &QAction::triggered, this, [this] {
        filter_->setFocus(Qt::ShortcutFocusReason);
        filter_->selectAll();
    });
    for (QAction* copy : {actions.copyRow, actions.copyMac, actions.copyIp})
        view_->addAction(copy);
    connect(actions.copyRow, &QAction::triggered, this, [this] {
        std::vector<int> every(DeviceListModel::kColumnCount);
        std::iota(every.begin(), every.end(), 0);
        CopySelected(every);
    });
    connect(actions.copyMac, &QAction::triggered, this,
            [this] { CopySelected(std::vector<int>{DeviceListModel::kMac}); });
    connect(actions.copyIp, &QAction::triggered, this,
            [this] { CopySelected(std::vector<int>{DeviceListModel::kIp}); });
    filter_->installEventFilter(this);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this, actions](const QPoint& at) {
        if (!SelectedMac())
            return;
        QMenu menu(view_);
        menu.addActions(actions.deviceCommands);
        menu.addSeparator();
        menu.addActions({actions.copyRow, actions.copyMac, actions.copyIp});
        menu.addSeparator();
        view_->AddSortMenu(&menu);
        menu.exec(view_->viewport()->mapToGlobal(at));
    });
    connect(actions.exportList, &QAction::triggered, this, &DeviceListPart::ExportList);
}

bool DeviceListPart::eventFilter(QObject* watched, QEvent* event) {
    if (watched == filter_ && event->type() == QEvent::KeyPress &&
        FilterKey(*static_cast<QKeyEvent*>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

bool DeviceListPart::FilterKey(const QKeyEvent& key) {
    if (key.modifiers() != Qt::NoModifier && key.modifiers() != Qt::KeypadModifier)
        return false;
    switch (key.key()) {
        case Qt::Key_Escape:
            // An empty filter leaves Esc to the window.
            if (filter_->text().isEmpty())
                return false;
            filter_->clear();
            return true;
        case Qt::Key_Down:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // The list shows where the keyboard is: a row is selected.
            view_->setFocus(Qt::OtherFocusReason);
            view_->SelectCurrentOrFirstRow();
            return true;
        default:
            return false;
    }
}

void DeviceListPart::CopySelected(std::span<const int> columns) {
    QStringList lines;
    for (const MacBytes& mac : SelectedMacs()) {
        const int row = devices_->RowOf(mac);
        if (row < 0)
            continue;
        QStringList texts;
        for (const int column : columns)
            texts << DeviceListModel::Text(devices_->Device(row), column);
        // Tabs between the fields: a spreadsheet pastes them into cells.
        lines << texts.join(QLatin1Char('\t'));
    }
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void DeviceListPart::ExportList() {
    QWidget* window = view_->window();
    QFileDialog files(window, tr("Export list"));
    files.setObjectName(QStringLiteral("exportDialog"));
    files.setAcceptMode(QFileDialog::AcceptSave);
    files.setNameFilters({tr("CSV files (*.csv)"), tr("All files (*)")});
    files.setDefaultSuffix(QStringLiteral("csv"));
    if (ExecDialog(files) != QDialog::Accepted || files.selectedFiles().isEmpty())
        return;
    const QString path = files.selectedFiles().constFirst();
    // The devices as listed: in the order shown, those the filter leaves.
    std::vector<DeviceSnapshot> shown;
    for (int row = 0; row < sortedDevices_->rowCount(); ++row)
        shown.push_back(
            devices_->Device(sortedDevices_->mapToSource(sortedDevices_->index(row, 0)).row()));
    const std::string csv = FormatDeviceTableCsv(shown);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(csv.data(), static_cast<qint64>(csv.size())) !=
            static_cast<qint64>(csv.size()) ||
        !file.commit()) {
        ShowMessage(window, tr("Cannot write %1: %2").arg(path, file.errorString()),
                    MessageKind::kWarning);
        return;
    }
    emit Outcome(shown.size() == 1 ? tr("1 device exported to %1").arg(path)
                                   : tr("%1 devices exported to %2").arg(shown.size()).arg(path));
}

QString DeviceListPart::CountText() const {
    const int listed = devices_->rowCount();
    const int shown = sortedDevices_->rowCount();
    QString count = shown != listed ? tr("%1 of %2 devices shown").arg(shown).arg(listed)
                    : listed == 1   ? tr("1 device listed")
                                    : tr("%1 devices listed").arg(listed);
    // Devices kept after a firmware image, not yet seen running it.
    if (const int restarting = devices_->HeldCount(DeviceHold::kRestarting); restarting > 0)
        count = tr("%1, %2 restarting").arg(count).arg(restarting);
    if (const int notVerified = devices_->HeldCount(DeviceHold::kNotVerified); notVerified > 0)
        count = tr("%1, %2 not verified").arg(count).arg(notVerified);
    // Devices the watch remembers that its last searches did not hear.
    const int unheard = devices_->UnheardCount();
    const int vanished = devices_->VanishedCount();
    if (unheard > vanished)
        count = tr("%1, %2 not heard").arg(count).arg(unheard - vanished);
    if (vanished > 0)
        count = tr("%1, %2 vanished").arg(count).arg(vanished);
    // Several rows selected: a job goes to that many devices.
    if (const int selected = SelectedCount(); selected > 1)
        count = tr("%1, %2 selected").arg(count).arg(selected);
    return count;
}

std::optional<MacBytes> DeviceListPart::SelectedMac() const {
    const QItemSelectionModel* selection = view_->selectionModel();
    QModelIndexList selected = selection->selectedRows();
    if (selected.isEmpty())
        return std::nullopt;
    // Of several, the one the keyboard is on.
    const QModelIndex current = selection->currentIndex();
    QModelIndex row = selected.first();
    if (current.isValid() && selection->isRowSelected(current.row()))
        row = current.siblingAtColumn(0);
    row = sortedDevices_->mapToSource(row);
    return row.isValid() ? std::optional(devices_->Device(row.row()).mac) : std::nullopt;
}

std::vector<MacBytes> DeviceListPart::SelectedMacs() const {
    QModelIndexList selected = view_->selectionModel()->selectedRows();
    std::ranges::sort(selected,
                      [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    std::vector<MacBytes> macs;
    for (const QModelIndex& index : selected) {
        const QModelIndex row = sortedDevices_->mapToSource(index);
        if (row.isValid())
            macs.push_back(devices_->Device(row.row()).mac);
    }
    return macs;
}

int DeviceListPart::SelectedCount() const {
    return static_cast<int>(view_->selectionModel()->selectedRows().size());
}

bool DeviceListPart::SelectionUnheard() const {
    return std::ranges::any_of(SelectedMacs(), [this](const MacBytes& mac) {
        const int row = devices_->RowOf(mac);
        return row >= 0 && devices_->Unheard(row);
    });
}

std::optional<SelectedDevice> DeviceListPart::SelectedDevice() const {
    const auto mac = SelectedMac();
    const int row = mac ? devices_->RowOf(*mac) : -1;
    if (row < 0)
        return std::nullopt;
    const DeviceSnapshot& device = devices_->Device(row);
    return quorvel::SelectedDevice{.mac = device.mac,
                                   .ip = FormatIpv4(device.address),
                                   .portCount = device.portCount,
                                   .passwordSet = device.passwordSet};
}

QString DeviceListPart::ListedName(const quorvel::SelectedDevice& device) const {
    const int row = devices_->RowOf(device.mac);
    return row >= 0 ? devices_->Text(devices_->Device(row), DeviceListModel::kName).trimmed()
                    : QString();
}

QString DeviceListPart::DeviceIdentity(const quorvel::SelectedDevice& device) const {
    const QString name = ListedName(device);
    const QString ip = QString::fromStdString(device.ip);
    const QString mac = QString::fromStdString(MacToText(device.mac));
    return name.isEmpty() ? tr("the device at %1 (%2)").arg(ip, mac)
                          : tr("%1 (%2, %3)").arg(name, ip, mac);
}

QString DeviceListPart::DeviceLabel(const quorvel::SelectedDevice& device) const {
    const QString name = ListedName(device);
    const QString ip = QString::fromStdString(device.ip);
    return name.isEmpty() ? ip : tr("%1 (%2)").arg(name, ip);
}

void DeviceListPart::SelectDeviceRow(int modelRow) {
    const QModelIndex index = sortedDevices_->mapFromSource(devices_->index(modelRow, 0));
    view_->setCurrentIndex(index);
    view_->selectRow(index.row());
}

void DeviceListPart::ClearSelection() {
    view_->clearSelection();
    view_->setCurrentIndex({});
}

bool DeviceListPart::SelectDevices(std::span<const MacBytes> macs,
                                   const std::optional<MacBytes>& current) {
    QItemSelection rows;
    QModelIndex currentIndex;
    for (const MacBytes& mac : macs) {
        const int row = devices_->RowOf(mac);
        const QModelIndex shown =
            row >= 0 ? sortedDevices_->mapFromSource(devices_->index(row, 0)) : QModelIndex();
        if (!shown.isValid())
            continue;
        rows.select(shown, shown.siblingAtColumn(sortedDevices_->columnCount() - 1));
        if (!currentIndex.isValid() || (current && mac == *current))
            currentIndex = shown;
    }
    if (rows.isEmpty())
        return false;
    QItemSelectionModel* selection = view_->selectionModel();
    selection->setCurrentIndex(currentIndex, QItemSelectionModel::NoUpdate);
    selection->select(rows, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

void DeviceListPart::ShowDevices(std::span<const DeviceSnapshot> devices, bool live,
                                 std::span<const WatchedDevice> unheard) {
    // The selection follows its devices, by MAC address, wherever their rows go.
    const std::optional<MacBytes> selectedMac = SelectedMac();
    const std::vector<MacBytes> selectedMacs = SelectedMacs();
    devices_->Refresh(devices, unheard);

    if (live) {
        // Rows only come and change during a search; the views keep the
        // selection on its rows, so it is put back only if it ever strayed.
        if (!selectedMacs.empty() && SelectedMacs() != selectedMacs)
            SelectDevices(selectedMacs, selectedMac);
        NoteCount();
        // A selected row may have greyed or come back.
        emit SelectionChanged();
        return;
    }
    const int rows = devices_->rowCount();
    if (selectedMacs.empty()) {
        // The first row shown is selected, as the operator sees it at the top.
        if (rows > 0)
            SelectDeviceRow(sortedDevices_->mapToSource(sortedDevices_->index(0, 0)).row());
    } else if (SelectDevices(selectedMacs, selectedMac)) {
        // Those still listed stay selected; a device gone drops out.
    } else {
        // Its device is gone: a command must not fall to the device now in its place.
        ClearSelection();
    }
    NoteCount();
    emit SelectionChanged();
}

void DeviceListPart::SelectFocusedRow() {
    const QModelIndex focused = view_->currentIndex();
    if (focused.isValid() && !view_->selectionModel()->hasSelection())
        view_->selectRow(focused.row());
}
