// The one QtTest executable: the application as QTEST_MAIN makes it for
// widget tests, then the classes asked for (qt_test_registry.h).

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "qt_test_registry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    // The windows keep their settings where no user's are.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settings.path());
    QApplication::setOrganizationName(QStringLiteral("quorvel-tests"));
    return quorvel::test::RunQtTests(argc, argv);
}
