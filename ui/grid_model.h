// A table of the register shown in a QTableView: row 0 of the table is the view's header, the
// view's rows are the table's rows 1 .. RowCount - 1. The model holds nothing of its own but the
// number of rows and the table version the view was last told about. A cell's text is shown as far
// as a line of its column can show it (its first kShownBytes characters, Qt ending it in "…");
// Qt::EditRole gives it whole, as copying takes it.
#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <vector>

#include "register/table.h"

namespace ui {

class GridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  GridModel(const reg::Table& table, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Tells the view what a command changed: rows shown or hidden, then every cell and header;
  // nothing when the table did not change.
  void Sync();
  // Tells the view of the table's rows `rows` (sorted, from 1) alone, and of rows shown or
  // hidden: what another writer's operations, or a ledger read, changed.
  void Changed(const std::vector<int32_t>& rows);

  // Whether a table row is shown grey (a member gone); none: every row black.
  std::function<bool(int32_t row)> Greyed;

  // More characters than the widest column shows.
  static constexpr std::size_t kShownBytes = 1000;

 private:
  // Rows shown or hidden since the view was last told.
  void Count();

  const reg::Table& table_;
  int shownRows_;
  uint64_t shownVersion_;
};

}  // namespace ui
