// Ctrl+C in a grid: the selected cells go to the clipboard as tab-separated text, one line per
// row, which spreadsheets paste as cells. The grids stay read-only.
#pragma once

#include <QModelIndexList>
#include <QString>

class QTableView;

namespace ui {

// The text of the cells in `selected`: the rectangle they span, row by row, cells apart by tabs
// and rows ended by a line break. A cell holding a tab, a line break or a quotation mark is put
// in quotation marks, its own ones doubled, as spreadsheets write such cells.
QString CopiedText(const QModelIndexList& selected);

// Makes Ctrl+C (the platform's copy keys) in `grid` copy its selected cells.
void EnableCellCopy(QTableView* grid);

}  // namespace ui
