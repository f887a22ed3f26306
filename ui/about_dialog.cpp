#include "ui/about_dialog.h"

#include <QKeyEvent>
#include <QShowEvent>

#include "ui/center_over_main_form.h"
#include "ui/form_looks.h"
#include "ui/pictures_resource.h"
#include "ui_about_dialog.h"

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TfrmAbout>()) {
    ui_->setupUi(this);
    ApplyFormLooks(this);
    ui_->Image1->setPixmap(
        RenderPicture(kAppIconPicture, ui_->Image1->size(), ui_->Image1->devicePixelRatioF()));
    connect(ui_->Button1, &QPushButton::clicked, this, &QDialog::accept);
}

TfrmAbout::~TfrmAbout() = default;

void TfrmAbout::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    ui_->Label1->setText(tr("Quorvel series terminal server utility"));
    ui_->Label2->setText(tr("Ver %1.%2").arg(QUORVEL_VERSION_MAJOR).arg(QUORVEL_VERSION_MINOR));
    CenterOverMainForm(this);
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // OK is the cancel button too: Esc closes with OK, not with a rejection.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        ui_->Button1->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
