/*
 * Streams a statement or a journal to a CSV file through one shared loop, which gathers text in a
 * buffer and writes it in large pieces. The loop runs inside regfile::SaveReplacing, so an
 * exception from it, a cancel included, abandons the save.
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
    // A part is appended before the size is checked, so the buffer can run past 262144 bytes (256
    // << 10) by one part; the spare 4096 leave room for that.
    chunk.reserve(kChunk + 4096);
    header(chunk);
    for (int64_t i = 0; i < count; ++i) {
      // Asks at 0, 4096, 8192 and so on, so a cancel can come before the first part.
      if (i % kPartsBetweenReports == 0 && progress && !progress(i, count))
        throw reg::ExportCancelled();
      part(i, chunk);
      if (chunk.size() >= kChunk) {
        regfile::Check(file.WriteBytes(chunk.data(), chunk.size()));
        chunk.clear();
      }
    }
    if (!chunk.empty()) regfile::Check(file.WriteBytes(chunk.data(), chunk.size()));
    // Asked once more after the last write but still within the save, so a cancel here keeps the
    // old file too.
    if (progress && !progress(count, count)) throw reg::ExportCancelled();
  });
}

}  // namespace

void SaveStatementCsv(const reg::Statement& statement, const std::string& path,
                      const reg::ExportProgress& progress, regfile::FileSystem& files) {
  reg::StatementCsv csv;
  SaveLines(
      path, files, statement.Lines(), reg::StatementCsv::AppendHeader,
      [&](int64_t i, std::string& out) {
        csv.AppendLine(statement.Line(static_cast<int32_t>(i)), out);
      },
      progress);
}

void SaveJournalCsv(const reg::Journal& journal, const std::string& path,
                    const reg::ExportProgress& progress, regfile::FileSystem& files) {
  reg::JournalCsv csv;
  SaveLines(
      path, files, static_cast<int64_t>(journal.Size()), reg::JournalCsv::AppendHeader,
      [&](int64_t op, std::string& out) {
        csv.AppendOperation(journal, static_cast<std::size_t>(op), out);
      },
      progress);
}

}  // namespace ui
