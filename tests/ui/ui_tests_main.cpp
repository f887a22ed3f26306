// The one QtTest executable: the application as QTEST_MAIN makes it for
// widget tests, then the classes asked for (qt_test_registry.h).

#include <QApplication>

#include "qt_test_registry.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    return quorvel::test::RunQtTests(argc, argv);
}
