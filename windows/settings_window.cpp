#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringDecoder>

#include "filing/register.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "os/quote.h"
#include "windows/handlers.h"
#include "windows/main_window.h"
#include "windows/secondary_windows.h"
#include "windows/window_parts.h"

namespace skrilon::gui {
namespace {

struct row {
    QLabel* label;
    QLineEdit* field;
    QPushButton* button;
};

// A setting as the field's text, character for character. QString::fromStdString would drop a byte-order
// mark at the start, which the links folder of a UTF-8 sett.txt may begin with: the field would hide it
// and an unedited "Изменить" would write the line without it.
QString exact_text(const std::string& utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

// One label, field and "Изменить" of the window. The field is this window's own copy of the setting,
// holding exactly the text that mas held, a trailing line break included, so an unedited apply writes
// back what the file already has.
row make_row(QWidget* win, const char* name, const QString& label, int index) {
    row r;
    r.label = new QLabel(label, win);
    r.label->setObjectName(QStringLiteral("lab_%1").arg(QLatin1String(name)));
    r.label->hide();
    r.field = new QLineEdit(win);
    r.field->setObjectName(QStringLiteral("ent_%1").arg(QLatin1String(name)));
    r.field->hide();
    set_width_in_chars(r.field, 40);
    // A settings file of two lines holds no count: the window stops here, with nothing placed.
    if (static_cast<std::size_t>(index) >= mas.size())
        throw failure("The settings window cannot show the count: the settings file " +
                      in_quotes(from_path(sett.path)) + " has no third line.");
    r.field->insert(exact_text(mas[static_cast<std::size_t>(index)]));
    r.button = new QPushButton(QStringLiteral("Изменить"), win);
    r.button->hide();
    QLineEdit* field = r.field;
    // Under the register's lock, the file first, then memory: mas never takes a value that sett.txt did
    // not.
    on_left_press(r.button, [field, index] { change_setting(sett, mas, index, field->text().toStdString()); });
    return r;
}

}  // namespace

void settings(QWidget* root) {
    QGridLayout* grid = make_secondary_window(root, "win_sett", QStringLiteral("Настройки"));
    QWidget* win_sett = grid->parentWidget();
    // A failure while the fields are filled leaves the window up with its title and nothing placed.
    struct show_at_end {
        QWidget* w;
        ~show_at_end() { w->show(); }
    } shown{win_sett};

    // Made in the order files, links, count (which is the Tab order), shown in the order links, files,
    // count.
    const row files = make_row(win_sett, "files", QStringLiteral("Путь сохранения файлов:"), setting::files_folder);
    files.button->setObjectName(QStringLiteral("but_chf"));
    const row links = make_row(win_sett, "links", QStringLiteral("Путь сохранения ссылок:"), setting::links_folder);
    links.button->setObjectName(QStringLiteral("but_chl"));
    const row count = make_row(win_sett, "count", QStringLiteral("Нынешнее количество файлов:"), setting::count);
    count.button->setObjectName(QStringLiteral("but_chc"));

    int r = 0;
    for (const row* place : {&links, &files, &count}) {
        grid->addWidget(place->label, r, 0, 1, 2, Qt::AlignLeft);
        grid->addWidget(place->field, r + 1, 0);
        grid->addWidget(place->button, r + 1, 1);
        for (QWidget* w : {static_cast<QWidget*>(place->label), static_cast<QWidget*>(place->field),
                           static_cast<QWidget*>(place->button)})
            w->show();
        r += 2;
    }
}

}  // namespace skrilon::gui
