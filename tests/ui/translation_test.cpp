/*
 * Checks that every text a form or fleet job dialog shows went through a translation lookup, and
 * that real translations reach the window. A marking translator wraps each source text it is asked
 * for in double angle brackets, so any text with a letter that is shown unwrapped never passed
 * through a lookup. init installs the program's translations first and the marker after them.
 * cleanup removes the marker and resets translations, the quorvel translator and the default
 * locale to the C locale, so each test starts the same way. The language tests take the marker off
 * and install the built translations for one locale, then read menus, buttons, state widths,
 * messages and Qt's own buttons. The last test looks for access keys shared within one dialog.
 */
#include "frontend/translation.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTranslator>
#include <map>
#include <memory>

#include "qt_test_registry.h"
#include "ui/about_dialog.h"
#include "ui/application_forms.h"
#include "ui/fleet_job_dialog.h"
#include "ui/fleet_job_model.h"
#include "ui/ip_dialog.h"
#include "ui/kill_dialog.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui/password_dialog.h"
#include "ui/progress_dialog.h"
#include "ui/search_dialog.h"
#include "ui/translations.h"

namespace {

// Marks every text it is asked for, so that a text shown unmarked is one that
// never went through a translation.
class MarkingTranslator : public QTranslator {
public:
    // Claims to hold translations although no file is loaded, so the application treats it as a
    // real translator and asks it like any other.
    bool isEmpty() const override { return false; }
    // Answers every lookup whatever the context, disambiguation and count are. A null or empty
    // source gives an empty string, which Qt takes as no translation, so the next translator or
    // the source stands. Any other source comes back wrapped, for example "Start" as "<<Start>>".
    QString translate(const char*, const char* source, const char*, int) const override {
        if (source == nullptr || *source == '\0')
            return {};
        return QStringLiteral("<<") + QString::fromUtf8(source) + QStringLiteral(">>");
    }
};

// True only when the whole text is wrapped. A text that puts a translated part after an
// untranslated one, such as "Port <<4>>", fails because it does not start with the marks.
bool Marked(const QString& text) {
    return text.startsWith(QStringLiteral("<<")) && text.endsWith(QStringLiteral(">>"));
}

// A text an operator reads: one with a letter in it (port numbers and the
// like need no translation).
bool HasWords(const QString& text) {
    // A single letter of any script is enough. "8080", "0%" or an empty string has none, so it is
    // never reported.
    for (const QChar c : text)
        if (c.isLetter())
            return true;
    return false;
}

}  // namespace

class TranslationTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyTextOfEveryFormIsTranslated();
    void theFrontEndsMessagesAreTranslatedToo();
    void theWindowSpeaksTheOperatorsLanguageIfItHasIt_data();
    void theWindowSpeaksTheOperatorsLanguageIfItHasIt();
    void noTwoControlsOfADialogShareAnAccessKey_data();
    void noTwoControlsOfADialogShareAnAccessKey();

private:
    // Lives as long as the test object. init installs it and cleanup removes it, so the
    // application never holds a pointer to it after it is gone.
    MarkingTranslator translator_;
};

// The marker goes in after the program's translations, and the translator installed last is asked
// first, so the marker answers every lookup ahead of the real files.
void TranslationTest::init() {
    InstallTranslations(*qApp);
    QCoreApplication::installTranslator(&translator_);
}

// Undoes init in reverse order. It reinstalls translations for the C locale with no folders, hands
// quorvel::SetTranslator a null pointer and resets the default locale, so a language set by one
// data row does not carry into the next test.
void TranslationTest::cleanup() {
    QCoreApplication::removeTranslator(&translator_);
    InstallTranslations(*qApp, QLocale::c(), {});
    quorvel::SetTranslator(nullptr);
    QLocale::setDefault(QLocale::c());
}

// Every form and both kinds of job dialog are built while the marker is installed, so each text
// they fetch on construction comes back wrapped.
void TranslationTest::everyTextOfEveryFormIsTranslated() {
    const ApplicationForms forms;
    // The job dialogs with a device that has a password: every row is shown.
    std::vector<quorvel::FleetDevice> devices(2);
    devices[0].passwordSet = true;
    FleetJobDialog upgrade(quorvel::FleetJob::Upgrade({}, {}), quorvel::SteadyClock::Instance());
    quorvel::FleetJob rebootJob = quorvel::FleetJob::Command(quorvel::MakeRebootAction());
    rebootJob.Take(std::move(devices));
    FleetJobDialog reboot(std::move(rebootJob), quorvel::SteadyClock::Instance());
    // Set before the walk below, so any control that shows the image is checked in the state with
    // an image.
    upgrade.SetImage(QStringLiteral("image.hex"), 1024);
    QWidget* const windows[]{forms.frmMain(),   forms.frmSearch(), forms.frmIP(),
                             forms.frmPasswd(), forms.frmAbout(),  forms.frmProgress(),
                             forms.frmKill(),   &upgrade,          &reboot};
    QStringList untranslated;
    // Text without a letter is skipped, so empty tips, empty titles and bare numbers never count.
    // Each failure is listed with the owner's object name so that the message points at the
    // control.
    const auto check = [&](const QObject* owner, const QString& text) {
        if (HasWords(text) && !Marked(text))
            untranslated << owner->objectName() + QStringLiteral(": ") + text;
    };
    for (QWidget* window : windows) {
        check(window, window->windowTitle());
        for (const QLabel* label : window->findChildren<QLabel*>())
            check(label, label->text());
        for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
            check(button, button->text());
            check(button, button->toolTip());
        }
        for (const QMenu* menu : window->findChildren<QMenu*>())
            check(menu, menu->title());
        for (const QAction* action : window->findChildren<QAction*>()) {
            // Separators have no text. An action that opens a submenu takes its text from that
            // menu's title, which the menu loop above already checks.
            if (!action->isSeparator() && !action->menu()) {
                check(action, action->text());
                check(action, action->toolTip());
            }
        }
        // Header texts live in the model, not in a widget, so they are read column by column from
        // each view's model.
        for (const QTableView* view : window->findChildren<QTableView*>()) {
            const QAbstractItemModel* model = view->model();
            for (int column = 0; column < model->columnCount(); ++column)
                check(view, model->headerData(column, Qt::Horizontal).toString());
        }
    }
    // Every untranslated text is listed on its own line in the failure message, instead of the
    // test stopping at the first one.
    QVERIFY2(untranslated.isEmpty(), qPrintable(untranslated.join(QStringLiteral("\n"))));
}

void TranslationTest::theFrontEndsMessagesAreTranslatedToo() {
    const ApplicationForms forms;
    // MessageBoxSeam records the message that the click raises, so its text can be compared after
    // the click returns.
    const MessageBoxSeam seam;
    TfrmKill* kill = forms.frmKill();
    kill->SetPortsText(QStringLiteral("4"));
    kill->show();
    QVERIFY(QTest::qWaitForWindowExposed(kill));
    // Kill with no port marked: the refusal is the front-end layer's.
    QTest::mouseClick(kill->findChild<QPushButton*>(QStringLiteral("Button1")), Qt::LeftButton);
    // Exactly one message, and its whole text is wrapped, so the refusal was looked up under that
    // source text.
    QCOMPARE(seam.Messages().size(), std::size_t{1});
    QCOMPARE(seam.Messages().front().text, QStringLiteral("<<Please select at least one port!>>"));
}

void TranslationTest::theWindowSpeaksTheOperatorsLanguageIfItHasIt_data() {
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("tools");    // a menu of the window's form
    QTest::addColumn<QString>("start");    // a button of the window's code
    QTest::addColumn<QString>("refusal");  // the front-end layer's
    QTest::addColumn<QString>("cancel");   // Qt's own standard button
    QTest::newRow("German") << QStringLiteral("de_DE") << QStringLiteral("E&xtras")
                            << QStringLiteral("&Starten") << QStringLiteral("Ungültiges Passwort!")
                            << QStringLiteral("Abbrechen");
    // The Austrian row expects exactly the German texts, so a locale whose region has no file of
    // its own must fall back to its language's file.
    QTest::newRow("German in Austria")
        << QStringLiteral("de_AT") << QStringLiteral("E&xtras") << QStringLiteral("&Starten")
        << QStringLiteral("Ungültiges Passwort!") << QStringLiteral("Abbrechen");
    // No translation of the program's: Qt's stay English as well.
    QTest::newRow("French") << QStringLiteral("fr_FR") << QStringLiteral("&Tools")
                            << QStringLiteral("&Start") << QStringLiteral("Invalid password!")
                            << QStringLiteral("Cancel");
    // The source texts are English, so this row needs no translation file to pass.
    QTest::newRow("English") << QStringLiteral("en_US") << QStringLiteral("&Tools")
                             << QStringLiteral("&Start") << QStringLiteral("Invalid password!")
                             << QStringLiteral("Cancel");
}

void TranslationTest::theWindowSpeaksTheOperatorsLanguageIfItHasIt() {
    QFETCH(QString, language);
    QFETCH(QString, tools);
    QFETCH(QString, start);
    QFETCH(QString, refusal);
    QFETCH(QString, cancel);
    // The marker must come off first, or it would wrap every text this test compares.
    QCoreApplication::removeTranslator(&translator_);
    const QString qtGerman =
        QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_de.qm");
    // Only rows that expect Qt's German Cancel text need Qt's own German file. The French and
    // English rows run without it.
    if (cancel == QStringLiteral("Abbrechen") && !QFile::exists(qtGerman))
        QSKIP("Qt's German translation is not installed (Debian: qt6-translations-l10n)");
    // The default locale and the locale handed to InstallTranslations are both the row's language.
    // The folder list puts /nonexistent ahead of the built translations, so the lookup has to go
    // past a folder that holds none.
    QLocale::setDefault(QLocale(language));
    InstallTranslations(
        *qApp, QLocale(language),
        {QStringLiteral("/nonexistent"), QStringLiteral(QUORVEL_BUILT_TRANSLATIONS)});

    // The forms are built after the install, so their texts come out in the row's language.
    const ApplicationForms forms;
    const auto* menu = forms.frmMain()->findChild<QMenu*>(QStringLiteral("Tools1"));
    QVERIFY(menu != nullptr);
    QCOMPARE(menu->title(), tools);
    FleetJobDialog job(quorvel::FleetJob::Upgrade({}, {}), quorvel::SteadyClock::Instance());
    QStringList buttons;
    for (const QPushButton* button : job.findChildren<QPushButton*>())
        buttons << button->text();
    // On failure, the message lists the text of every push button in the job dialog.
    QVERIFY2(buttons.contains(start), qPrintable(buttons.join(QStringLiteral(", "))));
    // No device's state is cut, however long the language makes it.
    const auto* table = job.findChild<QTableView*>();
    using State = quorvel::FleetJobBoard::State;
    // Each of the six board states is measured in the table's own font. The State column must be
    // strictly wider than every one of them, so a longer word in another language is not cut off.
    for (const State state : {State::kWaiting, State::kRunning, State::kDone, State::kSkipped,
                              State::kFailed, State::kStopped}) {
        const QString text = FleetJobModel::StateText(state);
        QVERIFY2(table->columnWidth(FleetJobModel::kState) >
                     table->fontMetrics().horizontalAdvance(text),
                 qPrintable(text));
    }
    // quorvel::Tr returns a std::string, which is converted before it is compared with the row's
    // expected refusal.
    QCOMPARE(QString::fromStdString(quorvel::Tr("OperatorMessages", "Invalid password!")), refusal);
    const std::unique_ptr<QMessageBox> box =
        CreateConfirmation(forms.frmMain(), QStringLiteral("?"), QStringLiteral("!"));
    // The Cancel text of the confirmation box comes from Qt's translations, not the program's,
    // which is why it stays English for French.
    QCOMPARE(box->button(QMessageBox::Cancel)->text(), cancel);
}

void TranslationTest::noTwoControlsOfADialogShareAnAccessKey_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << QStringLiteral("en_US");
    QTest::newRow("German") << QStringLiteral("de_DE");
}

void TranslationTest::noTwoControlsOfADialogShareAnAccessKey() {
    QFETCH(QString, language);
    // Only the real translations are installed, so the keys compared are the ones an operator of
    // that language would press.
    QCoreApplication::removeTranslator(&translator_);
    InstallTranslations(*qApp, QLocale(language), {QStringLiteral(QUORVEL_BUILT_TRANSLATIONS)});
    const ApplicationForms forms;
    // With a device that has a password: every row is shown.
    const auto devices = [] {
        std::vector<quorvel::FleetDevice> two(2);
        two[0].passwordSet = true;
        return two;
    };
    quorvel::FleetJob upgradeJob = quorvel::FleetJob::Upgrade({}, {});
    upgradeJob.Take(devices());
    quorvel::FleetJob rebootJob = quorvel::FleetJob::Command(quorvel::MakeRebootAction());
    rebootJob.Take(devices());
    FleetJobDialog upgrade(std::move(upgradeJob), quorvel::SteadyClock::Instance());
    FleetJobDialog reboot(std::move(rebootJob), quorvel::SteadyClock::Instance());
    // The main form is left out, since clashes are looked for within one dialog at a time.
    QWidget* const dialogs[]{forms.frmSearch(), forms.frmIP(),   forms.frmPasswd(),
                             forms.frmAbout(),  forms.frmKill(), forms.frmProgress(),
                             &upgrade,          &reboot};
    QStringList faults;
    for (const QWidget* dialog : dialogs) {
        // A button's key, and a label's that hands the keyboard to its field.
        QStringList texts;
        for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
            texts << button->text();
        for (const QLabel* label : dialog->findChildren<QLabel*>())
            if (label->buddy() != nullptr)
                texts << label->text();
        // Maps each access key to the first text that holds it. try_emplace keeps that first text
        // and reports any later one as a clash.
        std::map<QString, QString> holders;
        for (const QString& text : texts) {
            // QKeySequence::mnemonic gives Alt with the letter after a single ampersand, in upper
            // case, and an empty sequence when there is none. So "&Start" and "&stop" both give
            // "Alt+S" and are reported.
            const QString key = QKeySequence::mnemonic(text).toString();
            if (key.isEmpty())
                continue;
            const auto [held, added] = holders.try_emplace(key, text);
            if (!added)
                faults << QStringLiteral("%1: \"%2\" and \"%3\" share %4")
                              .arg(dialog->windowTitle(), held->second, text, key);
        }
    }
    // The clashes of all dialogs and both languages' rows are reported together, one per line.
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

QUORVEL_QTEST(TranslationTest)
#include "translation_test.moc"
