#include "ui/form_looks.h"

#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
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
    // The form is as large as its contents need, and no larger: a longer
    // text or another font makes it grow instead of clipping.
    if (QLayout* layout = form->layout())
        layout->setSizeConstraint(QLayout::SetFixedSize);
    else
        form->setFixedSize(form->size());
    form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
}

void ShowWrappedLabel(QLabel* label, const QString& text, int width) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
    label->setFixedWidth(width);
    label->setFixedHeight(text.isEmpty() ? 0 : label->heightForWidth(width));
}
