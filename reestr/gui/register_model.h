#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "reestr/core/register_view.h"

namespace skrilon::reestr::gui {

// The table of the window: every number read so far, and of them those whose document name holds the
// text of «Поиск» (case aside). Rows come in pieces while the register is read.
class register_model : public QAbstractTableModel {
public:
    enum column { number_column, date_column, name_column, folder_column, state_column, column_count };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Adds numbers read, in order; those that the filter lets through show at once.
    void append(std::vector<entry> rows);
    // Shows only the numbers whose document name holds `text`; an empty text shows all.
    void set_filter(const QString& text);
    // All numbers read, and the one shown in a row of the table.
    std::size_t read_count() const { return rows_.size(); }
    const entry& shown(int row) const { return rows_[visible_[static_cast<std::size_t>(row)]]; }

private:
    bool passes(const entry& e) const;

    std::vector<entry> rows_;
    std::vector<std::size_t> visible_;
    std::string filter_;  // folded
};

}  // namespace skrilon::reestr::gui
