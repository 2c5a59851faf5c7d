// An entry corrected ("Изменить запись...", "Выбыл..."): its four texts changed as one operation
// "Изменение" with the texts before and after, and such a change reversed. The entry keeps its
// row, number and identity; no contributions cell changes.
#include <algorithm>

#include "cp1251.h"
#include "errors.h"
#include "register_state.h"

namespace reg {

namespace {

[[noreturn]] void Refuse(std::string_view utf8) {
  throw Exception(cp1251::FromUtf8(utf8));
}

std::string Utf8(std::string_view cp1251) {
  return cp1251::ToUtf8(cp1251);
}

}  // namespace

std::optional<std::size_t> Register::EditEntry(int32_t row, const EntryTexts& texts) {
  if (row < 1 || row > StringGrid1.RowCount() - 2)
    Refuse("Изменить можно запись реестра: выберите её строку");
  const std::string_view typed[4] = {texts.name, texts.origin, texts.entryDate, texts.exitDate};
  EntryEdit edit;
  edit.row = row;
  edit.entry = entryIds.Of(row);
  edit.number = NumberIn(row);
  bool changed = false;
  for (std::size_t i = 0; i < 4; ++i) {
    edit.before[i] = StringGrid1.At(static_cast<int32_t>(i) + 1, row);
    if (edit.before[i].View() == typed[i]) {
      edit.after[i] = edit.before[i];
    } else {
      edit.after[i].Assign(typed[i]);
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  BeginOperation(OperationKind::Edit);
  journal.SetEdit(edit);
  const std::size_t op = journal.Commit();
  for (std::size_t i = 0; i < 4; ++i) {
    if (edit.Changes(i)) StringGrid1.SetCells(static_cast<int32_t>(i) + 1, row, typed[i]);
  }
  return op;
}

std::size_t Register::ReverseEdit(std::size_t op) {
  const EntryEdit& edit = *journal.Edit(op);
  const std::string who = "№ " + Utf8(TextOf(edit.number)) + " " + Utf8(edit.after[0].View());
  // The entry by its identity, wherever it stands now; one without an identity (a book before
  // identities) on its row, where that row still shows its number.
  int32_t row = edit.row;
  if (!edit.entry.Empty() ? !(entryIds.Of(row) == edit.entry) : NumberIn(row) != edit.number)
    row = edit.entry.Empty() ? -1 : entryIds.RowOf(edit.entry);
  if (row < 1 || row > StringGrid1.RowCount() - 2)
    Refuse("Сторно не проведено: записи " + who + " больше нет в реестре");
  EntryEdit back;
  back.row = row;
  back.entry = entryIds.Of(row);
  back.number = NumberIn(row);
  const auto& headers = Texts::RegisterHeaders();
  for (std::size_t i = 0; i < 4; ++i) {
    const CellText& now = StringGrid1.At(static_cast<int32_t>(i) + 1, row);
    back.before[i] = now;
    back.after[i] = now;
    if (!edit.Changes(i)) continue;
    if (now.View() != edit.after[i].View()) {
      Refuse("Сторно не проведено: " + Utf8(headers[i + 1]) + " записи " + who + " теперь «" +
             Utf8(now.View()) + "», а не «" + Utf8(edit.after[i].View()) +
             "», как её записало это изменение. Сначала сторнируйте более позднее изменение");
    }
    back.after[i] = edit.before[i];
  }
  const int32_t day = journal.At(op).date;
  BeginOperation(OperationKind::Reversal);
  // Dated no earlier than what it reverses.
  if (journal.At(journal.Size() - 1).date < day) journal.SetDate(day);
  journal.SetEdit(back);
  const std::size_t reversal = journal.Commit(static_cast<uint32_t>(op));
  for (std::size_t i = 0; i < 4; ++i) {
    if (back.Changes(i)) StringGrid1.SetCells(static_cast<int32_t>(i) + 1, row, back.after[i].View());
  }
  return reversal;
}

}  // namespace reg
