/*
 * Builds the register's window and keeps slow reading off its thread. One worker opens the
 * register and sends its rows in pieces, another runs the check on demand; both hand results back
 * as queued calls, so widgets and members change only on the window's own thread. The open reader
 * is shared by the window and its workers and stays null until opening succeeds, which the actions
 * test first. The status line is rebuilt from the reader, the model, the search text and the last
 * note whenever one of them changes.
 */
#include "reestr/gui/register_window.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "filing/filing.h"
#include "os/failure.h"
#include "os/path_text.h"
#include "reestr/core/check.h"
#include "reestr/core/csv.h"
#include "reestr/core/text.h"
#include "reestr/gui/register_model.h"
#include "windows/choose_document.h"

namespace skrilon::reestr::gui {
namespace {

// The first piece is small so the first rows show at once; the rest come in larger pieces.
constexpr std::uint64_t first_piece = 200;
constexpr std::uint64_t piece = 2000;

// Always grouped the Russian way, whatever the system's locale.
QString grouped(std::uint64_t n) {
    return QLocale(QLocale::Russian).toString(static_cast<qulonglong>(n));
}

class register_window : public QWidget {
public:
    explicit register_window(const sett_file& file) : file_(file) {
        // Closing destroys the window, which is what runs the destructor that waits for the
        // workers.
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("win_reestr"));
        setWindowTitle(QStringLiteral("Реестр писем"));
        setWindowIcon(QIcon(QStringLiteral(":/skrilon-64.png")));

        auto* lab_search = new QLabel(QStringLiteral("Поиск:"), this);
        ent_search_ = new QLineEdit(this);
        ent_search_->setObjectName(QStringLiteral("ent_search"));
        ent_search_->setClearButtonEnabled(true);
        lab_search->setBuddy(ent_search_);
        but_check_ = new QPushButton(QStringLiteral("Проверить"), this);
        but_check_->setObjectName(QStringLiteral("but_check"));
        but_csv_ = new QPushButton(QStringLiteral("Сохранить CSV…"), this);
        but_csv_->setObjectName(QStringLiteral("but_csv"));

        table_ = new QTableView(this);
        table_->setObjectName(QStringLiteral("table"));
        // As a child of the window the model is deleted with it, like the widgets.
        model_ = new register_model(this);
        table_->setModel(model_);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::SingleSelection);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table_->setWordWrap(false);
        table_->verticalHeader()->hide();
        // Every row as high as one line: a table of 100,000 numbers never measures its rows.
        table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        table_->verticalHeader()->setDefaultSectionSize(table_->fontMetrics().height() + 6);
        QHeaderView* header = table_->horizontalHeader();
        header->setSectionResizeMode(QHeaderView::Interactive);
        header->setStretchLastSection(false);
        const int ch = table_->fontMetrics().averageCharWidth();
        // The number and the date as wide as their widest text, with the cell's margins.
        const QFontMetrics fm = table_->fontMetrics();
        table_->setColumnWidth(register_model::number_column, fm.horizontalAdvance(QStringLiteral("0000000")) + ch * 2);
        table_->setColumnWidth(register_model::date_column,
                               fm.horizontalAdvance(QStringLiteral("00.00.0000 00:00")) + ch * 2);
        table_->setColumnWidth(register_model::name_column, ch * 36);
        table_->setColumnWidth(register_model::folder_column, ch * 36);
        header->setSectionResizeMode(register_model::state_column, QHeaderView::Stretch);

        lab_status_ = new QLabel(this);
        lab_status_->setObjectName(QStringLiteral("lab_status"));
        lab_status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Its sentences quote folder and file names, which any clerk may choose: a name that looks like
        // markup is shown as it is written, not rendered.
        lab_status_->setTextFormat(Qt::PlainText);
        lab_status_->setWordWrap(true);

        auto* top = new QHBoxLayout;
        top->addWidget(lab_search);
        top->addWidget(ent_search_, 1);
        top->addWidget(but_check_);
        top->addWidget(but_csv_);
        auto* layout = new QVBoxLayout(this);
        layout->addLayout(top);
        layout->addWidget(table_, 1);
        layout->addWidget(lab_status_);
        resize(ch * 150, table_->verticalHeader()->defaultSectionSize() * 30);

        // The filter goes first, because the count below the table is taken from the filtered
        // rows.
        connect(ent_search_, &QLineEdit::textChanged, this, [this](const QString& text) {
            model_->set_filter(text);
            show_count();
        });
        // A new filter resets the model and with it the current row, so Enter after typing opens
        // the first document found.
        connect(ent_search_, &QLineEdit::returnPressed, this, [this] {
            const QModelIndex current = table_->currentIndex();
            if (current.isValid())
                open_row(current.row());
            else if (model_->rowCount() > 0)
                open_row(0);
        });
        connect(table_, &QAbstractItemView::activated, this, [this](const QModelIndex& i) { open_row(i.row()); });
        connect(but_check_, &QPushButton::clicked, this, [this] { start_check(); });
        connect(but_csv_, &QPushButton::clicked, this, [this] { save_csv(); });

        // Comes last, since it sets the buttons and the status line made above.
        start_loading();
    }

    // Workers post to this object, so it must outlive them. The loader sees the flag between
    // pieces and ends early; the check does not look at it, so closing during a check waits until
    // it is done. A pointer is null when its thread never started or is already deleted.
    ~register_window() override {
        *stop_ = true;
        for (QThread* t : {loader_.data(), checker_.data()})
            if (t) t->wait();
    }

private:
    // reader_ stays null after this, so show_count() returns at once and typing in the search
    // field does not overwrite the sentence.
    void failed(const QString& sentence) {
        lab_status_->setText(sentence);
        but_check_->setEnabled(false);
        but_csv_->setEnabled(false);
    }

    void show_count() {
        if (!reader_) return;
        const std::uint64_t total = reader_->count();
        QString text =
            loaded_ ? QStringLiteral("Номеров: %1").arg(grouped(total))
                    : QStringLiteral("Читается реестр: %1 из %2…").arg(grouped(model_->read_count()), grouped(total));
        if (!ent_search_->text().isEmpty())
            text += QStringLiteral("; найдено: %1").arg(grouped(static_cast<std::uint64_t>(model_->rowCount())));
        // Each arriving piece rewrites the label, so a message has to live in note_ to stay
        // visible while rows are still being read.
        if (!note_.isEmpty()) text += QStringLiteral("\n") + note_;
        lab_status_->setText(text);
    }

    // The register is opened (sett.txt, the links folder listed: slow on a network share with many
    // numbers) and its numbers read on a thread of their own, and handed to the window in pieces; until
    // it is open the buttons wait.
    void start_loading() {
        but_check_->setEnabled(false);
        but_csv_->setEnabled(false);
        lab_status_->setText(QStringLiteral("Читается реестр…"));
        const sett_file file = file_;
        // The thread gets its own share of the flag and a copy of the settings, so it reads no
        // members of the window.
        const auto stop = stop_;
        QPointer<register_window> self(this);
        loader_ = QThread::create([file, stop, self] {
            std::shared_ptr<const register_reader> reader;
            try {
                reader = std::make_shared<const register_reader>(file);
            } catch (const failure& e) {
                const QString sentence = QString::fromUtf8(e.what());
                // Queued, because the label and buttons may be touched only on the window's
                // thread; self is tested again when the call runs there.
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, sentence] {
                        if (self) self->failed(sentence);
                    },
                    Qt::QueuedConnection);
                return;
            }
            // Posted before any rows, and calls queued to one object run in the order posted, so
            // reader_ is set by the time take() runs.
            QMetaObject::invokeMethod(
                self.data(),
                [self, reader] {
                    if (self) self->opened(reader);
                },
                Qt::QueuedConnection);
            const std::uint64_t total = reader->count();
            // Numbers count from 1. An empty register skips the loop, and opened() marks it as
            // loaded.
            std::uint64_t next = 1;
            while (next <= total && !*stop) {
                // With 5000 numbers the pieces are 1–200, 201–2200, 2201–4200 and 4201–5000; the
                // last is cut to the 800 that remain, and next becomes 5001, which sets last.
                const std::uint64_t n = std::min<std::uint64_t>(next == 1 ? first_piece : piece, total - next + 1);
                std::vector<entry> rows = read_range(*reader, next, next + n - 1);
                next += n;
                const bool last = next > total;
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, rows = std::move(rows), last]() mutable {
                        if (self) self->take(std::move(rows), last);
                    },
                    Qt::QueuedConnection);
            }
        });
        // The thread object deletes itself once finished, and the QPointer turns null with it.
        connect(loader_, &QThread::finished, loader_, &QObject::deleteLater);
        loader_->start(QThread::LowPriority);
    }

    void opened(const std::shared_ptr<const register_reader>& reader) {
        reader_ = reader;
        // No piece follows for an empty register, so it counts as loaded right away.
        loaded_ = reader_->count() == 0;
        but_check_->setEnabled(true);
        but_csv_->setEnabled(true);
        show_count();
    }

    void take(std::vector<entry> rows, bool last) {
        // Appended before the count is shown, as the progress is the number of rows in the model.
        model_->append(std::move(rows));
        loaded_ = last;
        show_count();
    }

    void open_row(int row) {
        // Rows show only after opening, but the row is still checked because shown() does not do
        // it.
        if (row < 0 || row >= model_->rowCount() || !reader_) return;
        const entry& e = model_->shown(row);
        try {
            open_by_number(*file_.os, reader_->mas(), decimal(e.number));
            // Success clears the note, so an earlier failure does not stay below the table; a
            // failure replaces it and the window goes on working.
            note_.clear();
        } catch (const failure& ex) {
            note_ = QString::fromUtf8(ex.what());
            qWarning("%s", ex.what());
        }
        show_count();
    }

    void start_check() {
        // One check at a time: checking_ stays set until show_findings() clears it on this thread.
        if (!reader_ || checking_) return;
        checking_ = true;
        but_check_->setEnabled(false);
        note_ = QStringLiteral("Проверка…");
        show_count();
        // The worker's own share keeps the reader alive for as long as the check runs.
        const auto reader = reader_;
        QPointer<register_window> self(this);
        checker_ = QThread::create([reader, self] {
            QString text, why;
            bool whole = false;
            try {
                const std::vector<finding> found = check_register(*reader);
                // Stays false when the check fails, so a register that could not be read is never
                // reported as whole; why then carries the reason.
                whole = found.empty();
                for (const finding& f : found)
                    text += QString::fromStdString(finding_line(f)) + QLatin1Char('\n');
            } catch (const failure& e) {
                why = QString::fromUtf8(e.what());
            }
            QMetaObject::invokeMethod(
                self.data(),
                [self, text, whole, why] {
                    if (self) self->show_findings(text, whole, why);
                },
                Qt::QueuedConnection);
        });
        connect(checker_, &QThread::finished, checker_, &QObject::deleteLater);
        checker_->start();
    }

    // The check's findings in a window of their own; a check that could not read the register says why
    // below the table instead.
    void show_findings(const QString& text, bool whole, const QString& why) {
        // Cleared before the outcome is looked at, so that a failed check can be started again
        // too.
        checking_ = false;
        but_check_->setEnabled(true);
        if (!why.isEmpty()) {
            note_ = why;
            qWarning("%s", qPrintable(why));
            show_count();
            return;
        }
        // Each finding was added with a line break after it, so the breaks give the number of
        // findings: three lines, three breaks.
        note_ = whole ? QStringLiteral("Проверка: замечаний нет, реестр цел.")
                      : QStringLiteral("Проверка: замечаний — %1.").arg(text.count(QLatin1Char('\n')));
        show_count();
        // Shown without blocking, so the clerk can look up rows in the table while reading the
        // findings. It deletes itself when closed, or goes with the window.
        auto* win_check = new QDialog(this);
        win_check->setAttribute(Qt::WA_DeleteOnClose);
        win_check->setObjectName(QStringLiteral("win_check"));
        win_check->setWindowTitle(QStringLiteral("Проверка реестра"));
        auto* lab = new QLabel(whole ? QStringLiteral("Замечаний нет: реестр цел.")
                                     : QStringLiteral("Замечания (номер, что найдено, путь):"),
                               win_check);
        auto* findings = new QPlainTextEdit(win_check);
        findings->setObjectName(QStringLiteral("text_findings"));
        findings->setReadOnly(true);
        findings->setLineWrapMode(QPlainTextEdit::NoWrap);
        findings->setPlainText(text);
        auto* close = new QPushButton(QStringLiteral("Закрыть"), win_check);
        connect(close, &QPushButton::clicked, win_check, &QDialog::close);
        auto* layout = new QVBoxLayout(win_check);
        layout->addWidget(lab);
        layout->addWidget(findings, 1);
        layout->addWidget(close, 0, Qt::AlignRight);
        win_check->resize(width() * 3 / 4, height() * 2 / 3);
        // With nothing found, the label says it all and the empty text field is left out.
        if (whole) findings->hide();
        win_check->show();
    }

    void save_csv() {
        if (!reader_) return;
        const QString chosen = skrilon::gui::choose_csv_target(this, QStringLiteral("журнал.csv"));
        // A cancelled choice leaves the previous note standing.
        if (chosen.isEmpty()) return;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        try {
            // Given the reader and not the model, so neither the filter nor the loading progress
            // affects the export. It runs on the window's thread, which does not answer until it
            // returns; hence the wait cursor.
            export_journal(*reader_, to_path(chosen.toStdString()), csv_encoding::utf8);
            note_ = QStringLiteral("Журнал сохранён: %1").arg(chosen);
        } catch (const failure& e) {
            note_ = QString::fromUtf8(e.what());
            qWarning("%s", e.what());
        }
        // Placed after the catch, so a failed export gives the normal cursor back as well.
        QApplication::restoreOverrideCursor();
        show_count();
    }

    sett_file file_;
    std::shared_ptr<const register_reader> reader_;
    // Shared with the loader and atomic, since the window sets it while that thread reads it.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    QPointer<QThread> loader_, checker_;
    // True once the last piece has arrived; it switches the status line from progress to the
    // total.
    bool loaded_ = false;
    bool checking_ = false;
    QString note_;
    register_model* model_ = nullptr;
    QLineEdit* ent_search_ = nullptr;
    QPushButton* but_check_ = nullptr;
    QPushButton* but_csv_ = nullptr;
    QTableView* table_ = nullptr;
    QLabel* lab_status_ = nullptr;
};

}  // namespace

// The window has no parent and deletes itself on closing, so a caller must neither delete it
// afterwards nor keep using the pointer.
QWidget* make_register_window(const sett_file& file) {
    return new register_window(file);
}

int run_window(const sett_file& file) {
    QWidget* w = make_register_window(file);
    w->show();
    // Returns once the last window is closed, Qt's default; w may be gone by then and is not used
    // again.
    return QApplication::exec();
}

}  // namespace skrilon::reestr::gui
