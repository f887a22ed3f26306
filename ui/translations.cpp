#include "ui/translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "frontend/translation.h"

namespace {

// The name of the translators InstallTranslations owns, so that a later
// call finds and replaces them.
constexpr char kTranslatorName[] = "quorvel-installed-translator";

std::string TranslateOperatorText(const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
}

void RemoveInstalledTranslators(QCoreApplication& app) {
    const auto translators =
        app.findChildren<QTranslator*>(QLatin1String(kTranslatorName), Qt::FindDirectChildrenOnly);
    for (QTranslator* translator : translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

QTranslator* NewTranslator(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    translator->setObjectName(QLatin1String(kTranslatorName));
    return translator;
}

}  // namespace

QStringList TranslationFolders() {
    const QDir program(QCoreApplication::applicationDirPath());
    return {program.filePath(QStringLiteral("translations")),
            QDir::cleanPath(program.filePath(QStringLiteral(QUORVEL_TRANSLATIONS_FROM_PROGRAM)))};
}

void InstallTranslations(QCoreApplication& app, const QLocale& language,
                         const QStringList& folders) {
    RemoveInstalledTranslators(app);
    quorvel::SetTranslator(&TranslateOperatorText);
    QTranslator* own = NewTranslator(app);
    bool loaded = false;
    for (const QString& folder : folders) {
        loaded = own->load(language, QStringLiteral("quorvel"), QStringLiteral("_"), folder);
        if (loaded)
            break;
    }
    if (!loaded) {
        delete own;
        return;
    }
    // Qt's standard buttons and dialogs speak the language the program's own
    // texts were found in, which is the first of the operator's languages that
    // the program has.
    QTranslator* qt = NewTranslator(app);
    if (qt->load(QLocale(own->language()), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    // Installed last, so it is asked first.
    QCoreApplication::installTranslator(own);
}

void InstallTranslations(QCoreApplication& app) {
    InstallTranslations(app, QLocale(), TranslationFolders());
}
