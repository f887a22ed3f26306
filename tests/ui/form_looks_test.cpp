#include "ui/form_looks.h"

#include <QDialog>
#include <QFontDatabase>
#include <QTest>
#include <functional>
#include <memory>

#include "qt_test_registry.h"
#include "ui/about_dialog.h"
#include "ui/ip_dialog.h"
#include "ui/password_dialog.h"

using MakeForm = std::function<std::unique_ptr<QDialog>()>;
Q_DECLARE_METATYPE(MakeForm)

class FormLooksTest : public QObject {
    Q_OBJECT

private slots:
    void fontIsTheDesignedOneOrTheSystemsDialogFont();
    void formsHaveAFixedFrameOfTheirSize_data();
    void formsHaveAFixedFrameOfTheirSize();
};

void FormLooksTest::fontIsTheDesignedOneOrTheSystemsDialogFont() {
    const QFont font = FormFont();
    if (QFontDatabase::families().contains(QStringLiteral("MS Sans Serif"), Qt::CaseInsensitive)) {
        QCOMPARE(font.family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(font.pointSize(), 8);
    } else {
        QCOMPARE(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
        QCOMPARE(font.pointSize(), 8);
    }
}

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
    const std::unique_ptr<QDialog> form = make();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    QCOMPARE(form->size(), clientArea);
    QCOMPARE(form->minimumSize(), clientArea);
    QCOMPARE(form->maximumSize(), clientArea);
    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QCOMPARE(form->font(), FormFont());
}

QUORVEL_QTEST(FormLooksTest)
#include "form_looks_test.moc"
