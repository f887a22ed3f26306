#include "ui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "frontend/translation.h"

namespace {

std::string TranslateOperatorText(const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
}

}  // namespace

QStringList TranslationFolders() {
    return {QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
            QStringLiteral(QUORVEL_TRANSLATIONS_DIR)};
}

void InstallTranslations(QCoreApplication& app) {
    const QLocale language;
    auto* qt = new QTranslator(&app);
    if (qt->load(language, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    auto* own = new QTranslator(&app);
    for (const QString& folder : TranslationFolders()) {
        if (own->load(language, QStringLiteral("quorvel"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(own);
            break;
        }
    }
    quorvel::SetTranslator(&TranslateOperatorText);
}
