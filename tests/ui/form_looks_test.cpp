/*
 * Checks the shared look of the application's dialogs: the font FormFont returns, a fixed window
 * frame no smaller than each form's designed client area, and that a doubled font or longer texts
 * enlarge a form instead of clipping its controls. Each data-driven test takes a MakeForm factory
 * per row. Every row therefore builds a fresh dialog, which its unique_ptr destroys at the end of
 * the row.
 */
#include "ui/form_looks.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <memory>

#include "qt_test_registry.h"
#include "ui/about_dialog.h"
#include "ui/ip_dialog.h"
#include "ui/kill_dialog.h"
#include "ui/password_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/search_dialog.h"

using MakeForm = std::function<std::unique_ptr<QDialog>()>;
// Registers the factory type with Qt's meta-type system, which QTest::addColumn and QFETCH need
// before they can hold it in a data column.
Q_DECLARE_METATYPE(MakeForm)

class FormLooksTest : public QObject {
    Q_OBJECT

private slots:
    void fontIsTheDesignedOneOrTheSystemsDialogFont();
    void formsHaveAFixedFrameOfTheirSize_data();
    void formsHaveAFixedFrameOfTheirSize();
    void aLargerFontOrLongerTextsGrowTheFormInsteadOfClipping_data();
    void aLargerFontOrLongerTextsGrowTheFormInsteadOfClipping();
};

// Both branches expect 8 points; only the family changes, to the system's general font when the
// font database does not list the designed family.
void FormLooksTest::fontIsTheDesignedOneOrTheSystemsDialogFont() {
    const QFont font = FormFont();
    // Compared case-insensitively, so a family listed with other capitals still counts as present.
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive)) {
        QCOMPARE(font.family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(font.pointSize(), 8);
    } else {
        QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        QCOMPARE(font.pointSize(), 8);
    }
}

// Each row pairs a factory with the client size its form was designed at; the test treats that
// size as a lower bound, not as an exact size.
void FormLooksTest::formsHaveAFixedFrameOfTheirSize_data() {
    QTest::addColumn<MakeForm>("make");
    QTest::addColumn<QSize>("clientArea");
    QTest::newRow("TfrmIP") << MakeForm([] { return std::make_unique<TfrmIP>(); })
                            << QSize(283, 78);
    QTest::newRow("TfrmPasswd") << MakeForm([] { return std::make_unique<TfrmPasswd>(); })
                                << QSize(284, 75);
    QTest::newRow("TfrmAbout") << MakeForm([] { return std::make_unique<TfrmAbout>(); })
                               << QSize(358, 76);
}

void FormLooksTest::formsHaveAFixedFrameOfTheirSize() {
    QFETCH(MakeForm, make);
    QFETCH(QSize, clientArea);
    // Measured only after show(), once the window exists; qWaitForWindowExposed returns false, and
    // the row fails, if the window never appears.
    const std::unique_ptr<QDialog> form = make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // At least the designed size; larger where the style's buttons or the
    // font's texts need it. The operator cannot resize it.
    QVERIFY2(form->width() >= clientArea.width() && form->height() >= clientArea.height(),
             qPrintable(QStringLiteral("%1x%2").arg(form->width()).arg(form->height())));
    // Minimum and maximum both equal to the current size is what keeps the frame fixed.
    QCOMPARE(form->minimumSize(), form->size());
    QCOMPARE(form->maximumSize(), form->size());
    const Qt::WindowFlags flags = form->windowFlags();
    // Title and close button only: minimize, maximize and the context-help button must all be
    // absent.
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    // Compared with a fresh FormFont() call, so the form must carry exactly that font.
    QCOMPARE(form->font(), FormFont());
}

// Covers more forms than the frame test; the kill dialog gets a ports text of 32 before it is
// shown, so its grid has its full set of cells to lay out.
void FormLooksTest::aLargerFontOrLongerTextsGrowTheFormInsteadOfClipping_data() {
    QTest::addColumn<MakeForm>("make");
    QTest::newRow("TfrmIP") << MakeForm([] { return std::make_unique<TfrmIP>(); });
    QTest::newRow("TfrmPasswd") << MakeForm([] { return std::make_unique<TfrmPasswd>(); });
    QTest::newRow("TfrmAbout") << MakeForm([] { return std::make_unique<TfrmAbout>(); });
    QTest::newRow("TfrmProgress") << MakeForm([] { return std::make_unique<TfrmProgress>(); });
    QTest::newRow("TfrmSearch") << MakeForm([] { return std::make_unique<TfrmSearch>(); });
    QTest::newRow("TfrmKill") << MakeForm([] {
        auto kill = std::make_unique<TfrmKill>();
        kill->SetPortsText(QStringLiteral("32"));
        return kill;
    });
}

void FormLooksTest::aLargerFontOrLongerTextsGrowTheFormInsteadOfClipping() {
    QFETCH(MakeForm, make);
    const std::unique_ptr<QDialog> form = make();
    // As a translation or the operator's font settings would make them.
    QFont large = form->font();
    // Doubling, for example 8 points to 16, is the stress; setFont on the form reaches every child
    // that has no font of its own.
    large.setPointSize(large.pointSize() * 2);
    form->setFont(large);
    // Texts grow after the font change and before show(), so the first layout already has to fit
    // both.
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>())
        button->setText(button->text() + QStringLiteral(" and a good deal more"));
    for (QLabel* label : form->findChildren<QLabel*>()) {
        if (!label->text().isEmpty())
            label->setText(label->text() + QStringLiteral(" and a good deal more"));
    }
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QStringList clipped;
    // Only visible buttons, labels and line edits are judged: each must be at least its
    // minimumSizeHint in both directions and lie wholly inside the form.
    for (QWidget* widget : form->findChildren<QWidget*>()) {
        if (!widget->isVisible() ||
            (!qobject_cast<QAbstractButton*>(widget) && !qobject_cast<QLabel*>(widget) &&
             !qobject_cast<QLineEdit*>(widget)))
            continue;
        const QSize needed = widget->minimumSizeHint();
        // mapTo gives the widget's origin in form coordinates, so a widget nested in a group is
        // checked against the form itself, not against its direct parent.
        const QRect inForm(widget->mapTo(form.get(), QPoint(0, 0)), widget->size());
        // A button 75 wide whose longer text now needs 140 is listed, and so is one whose
        // rectangle reaches past the form's right edge.
        if (widget->width() < needed.width() || widget->height() < needed.height() ||
            !form->rect().contains(inForm))
            clipped << QStringLiteral("%1: %2x%3 at %4,%5, needs %6x%7")
                           .arg(widget->objectName())
                           .arg(widget->width())
                           .arg(widget->height())
                           .arg(inForm.x())
                           .arg(inForm.y())
                           .arg(needed.width())
                           .arg(needed.height());
    }
    // Every offender is joined into the failure message, one per line, so a single run names all
    // the clipped widgets.
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("\n"))));
    // The grown form must still have a fixed size.
    QCOMPARE(form->minimumSize(), form->size());
    QCOMPARE(form->maximumSize(), form->size());
}

// Registers the class with the test runner; the moc include below provides the meta-object code
// for a Q_OBJECT class that is defined in a .cpp file.
QUORVEL_QTEST(FormLooksTest)
#include "form_looks_test.moc"
