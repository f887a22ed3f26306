#include "ui/form_looks.h"

#include <QFontDatabase>
#include <QWidget>

namespace {

constexpr int kDesignedPointSize = 8;

}  // namespace

QFont FormFont() {
    const QString designed = QStringLiteral("MS Sans Serif");
    if (QFontDatabase::families().contains(designed, Qt::CaseInsensitive))
        return QFont(designed, kDesignedPointSize);
    // At the system's own size, longer texts would run under the buttons.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(kDesignedPointSize);
    return font;
}

void ApplyFormLooks(QWidget* form) {
    form->setFont(FormFont());
    form->setFixedSize(form->size());
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}
