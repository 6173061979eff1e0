#include "windows/choose_document.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <optional>

namespace skrilon::gui {
namespace {

std::optional<QString> next_answer;

// The file dialog speaks the program's language: Qt's own Russian texts, loaded when the dialog is
// first needed rather than at start-up. (Windows shows its own dialog in the system's language.)
void load_dialog_texts() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    auto* texts = new QTranslator(QCoreApplication::instance());
    if (texts->load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                    QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(texts);
    else
        delete texts;
}

}  // namespace

QString choose_document(QWidget* parent) {
    if (next_answer) {
        const QString answer = *next_answer;
        next_answer.reset();
        return answer;
    }
    load_dialog_texts();
    return QDir::toNativeSeparators(QFileDialog::getOpenFileName(parent));
}

void answer_next_choice(const QString& answer) {
    next_answer = answer;
}

}  // namespace skrilon::gui
