/*
 * Turns a statement, a journal or a member's account into CSV text and writes it as a save. The
 * exports describe their text to SaveLines as a header and a count of numbered parts; SaveLines
 * gathers the parts in one buffer, writes it out in pieces and asks `progress`. A cancel is an
 * exception thrown inside the save's callback, so the callback never returns as if the file were
 * whole.
 */
#include "statement_csv.h"

#include <functional>

namespace ui {

namespace {

// Writes a header and `count` parts of lines through a save, in large pieces, asking `progress`
// now and then.
void SaveLines(const std::string& path, regfile::FileSystem& files, int64_t count,
               const std::function<void(std::string&)>& header,
               const std::function<void(int64_t, std::string&)>& part,
               const reg::ExportProgress& progress) {
  constexpr std::size_t kChunk = 256 << 10;
  constexpr int64_t kPartsBetweenReports = 4096;
  regfile::SaveReplacing(path, files, [&](regfile::SharedFile& file) {
    std::string chunk;
    chunk.reserve(kChunk + 4096);
    header(chunk);
    for (int64_t i = 0; i < count; ++i) {
      // With 10000 parts the questions come at 0, 4096 and 8192, then once more at the end.
      if (i % kPartsBetweenReports == 0 && progress && !progress(i, count))
        throw reg::ExportCancelled();
      part(i, chunk);
      if (chunk.size() >= kChunk) {
        regfile::Check(file.WriteBytes(chunk.data(), chunk.size()));
        chunk.clear();
      }
    }
    if (!chunk.empty()) regfile::Check(file.WriteBytes(chunk.data(), chunk.size()));
    // Asked after the last write but still inside the save, so even a cancel at this point keeps
    // the new file from replacing the old.
    if (progress && !progress(count, count)) throw reg::ExportCancelled();
  });
}

}  // namespace

void SaveStatementCsv(const reg::Statement& statement, const reg::Date& made,
                      const std::string& path, const reg::ExportProgress& progress,
                      regfile::FileSystem& files) {
  reg::StatementCsv csv;
  const int64_t lines = statement.Lines();
  // The extra part is the totals: three lines make parts 0 to 3, and part 3 is the totals. An
  // empty statement still gets its header and totals.
  SaveLines(
      path, files, lines + 1,
      [&](std::string& out) { reg::StatementCsv::AppendHeader(statement, made, out); },
      [&](int64_t i, std::string& out) {
        if (i < lines) {
          csv.AppendLine(statement.Line(static_cast<int32_t>(i)), out);
        } else {
          csv.AppendTotals(statement, out);
        }
      },
      progress);
}

void SaveJournalCsv(const reg::Journal& journal, const reg::StatementPeriod& period,
                    const reg::Date& made, const std::string& path,
                    const reg::ExportProgress& progress, regfile::FileSystem& files) {
  reg::JournalCsv csv;
  const auto operations = static_cast<int64_t>(journal.Size());
  SaveLines(
      path, files, operations + 1,
      [&](std::string& out) { reg::JournalCsv::AppendHeader(period, made, out); },
      [&](int64_t op, std::string& out) {
        // Operations outside the period add no text but count as parts, so progress runs over the
        // whole journal.
        if (op == operations) {
          csv.AppendTotals(out);
        } else if (reg::JournalCsv::InPeriod(journal, static_cast<std::size_t>(op), period)) {
          csv.AppendOperation(journal, static_cast<std::size_t>(op), out);
        }
      },
      progress);
}

void SaveAccountCsv(const reg::MemberAccount& account, const reg::Date& made,
                    const std::string& path, const reg::ExportProgress& progress,
                    regfile::FileSystem& files) {
  const std::string text = reg::AccountCsv(account, made);
  constexpr std::size_t kChunk = 256 << 10;
  // Rounded up: 600000 bytes make 3 pieces of up to 262144 bytes, the last of 75712, which
  // append() cuts at the text's end. An empty text makes no pieces.
  const auto chunks = static_cast<int64_t>((text.size() + kChunk - 1) / kChunk);
  SaveLines(
      path, files, chunks, [](std::string&) {},
      [&](int64_t i, std::string& out) {
        out.append(text, static_cast<std::size_t>(i) * kChunk, kChunk);
      },
      progress);
}

}  // namespace ui
