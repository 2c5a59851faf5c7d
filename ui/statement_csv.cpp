#include "statement_csv.h"

namespace ui {

void SaveStatementCsv(const reg::Statement& statement, const std::string& path,
                      const reg::ExportProgress& progress, regfile::FileSystem& files) {
  constexpr std::size_t kChunk = 256 << 10;
  constexpr int32_t kLinesBetweenReports = 4096;
  regfile::SaveReplacing(path, files, [&](regfile::SharedFile& file) {
    std::string chunk;
    chunk.reserve(kChunk + 4096);
    reg::StatementCsv csv;
    reg::StatementCsv::AppendHeader(chunk);
    const int32_t n = statement.Entries();
    for (int32_t i = 0; i < n; ++i) {
      if (i % kLinesBetweenReports == 0 && progress && !progress(i, n))
        throw reg::ExportCancelled();
      csv.AppendLine(statement.Line(i), chunk);
      if (chunk.size() >= kChunk) {
        regfile::Check(file.WriteBytes(chunk.data(), chunk.size()));
        chunk.clear();
      }
    }
    if (!chunk.empty()) regfile::Check(file.WriteBytes(chunk.data(), chunk.size()));
    if (progress && !progress(n, n)) throw reg::ExportCancelled();
  });
}

}  // namespace ui
