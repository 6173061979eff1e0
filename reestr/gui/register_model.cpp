/*
 * Holds the rows read so far and shows the table only those that pass the filter. The rows stay in
 * reading order in one vector, while a second holds the ascending positions of the visible ones;
 * the table's row numbers index the second. Appending extends both, and a new filter rebuilds only
 * the second.
 */
#include "reestr/gui/register_model.h"

#include <QTextDocument>

#include "reestr/core/text.h"

namespace skrilon::reestr::gui {

int register_model::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int register_model::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QVariant register_model::data(const QModelIndex& index, int role) const {
    // shown() does not check its row, so the bound is tested here first.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const entry& e = shown(index.row());
    if (role == Qt::TextAlignmentRole && index.column() == number_column)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    // A tooltip renders what looks like markup; the sentence quotes names that any clerk may choose, so it
    // is handed over as markup that shows it as it is written.
    if (role == Qt::ToolTipRole && index.column() == state_column && !e.problem.empty())
        return Qt::convertFromPlainText(QString::fromStdString(e.problem));
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case number_column:
            return QString::number(e.number);
        case date_column:
            return QString::fromStdString(e.date_ru);
        case name_column:
            return QString::fromStdString(e.name());
        case folder_column:
            return QString::fromStdString(e.folder());
        case state_column:
            return QString::fromUtf8(state_text(e.state));
    }
    return {};
}

QVariant register_model::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return {};
    switch (section) {
        case number_column:
            return QStringLiteral("№");
        case date_column:
            return QStringLiteral("Дата");
        case name_column:
            return QStringLiteral("Документ");
        case folder_column:
            return QStringLiteral("Папка");
        case state_column:
            return QStringLiteral("Состояние");
    }
    return {};
}

bool register_model::passes(const entry& e) const {
    // filter_ is folded already, so only the name is folded here. A number without a document
    // shows only while the filter is empty.
    return filter_.empty() || (!e.document.empty() && fold_case(e.name()).find(filter_) != std::string::npos);
}

void register_model::append(std::vector<entry> rows) {
    std::vector<std::size_t> shown_now;
    // Positions are worked out before the rows are moved away: with 200 rows held, the sixth new
    // one gets 205.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (passes(rows[i])) shown_now.push_back(rows_.size() + i);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    // Rows that are filtered out are still kept for a later filter, but Qt must not be told of an
    // insertion of no rows.
    if (shown_now.empty()) return;
    const int first = static_cast<int>(visible_.size());
    beginInsertRows({}, first, first + static_cast<int>(shown_now.size()) - 1);
    visible_.insert(visible_.end(), shown_now.begin(), shown_now.end());
    endInsertRows();
}

void register_model::set_filter(const QString& text) {
    const std::string folded = fold_case(text.toStdString());
    // Typing that changes only the case leaves the table alone; a reset would lose the view's
    // current row.
    if (folded == filter_) return;
    beginResetModel();
    filter_ = folded;
    visible_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (passes(rows_[i])) visible_.push_back(i);
    endResetModel();
}

}  // namespace skrilon::reestr::gui
