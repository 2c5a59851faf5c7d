// The window's own tables and journal as a ledger the merge rules apply operations to: the
// operations of a window, made on a ledger as it read it, applied to the ledger as it was read
// again (its tables as the window now shows them), and the ledger of the tests of those rules.
#pragma once

#include <unordered_map>

#include "merge.h"
#include "register_state.h"

namespace reg::merge {

class TablesLedger : public Ledger {
 public:
  explicit TablesLedger(reg::Register& tables) : tables_(tables) {}

  Sizes ReadSizes() override;
  void WriteSizes(const Sizes& sizes) override;
  Row Read(int32_t row) override;
  void Write(int32_t row, int contribution, const CellValue& value) override;
  int32_t RowOf(const EntryId& id) override;
  std::vector<int32_t> RowsNamed(const CellValue& number, std::string_view name,
                                 bool withoutIdentity) override;
  std::optional<Refused> Register(int32_t row, const RegistrationTexts& texts,
                                  const CellValue (&dues)[3], const EntryId& id) override;
  std::optional<Refused> OpenFile(const FileOpenedDetail& detail) override;
  void ResetEveryCell(int32_t contributionRows, const EachCleared* each) override;
  std::array<std::string, 4> ReadTexts(int32_t row) override;
  std::optional<Refused> WriteTexts(int32_t row, const std::array<CellText, 4>& texts) override;
  std::vector<OperationId> MonthCharges(int32_t firstDay) override;
  bool Held(const OperationId& id, Journal& found) override;
  void Begin(const Journal& from, std::size_t op) override;
  void Post(const Posting& posting) override;
  void Edited(const EntryEdit& taken) override;
  void End(const OperationId* reverses) override;

 private:
  // The rows of the identities, found once.
  void FindIds();

  reg::Register& tables_;
  bool idsFound_ = false;
  std::unordered_map<EntryId, int32_t, EntryIdHash> rowOf_;
};

}  // namespace reg::merge
