#include "ui/center_over_main_form.h"

#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

QPointer<QWidget>& MainFormSlot() {
    static QPointer<QWidget> mainForm;
    return mainForm;
}

// One axis of the rule; C++ division rounds toward zero as the rule wants.
int CenteredCoordinate(int mainStart, int mainLength, int length, int screenStart,
                       int screenLength) {
    int start = mainStart + (mainLength - length) / 2;
    if (start < screenStart)
        start = screenStart;
    if (screenStart + screenLength - length < start)
        start = screenStart + screenLength - length;
    return start;
}

}  // namespace

void SetMainForm(QWidget* mainForm) {
    MainFormSlot() = mainForm;
}

QWidget* MainForm() {
    return MainFormSlot().data();
}

QPoint CenteredOverMainForm(const QRect& mainForm, const QSize& dialog, const QRect& screen) {
    return {CenteredCoordinate(mainForm.left(), mainForm.width(), dialog.width(), screen.left(),
                               screen.width()),
            CenteredCoordinate(mainForm.top(), mainForm.height(), dialog.height(), screen.top(),
                               screen.height())};
}

void CenterOverMainForm(QWidget* dialog) {
    const QWidget* mainForm = MainForm();
    if (dialog == nullptr || mainForm == nullptr)
        return;
    const QScreen* screen = mainForm->screen();
    if (screen == nullptr)
        return;
    // Sized to what it shows now, so that its centre is where it will stand.
    if (QLayout* layout = dialog->layout())
        layout->activate();
    dialog->move(CenteredOverMainForm(mainForm->frameGeometry(), dialog->frameGeometry().size(),
                                      screen->geometry()));
}
