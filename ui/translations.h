#pragma once

#include <QStringList>

class QCoreApplication;
class QLocale;

// Where the program looks for its translations (quorvel_<language>.qm):
// beside the program in a build tree, then where the install puts them
// (share/quorvel/translations beside the program's bin folder).
QStringList TranslationFolders();

// Loads the translation for the operator's language from the first of the
// folders that has one, and routes the front-end layer's texts through it.
// Qt's own translation (standard buttons, file dialogs) is loaded for the
// language of the program's translation only: for a language the program
// lacks, every text stays in English, Qt's too. Replaces the translations
// an earlier call installed.
void InstallTranslations(QCoreApplication& app, const QLocale& language,
                         const QStringList& folders);

// The same for the operator's language (the environment's) and the
// program's folders.
void InstallTranslations(QCoreApplication& app);
