#include "ui/search_dialog.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QShowEvent>

#include "ui/center_over_main_form.h"
#include "ui/form_looks.h"
#include "ui/pictures_resource.h"
#include "ui_search_dialog.h"

namespace {

constexpr int kFrameMs = 700;
constexpr int kFrameSize = 138;

}  // namespace

TfrmSearch::TfrmSearch(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TfrmSearch>()), firstTickMs_(kFirstTickMs) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFont(FormFont());
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    images_ = {ui_->Image1, ui_->Image2, ui_->Image3, ui_->Image4, ui_->Image5,
               ui_->Image6, ui_->Image7, ui_->Image8, ui_->Image9};
    LoadPictures();
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const QString path = QStringLiteral(":/pictures/search-frame-%1.svg").arg(i + 1);
        images_[i]->setPixmap(
            RenderPicture(path, QSize(kFrameSize, kFrameSize), devicePixelRatioF()));
    }
    timer1_.setObjectName(QStringLiteral("Timer1"));
    // Coarse timers may fire 5 % early; a frame must never come before its time.
    timer1_.setTimerType(Qt::PreciseTimer);
    frameTimer_.setTimerType(Qt::PreciseTimer);
    connect(&timer1_, &QTimer::timeout, this, &TfrmSearch::Timer1Timer);
    frameTimer_.setInterval(kFrameMs);
    connect(&frameTimer_, &QTimer::timeout, this, &TfrmSearch::FrameTimerTimer);
    connect(ui_->btnStop, &QPushButton::clicked, this, &TfrmSearch::reject);
}

TfrmSearch::~TfrmSearch() = default;

void TfrmSearch::SetTimeline(int firstTickMs, int frameMs) {
    firstTickMs_ = firstTickMs;
    frameTimer_.setInterval(frameMs);
}

void TfrmSearch::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    CenterOverMainForm(this);
    searchStarted_ = 0;
    frameStep_ = 0;
    ui_->btnStop->setEnabled(true);
    BringToFront(1);
    timer1_.setInterval(firstTickMs_);
    timer1_.start();
}

void TfrmSearch::reject() {
    if (searchStarted_ != 0 && isVisible() && ui_->btnStop->isEnabled()) {
        ui_->btnStop->setEnabled(false);
        emit StopRequested();
    }
}

void TfrmSearch::closeEvent(QCloseEvent* event) {
    event->ignore();
    reject();
}

void TfrmSearch::Timer1Timer() {
    if (searchStarted_ != 0)
        return;
    searchStarted_ = 1;
    timer1_.stop();
    frameTimer_.start();
    if (search_)
        search_();
    frameTimer_.stop();
    accept();
}

void TfrmSearch::FrameTimerTimer() {
    if (frameStep_ >= 0 && frameStep_ <= 7)
        BringToFront(frameStep_ + 2);
    ++frameStep_;
}

void TfrmSearch::BringToFront(int frame) {
    images_[static_cast<std::size_t>(frame - 1)]->raise();
    frameShown_ = frame;
}
