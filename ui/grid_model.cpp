#include "grid_model.h"

#include <QBrush>
#include <QColor>

#include "text_edge.h"

namespace ui {

GridModel::GridModel(const reg::Table& table, QObject* parent)
    : QAbstractTableModel(parent),
      table_(table),
      shownRows_(std::max(0, table.RowCount() - 1)),
      shownVersion_(table.Version()) {}

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shownRows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : table_.ColCount();
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const std::string_view text = table_.Cells(index.column(), index.row() + 1);
  if (role == Qt::EditRole) return FromCore(text);
  // Still readable: 4.5:1 on white.
  if (role == Qt::ForegroundRole)
    return Greyed && Greyed(index.row() + 1) ? QVariant(QBrush(QColor(0x76, 0x76, 0x76))) : QVariant();
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  // A cell shows one line of its column: the start of a longer text is all it can show, and Qt
  // lays out the whole of what it is given at every painting (some 20 s for a text of 16 MiB).
  return FromCore(text.substr(0, kShownBytes));
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
  if (orientation == Qt::Vertical) return section + 1;
  return FromCore(table_.Cells(section, 0));
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void GridModel::Count() {
  const int rows = std::max(0, table_.RowCount() - 1);
  if (rows > shownRows_) {
    beginInsertRows({}, shownRows_, rows - 1);
    shownRows_ = rows;
    endInsertRows();
  } else if (rows < shownRows_) {
    beginRemoveRows({}, rows, shownRows_ - 1);
    shownRows_ = rows;
    endRemoveRows();
  }
}

void GridModel::Changed(const std::vector<int32_t>& rows) {
  shownVersion_ = table_.Version();
  Count();
  // Each run of rows one after another, told once.
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t end = i + 1;
    while (end < rows.size() && rows[end] == rows[end - 1] + 1) ++end;
    const int first = rows[i] - 1, last = std::min(rows[end - 1] - 1, shownRows_ - 1);
    if (first >= 0 && first <= last)
      emit dataChanged(index(first, 0), index(last, table_.ColCount() - 1), {Qt::DisplayRole});
    i = end;
  }
}

void GridModel::Sync() {
  if (table_.Version() == shownVersion_) return;
  shownVersion_ = table_.Version();
  Count();
  const int rows = shownRows_;
  if (rows > 0)
    emit dataChanged(index(0, 0), index(rows - 1, table_.ColCount() - 1), {Qt::DisplayRole});
  emit headerDataChanged(Qt::Horizontal, 0, table_.ColCount() - 1);
}

}  // namespace ui
