#include "windows/choose_document.h"

#include <QWidget>
#include <optional>

#ifdef _WIN32
#include <windows.h>
// kept after windows.h, as the SDK headers expect
#include <shobjidl.h>
#else
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#endif

namespace skrilon::gui {
namespace {

std::optional<QString> next_answer, next_save;

#ifdef _WIN32

// COM made ready for one dialog, as every action of the program makes it ready for its own call; Qt's
// windows plugin already keeps this thread an apartment, so on it this only counts up and down.
struct com_for_a_dialog {
    HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    com_for_a_dialog() = default;
    ~com_for_a_dialog() {
        if (SUCCEEDED(hr)) ::CoUninitialize();
    }
    com_for_a_dialog(const com_for_a_dialog&) = delete;
    com_for_a_dialog& operator=(const com_for_a_dialog&) = delete;
};

// Shows one of Windows' item dialogs over `parent` and takes the file it gives: a path of the file system
// (FOS_FORCEFILESYSTEM), with the working directory left as it was (FOS_NOCHANGEDIR, among the defaults,
// kept). Empty for a cancel. Releases the dialog.
QString show_item_dialog(IFileDialog* dialog, QWidget* parent, FILEOPENDIALOGOPTIONS more) {
    QString chosen;
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options)))
        dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | more);
    HWND owner = parent ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    // Show returns HRESULT_FROM_WIN32(ERROR_CANCELLED) for a cancel: no result then.
    if (SUCCEEDED(dialog->Show(owner))) {
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = QString::fromWCharArray(path);
                ::CoTaskMemFree(path);
            }
            item->Release();
        }
    }
    dialog->Release();
    return chosen;
}

// Windows' own open-file dialog (the common item dialog, through COM): its default title, no starting folder, all
// files, one file that must exist. Qt's dialog would not do: it sets a title and a starting folder of its own and keeps
// its history in the registry. The item dialog never changes the working directory.
QString show_dialog(QWidget* parent) {
    const com_for_a_dialog com;
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
        return {};
    return show_item_dialog(dialog, parent, FOS_FILEMUSTEXIST);
}

// Windows' own save dialog (the Qt build for Windows carries no file dialog of its own), asking before
// it replaces a file.
QString show_save_dialog(QWidget* parent, const QString& suggested) {
    const com_for_a_dialog com;
    IFileSaveDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
        return {};
    const COMDLG_FILTERSPEC types[] = {{L"CSV (разделители — точка с запятой)", L"*.csv"}, {L"Все файлы", L"*.*"}};
    dialog->SetFileTypes(2, types);
    dialog->SetDefaultExtension(L"csv");
    dialog->SetFileName(reinterpret_cast<const wchar_t*>(suggested.utf16()));
    return show_item_dialog(dialog, parent, FOS_OVERWRITEPROMPT);
}

#else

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

QString show_dialog(QWidget* parent) {
    load_dialog_texts();
    return QDir::toNativeSeparators(QFileDialog::getOpenFileName(parent));
}

QString show_save_dialog(QWidget* parent, const QString& suggested) {
    load_dialog_texts();
    return QDir::toNativeSeparators(QFileDialog::getSaveFileName(
        parent, QStringLiteral("Сохранить журнал в CSV"), suggested, QStringLiteral("CSV (*.csv);;Все файлы (*)")));
}

#endif

}  // namespace

QString choose_document(QWidget* parent) {
    if (next_answer) {
        const QString answer = *next_answer;
        next_answer.reset();
        return answer;
    }
    return show_dialog(parent);
}

void answer_next_choice(const QString& answer) {
    next_answer = answer;
}

QString choose_csv_target(QWidget* parent, const QString& suggested) {
    if (next_save) {
        const QString answer = *next_save;
        next_save.reset();
        return answer;
    }
    return show_save_dialog(parent, suggested);
}

void answer_next_save(const QString& answer) {
    next_save = answer;
}

}  // namespace skrilon::gui
