#include "main_form_for_test.h"

#include <QTest>

#include "ui/center_over_main_form.h"

std::unique_ptr<QMainWindow> ShowMainForm(const QRect& place) {
    auto mainForm = std::make_unique<QMainWindow>();
    mainForm->resize(place.size() - QSize(2 * kFrameWidth, 2 * kFrameWidth));
    mainForm->move(place.topLeft());
    mainForm->show();
    if (!QTest::qWaitForWindowExposed(mainForm.get()))
        qFatal("The main form was never shown");
    if (mainForm->frameGeometry() != place)
        qFatal("The main form's frame is not where the tests expect it");
    SetMainForm(mainForm.get());
    return mainForm;
}
