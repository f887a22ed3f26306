#include <QApplication>
#include <QMainWindow>

#include "ui/application_title.h"
#include "ui/center_over_main_form.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quorvel-utility"));
    QApplication::setApplicationVersion(QStringLiteral(QUORVEL_VERSION));

    // Stands in for the main window until it is written.
    QMainWindow mainWindow;
    mainWindow.setWindowTitle(ApplicationTitle());
    SetMainForm(&mainWindow);
    mainWindow.show();
    return QApplication::exec();
}
