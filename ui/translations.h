#pragma once

#include <QStringList>

class QCoreApplication;

// Where the program looks for its translations (quorvel_<language>.qm):
// beside the program in a build tree, then where it is installed.
QStringList TranslationFolders();

// Loads the translation for the operator's language, Qt's own for its
// standard buttons, and routes the front-end layer's texts through the
// same translation. Without a translation every text stays in English.
void InstallTranslations(QCoreApplication& app);
