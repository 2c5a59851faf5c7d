/*
 * Streams a register into the server as four COPY loads (entries, operations, postings, entry
 * texts) and then sets the book's sizes, all in one transaction, so a throw on the way leaves
 * nothing committed. Each load builds tab-separated rows in a local buffer, sends them in pieces
 * and must be finished before the next command can use the connection. Journal positions count
 * from 0 here and from 1 in the ledger, and the loads share that shift so that their rows refer to
 * each other.
 */
#include "ledger_load.h"

#include <libpq-fe.h>

#include <stdexcept>

#include "register/cp1251.h"

namespace {

void Check(PGconn* conn, PGresult* r, ExecStatusType wanted) {
  const bool ok = PQresultStatus(r) == wanted;
  // Copied before PQclear, because libpq's message lives inside the result. A result without words
  // falls back on the connection's message.
  const std::string message = ok ? std::string() : PQresultErrorMessage(r);
  PQclear(r);
  if (!ok) throw std::runtime_error(message.empty() ? PQerrorMessage(conn) : message);
}

// One table's rows, sent to the server in large pieces.
class Copy {
 public:
  // COPY names no columns, so the calls for a row must follow the table's own column order. The
  // connection takes only copy data from here until Finish.
  Copy(PGconn* conn, const std::string& table) : conn_(conn) {
    Check(conn_, PQexec(conn_, ("COPY ledger." + table + " FROM STDIN").c_str()), PGRES_COPY_IN);
  }
  // An unescaped \N is COPY's NULL; an empty field would be an empty string instead.
  Copy& Null() { return Separator() += "\\N", *this; }
  Copy& Number(int64_t value) { return Separator() += std::to_string(value), *this; }
  Copy& Number(const reg::CellValue& value) { return value ? Number(*value) : Null(); }
  // A Windows-1251 text as UTF-8, NULL for an empty one.
  Copy& Text(std::string_view cp1251) {
    if (cp1251.empty()) return Null();
    return Utf8(reg::cp1251::ToUtf8(cp1251));
  }
  // Escapes what COPY's text format reads as structure: a raw tab would start a new field and a
  // raw newline a new row. A text of backslash and N goes out with its backslash doubled, so it
  // isn't taken for NULL.
  Copy& Utf8(std::string_view utf8) {
    std::string& out = Separator();
    for (const char c : utf8) {
      switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
      }
    }
    return *this;
  }
  Copy& Entry(const reg::EntryId& id) {
    if (id.Empty()) return Null();
    // The literal gives two backslashes and x; COPY turns the pair into one, leaving the \x that
    // begins a bytea in hex.
    Separator() += "\\\\x" + id.Hex();
    return *this;
  }
  void End() {
    buffer_ += '\n';
    first_ = true;
    // Sends only after a whole row and past 1 MiB, so memory stays bounded for large journals.
    if (buffer_.size() > (1 << 20)) Send();
  }
  void Finish() {
    Send();
    if (PQputCopyEnd(conn_, nullptr) != 1) throw std::runtime_error(PQerrorMessage(conn_));
    // The server's verdict on the rows arrives here, not while they are sent. Results are then
    // read until null, which libpq requires before another command.
    Check(conn_, PQgetResult(conn_), PGRES_COMMAND_OK);
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }

 private:
  std::string& Separator() {
    if (!first_) buffer_ += '\t';
    first_ = false;
    return buffer_;
  }
  void Send() {
    if (!buffer_.empty() && PQputCopyData(conn_, buffer_.data(), static_cast<int>(buffer_.size())) != 1)
      throw std::runtime_error(PQerrorMessage(conn_));
    buffer_.clear();
  }
  PGconn* conn_;
  std::string buffer_;
  bool first_ = true;
};

}  // namespace

void LoadLedger(PGconn* conn, const reg::Register& state) {
  Check(conn, PQexec(conn, "BEGIN"), PGRES_COMMAND_OK);
  const reg::Table& r = state.StringGrid1;
  const reg::Table& c = state.StringGrid2;
  {
    Copy entries(conn, "entries");
    // Row 0 is not sent, and the longer of the two tables sets the end. Rows with nothing in the
    // sent columns are skipped, yet the others keep their own row numbers.
    const int32_t end = std::max(r.RowCount(), c.RowCount());
    for (int32_t row = 1; row < end; ++row) {
      bool any = false;
      for (int32_t k = 0; k < 5 && !any; ++k) any = !r.Cells(k, row).empty();
      for (int32_t k = 3; k < 6 && !any; ++k) any = !c.Cells(k, row).empty();
      if (!any) continue;
      entries.Number(row).Number(reg::ValueIn(r.Cells(0, row)));
      for (int32_t k = 1; k < 5; ++k) entries.Text(r.Cells(k, row));
      for (int32_t k = 3; k < 6; ++k) entries.Number(reg::ValueIn(c.Cells(k, row)));
      entries.Entry(state.entryIds.Of(row));
      entries.End();
    }
    entries.Finish();
  }
  const reg::Journal& j = state.journal;
  {
    Copy operations(conn, "operations");
    for (std::size_t op = 0; op < j.Size(); ++op) {
      const reg::Journal::Operation& o = j.At(op);
      // Operation 0 becomes number 1; the postings and entry texts add the same 1 when they name
      // their operation.
      operations.Number(static_cast<int64_t>(op) + 1).Utf8(o.id.Hex()).Text(reg::KindName(o.kind));
      operations.Utf8(o.Time().Iso()).Utf8(reg::IsoDate(o.date)).Text(j.Note(op));
      if (j.Author(op).empty()) {
        operations.Null();
      } else {
        operations.Utf8(j.Author(op));
      }
      if (o.reverses != reg::Journal::kNone) {
        operations.Utf8(j.At(o.reverses).id.Hex());
      } else {
        operations.Null();
      }
      if (const reg::FileOpenedDetail* f = j.FileOpened(op)) {
        operations.Utf8(f->fileName).Number(f->rowCountBefore).Number(f->rowCountAfter);
      } else {
        // Three NULLs stand for the three file columns, keeping the row's width the same for each
        // kind of operation.
        operations.Null().Null().Null();
      }
      operations.End();
    }
    operations.Finish();
  }
  {
    Copy postings(conn, "postings");
    for (uint64_t p = 0; p < j.PostingCount(); ++p) {
      const reg::Posting posting = j.PostingAt(p);
      postings.Number(static_cast<int64_t>(p) + 1).Number(static_cast<int64_t>(j.OperationOf(p)) + 1);
      postings.Number(posting.row).Entry(posting.entry).Number(posting.number).Text(posting.name);
      postings.Number(posting.contribution).Number(posting.before).Number(posting.after).Number(posting.delta());
      postings.End();
    }
    postings.Finish();
  }
  {
    Copy texts(conn, "entry_texts");
    int64_t line = 0;
    for (std::size_t op = 0; op < j.Size(); ++op) {
      // Only operations that carry registration texts give a row; its row, entry and number come
      // from the operation's first posting.
      if (const reg::RegistrationTexts* t = j.Registration(op)) {
        const reg::Posting first = j.PostingAt(j.FirstPosting(op));
        texts.Number(++line).Number(static_cast<int64_t>(op) + 1).Number(first.row).Entry(first.entry);
        texts.Number(first.number).Text(t->name.View()).Text(t->origin.View()).Text(t->entryDate.View());
        texts.Text(t->exitDate.View());
        texts.End();
      }
    }
    texts.Finish();
  }
  // Only integers are joined in, so nothing needs quoting. The UPDATE needs the book's row to
  // exist: on an empty table it would change nothing and still succeed.
  const std::string sizes = "UPDATE ledger.book SET register_rows = " + std::to_string(r.RowCount()) +
                            ", contribution_rows = " + std::to_string(c.RowCount()) +
                            ", current_row = " + std::to_string(state.values.CurRow);
  Check(conn, PQexec(conn, sizes.c_str()), PGRES_COMMAND_OK);
  // Run inside the transaction, it sees the rows just loaded and gives the planner statistics for
  // them.
  Check(conn, PQexec(conn, "ANALYZE"), PGRES_COMMAND_OK);
  Check(conn, PQexec(conn, "COMMIT"), PGRES_COMMAND_OK);
}
