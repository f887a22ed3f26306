#include "ui/kill_dialog.h"

#include <QMouseEvent>
#include <QShowEvent>
#include <QTimer>
#include <algorithm>

#include "frontend/operator_messages.h"
#include "ui/center_over_main_form.h"
#include "ui/form_looks.h"
#include "ui/message_box.h"
#include "ui/pictures_resource.h"
#include "ui_kill_dialog.h"

namespace {

constexpr int kRestoreMs = 1000;
const QSize kPortPictureSize(38, 29);
const QColor kMarkedColour(255, 0, 0);
const QColor kUnmarkedColour(0, 0, 0);
const char kPortProperty[] = "Tag";

}  // namespace

TfrmKill::TfrmKill(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfrmKill>()) {
    ui_->setupUi(this);
    ApplyFormLooks(this);
    PortImages = {ui_->Image1,  ui_->Image2,  ui_->Image3,  ui_->Image4,
                  ui_->Image5,  ui_->Image6,  ui_->Image7,  ui_->Image8,
                  ui_->Image9,  ui_->Image10, ui_->Image11, ui_->Image12,
                  ui_->Image13, ui_->Image14, ui_->Image15, ui_->Image16};
    PortLabels = {ui_->Label1,  ui_->Label2,  ui_->Label3,  ui_->Label4,
                  ui_->Label5,  ui_->Label6,  ui_->Label7,  ui_->Label8,
                  ui_->Label9,  ui_->Label10, ui_->Label11, ui_->Label12,
                  ui_->Label13, ui_->Label14, ui_->Label15, ui_->Label16};

    ui_->imgNormal->setPixmap(RenderPicture(QStringLiteral(":/pictures/port-normal.svg"),
                                            kPortPictureSize, devicePixelRatioF()));
    ui_->imgKill->setPixmap(RenderPicture(QStringLiteral(":/pictures/port-killed.svg"),
                                          kPortPictureSize, devicePixelRatioF()));

    QFont numberFont = FormFont();
    numberFont.setBold(true);
    for (std::size_t i = 0; i < kPortCount; ++i) {
        const int index = static_cast<int>(i);
        PortImages[i]->setProperty(kPortProperty, index);
        PortImages[i]->setPixmap(ui_->imgNormal->pixmap());
        PortImages[i]->installEventFilter(this);
        QLabel* number = PortLabels[i];
        number->setProperty(kPortProperty, index);
        number->setFont(numberFont);
        number->setFixedSize(number->size());
        number->setAlignment(Qt::AlignCenter);
        number->setAutoFillBackground(false);
        // The numbers are written on the pictures.
        number->raise();
        number->installEventFilter(this);
        SetMarked(i, false);
    }

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kRestoreMs);
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TfrmKill::Timer1Timer);
    connect(ui_->Button1, &QPushButton::clicked, this, &TfrmKill::Button1Click);
    connect(ui_->Button2, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmKill::~TfrmKill() = default;

void TfrmKill::SetKillPorts(KillPorts killPorts) {
    killPorts_ = std::move(killPorts);
}

void TfrmKill::SetPortsText(const QString& portsText) {
    portsText_ = portsText;
}

bool TfrmKill::IsMarked(int port) const {
    if (port < 1 || port > static_cast<int>(kPortCount))
        return false;
    return IsMarkedAt(static_cast<std::size_t>(port - 1));
}

bool TfrmKill::ShowsKilled(int port) const {
    if (port < 1 || port > static_cast<int>(kPortCount))
        return false;
    const QPixmap killed = ui_->imgKill->pixmap();
    const QPixmap shown = PortImages[static_cast<std::size_t>(port - 1)]->pixmap();
    return !killed.isNull() && shown.toImage() == killed.toImage();
}

void TfrmKill::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    CenterOverMainForm(this);
    // A kill just before the last closing may still have its restoring tick
    // pending; the new showing starts clean instead of being changed under
    // the operator's hand a moment later. Kill is enabled first: a disabled
    // button takes no focus.
    Timer1->stop();
    refocusKill_ = false;
    ui_->Button1->setEnabled(true);
    ui_->Button1->setFocus();

    const int ports = std::clamp(portsText_.toInt(), 0, static_cast<int>(kPortCount));
    for (std::size_t i = 0; i < kPortCount; ++i) {
        PortImages[i]->setPixmap(ui_->imgNormal->pixmap());
        SetMarked(i, false);
        const bool present = static_cast<int>(i) < ports;
        PortImages[i]->setEnabled(present);
        PortLabels[i]->setEnabled(present);
    }
}

bool TfrmKill::eventFilter(QObject* watched, QEvent* event) {
    const QVariant port = watched->property(kPortProperty);
    if (!port.isValid())
        return QDialog::eventFilter(watched, event);
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const auto* widget = static_cast<QWidget*>(watched);
    if (mouse->button() != Qt::LeftButton || !widget->isEnabled())
        return false;
    // The press is taken so that the release comes back here; a release
    // dragged off the port is no click.
    if (event->type() == QEvent::MouseButtonRelease &&
        widget->rect().contains(mouse->position().toPoint()))
        TogglePort(static_cast<std::size_t>(port.toInt()));
    return true;
}

void TfrmKill::TogglePort(std::size_t index) {
    if (killing_)
        return;
    SetMarked(index, !IsMarkedAt(index));
}

void TfrmKill::SetMarked(std::size_t index, bool marked) {
    QLabel* number = PortLabels[index];
    // Only the enabled colour groups: a disabled number keeps the greyed text.
    QPalette palette = number->palette();
    const QColor colour = marked ? kMarkedColour : kUnmarkedColour;
    palette.setColor(QPalette::Active, QPalette::WindowText, colour);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, colour);
    number->setPalette(palette);
}

bool TfrmKill::IsMarkedAt(std::size_t index) const {
    return PortLabels[index]->palette().color(QPalette::Active, QPalette::WindowText) ==
           kMarkedColour;
}

void TfrmKill::Button1Click() {
    if (killing_)
        return;
    std::uint32_t mask = 0;
    for (std::size_t i = 0; i < kPortCount; ++i)
        if (IsMarkedAt(i))
            mask |= std::uint32_t{1} << i;
    if (mask == 0) {
        ShowMessage(this, QString::fromStdString(quorvel::SelectPortMessage()),
                    quorvel::MessageKind::kWarning);
        return;
    }

    killing_ = true;
    const bool killed = killPorts_ && killPorts_(mask);
    killing_ = false;
    if (!killed)
        return;
    for (std::size_t i = 0; i < kPortCount; ++i)
        if (IsMarkedAt(i))
            PortImages[i]->setPixmap(ui_->imgKill->pixmap());
    // Kill stays off until the pictures are back. Its focus would pass to
    // Exit, where a second Enter would close the dialog; the dialog holds it
    // instead, and the tick gives it back.
    refocusKill_ = ui_->Button1->hasFocus();
    if (refocusKill_)
        setFocus();
    ui_->Button1->setEnabled(false);
    Timer1->start();
}

void TfrmKill::Timer1Timer() {
    // Also when the dialog was closed meanwhile: it is reused for the next
    // showing. Every picture goes back, not only the marked ones: a killed
    // port unmarked during the second must not keep the killed picture.
    for (std::size_t i = 0; i < kPortCount; ++i) {
        PortImages[i]->setPixmap(ui_->imgNormal->pixmap());
        SetMarked(i, false);
    }
    Timer1->stop();
    ui_->Button1->setEnabled(true);
    if (refocusKill_ && isVisible())
        ui_->Button1->setFocus();
    refocusKill_ = false;
}
