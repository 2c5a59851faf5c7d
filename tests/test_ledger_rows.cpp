// The server ledger's rows as the client reads them, without a server: COPY's text format, and
// the rows a ledger may not hold refused in words, as a book's are.
#include <QtTest>

#include "register/cp1251.h"
#include "register/errors.h"
#include "register_server/calls.h"
#include "register_server/copy_rows.h"
#include "register_server/ledger_rows.h"
#include "register_server/resolve.h"
#include "test_util.h"

using regserver::CopyRow;
using regserver::LedgerPart;
using regserver::LedgerRows;

namespace {

// Identities are 16 bytes, so 32 hex digits each. kA stands for the one entry in these rows; kOp1
// and kOp2 stand for operations.
constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kOp1 = "00000000000000000000000000000001";
constexpr const char* kOp2 = "00000000000000000000000000000002";

// An identity as COPY writes a bytea: \x and its digits, the backslash escaped.
std::string Bytea(const char* hex) { return std::string("\\\\x") + hex; }

// A journal row of an operation (part 0), of a posting (part 1), of texts (part 2), in the
// columns the server's query gives them.
std::string Op(int operation, const char* id, const char* kind, const char* reverses = "\\N") {
  // All three builders give 17 fields, with the part in the third. An operation has no row,
  // amounts or contribution, so the six fields before its identity are NULL.
  return std::to_string(operation) + "\t0\t0\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t" + Bytea(id) + "\t" + kind +
         "\t2026-03-14T10:05:00+03:00\t2026-03-14\t\\N\tivanova\t" + reverses + "\t\\N";
}
// The caller gives before, after and delta separately, so a test can make them disagree. The row
// is written twice, as row and as the number shown, and the name is fixed.
std::string Posting(int operation, int posting, int row, const char* before, const char* after,
                    const char* delta, const char* entry = kA, const char* contribution = "1") {
  return std::to_string(operation) + "\t" + std::to_string(posting) + "\t1\t" + std::to_string(row) + "\t" +
         std::to_string(row) + "\t" + contribution + "\t" + before + "\t" + after + "\t" + delta + "\t" +
         Bytea(entry) + "\tИванов\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N";
}
std::string Texts(int operation, int line, int row, const char* name) {
  return std::to_string(operation) + "\t" + std::to_string(line) + "\t2\t" + std::to_string(row) + "\t" +
         std::to_string(row) + "\t\\N\t\\N\t\\N\t\\N\t" + Bytea(kA) + "\t" + name +
         "\tМосква\t\\N\t\\N\t\\N\t\\N\t\\N";
}
// The first two fields are the row counts of the two tables, 3 and 2; the fifth and sixth go with
// the 3 postings and 1 operation of Registered().
const std::string kSizes = "3\t2\t1\t1\t3\t1\t\\N\t1\tt";
// The entry's amounts -100, -200 and -300 equal the "after" values of the three postings in
// Registered(), so the tables and the journal agree.
const std::string kEntry = std::string("1\t1\tИванов\tМосква\t\\N\t\\N\t-100\t-200\t-300\t") + Bytea(kA);

// Each row keeps its part, since the reader is told the part with every row. The order counts:
// tests replace rows by index and rely on the reader seeing them in this order.
struct Rows {
  std::vector<std::pair<LedgerPart, std::string>> rows;
};

// Reads the rows as a whole read; the message of the refusal, "" where it was read.
std::string ReadWhole(const Rows& rows, regserver::LedgerContents* out = nullptr) {
  // Rows are fed and the result taken in one try, so a refusal counts whether it comes at a single
  // row or only once the whole is put together.
  try {
    LedgerRows reader(true, 0);
    for (const auto& [part, row] : rows.rows) reader.Row(part, row + "\n");
    regserver::LedgerContents contents = reader.TakeWhole();
    // Moved out only after a successful read; on a refusal the caller's object stays as it was.
    if (out) *out = std::move(contents);
  } catch (const reg::Exception& e) {
    // An exception may carry its text in UTF-8 or only in cp1251; the second is converted, so
    // callers can compare UTF-8 in both cases.
    return e.Utf8Message().empty() ? reg::cp1251::ToUtf8(e.Message()) : e.Utf8Message();
  }
  return {};
}

// Other tests depend on these positions: 0 sizes, 1 the entry, 2 the operation, 3 to 5 its
// postings, 6 its texts. damaged_data() replaces rows by these indexes, and editsAndReversals()
// takes its own rows from 7 on. A row added here shifts them all.
Rows Registered() {
  return {{{LedgerPart::Sizes, kSizes},
           {LedgerPart::Entries, kEntry},
           {LedgerPart::Journal, Op(1, kOp1, "Начисление")},
           {LedgerPart::Journal, Posting(1, 1, 1, "\\N", "-100", "-100")},
           {LedgerPart::Journal, Posting(1, 2, 1, "\\N", "-200", "-200", kA, "2")},
           {LedgerPart::Journal, Posting(1, 3, 1, "\\N", "-300", "-300", kA, "3")},
           {LedgerPart::Journal, Texts(1, 1, 1, "Иванов")}}};
}

}  // namespace

// Checks the reader from the bottom up: splitting one COPY row, then whole and incremental reads
// built from the row helpers above, then refusals, and last the parameters and host addresses used
// for calls. Each slot ending in _data supplies the rows for the slot of the same name, and each
// test makes its own reader, so none depends on another having run.
class TestLedgerRows : public QObject {
  Q_OBJECT

 private slots:
  // COPY's text format: tabs between fields, \N for NULL, a backslash before what it escapes.
  void copyFields_data() {
    QTest::addColumn<QByteArray>("row");
    QTest::addColumn<int>("fields");
    QTest::addColumn<bool>("split");
    QTest::addColumn<QStringList>("texts");  // "<NULL>" for NULL
    QTest::newRow("plain") << QByteArray("1\tab\tв\n") << 3 << true << QStringList{"1", "ab", "в"};
    // The third field reaches the reader as two backslashes and N: an escaped backslash followed
    // by a letter, so it is the text \N and not NULL. The row has no newline at its end, which is
    // accepted too.
    QTest::newRow("null and empty") << QByteArray("\\N\t\t\\\\N") << 3 << true << QStringList{"<NULL>", "", "\\N"};
    QTest::newRow("escapes") << QByteArray("a\\tb\\nc\\\\d\\re") << 1 << true << QStringList{"a\tb\nc\\d\re"};
    // Octal 101 is 65, "A"; hex 42 is 66, "B"; a single octal digit is enough for byte 7.
    QTest::newRow("octal and hex") << QByteArray("\\101\\x42\\7") << 1 << true << QStringList{"AB\x07"};
    QTest::newRow("other escaped") << QByteArray("\\q\\.") << 1 << true << QStringList{"q."};
    QTest::newRow("too few fields") << QByteArray("1\t2") << 3 << false << QStringList{};
    QTest::newRow("too many fields") << QByteArray("1\t2\t3\t4") << 3 << false << QStringList{};
    // A backslash with nothing after it has nothing to escape and stays as text.
    QTest::newRow("trailing backslash") << QByteArray("a\\") << 1 << true << QStringList{"a\\"};
  }
  void copyFields() {
    QFETCH(QByteArray, row);
    QFETCH(int, fields);
    QFETCH(bool, split);
    QFETCH(QStringList, texts);
    CopyRow r;
    QCOMPARE(r.Split(std::string_view(row.constData(), static_cast<std::size_t>(row.size())), fields), split);
    // A refused row has no fields to look at.
    if (!split) return;
    for (int i = 0; i < fields; ++i) {
      // NULL is asked first, because an empty field and NULL must come out different.
      const QString got = r.Null(i) ? QString("<NULL>") : QString::fromUtf8(r.Text(i).data(), static_cast<int>(r.Text(i).size()));
      QCOMPARE(got, texts[i]);
    }
  }

  void readsARegisteredLedger() {
    regserver::LedgerContents read;
    QCOMPARE(QString::fromStdString(ReadWhole(Registered(), &read)), QString());
    const regfile::book::Contents& c = read.contents;
    QCOMPARE(c.registerTable.RowCount(), 3);
    QCOMPARE(c.contributions.RowCount(), 2);
    QCOMPARE(c.curRow, 1);
    QCOMPARE(Utf8(std::string(c.registerTable.Cells(1, 1))), QString("Иванов"));
    // The server sends an entry once; the reader fills the name into both tables.
    QCOMPARE(std::string(c.contributions.Cells(1, 1)), std::string(c.registerTable.Cells(1, 1)));
    QCOMPARE(std::string(c.contributions.Cells(5, 1)), std::string("-300"));
    QCOMPARE(c.entryIds.Of(1).Hex(), std::string(kA));
    // Five journal rows, the operation, three postings and one of texts, make a single operation.
    QCOMPARE(c.journal.Size(), std::size_t{1});
    QVERIFY(c.journal.Registration(0));
    QCOMPARE(Utf8(std::string(c.journal.Registration(0)->origin.View())), QString("Москва"));
    QCOMPARE(c.journal.PostingCount(), uint64_t{3});
    QCOMPARE(read.lastOperation, int64_t{1});
    // The server's operation numbers, in the order of the journal's own indexes, which start at 0.
    QCOMPARE(read.numbers, std::vector<int64_t>{1});
  }

  // An entry changed ("Изменение") is an operation of the journal with its texts before and
  // after; a reversal links to what it reverses, and a reversal of an operation not read names it.
  void editsAndReversals() {
    Rows rows = Registered();
    rows.rows.push_back({LedgerPart::Journal, Op(2, kOp2, "Изменение")});
    // An edit needs exactly two lines of texts: the first is taken as before, the second as after.
    rows.rows.push_back({LedgerPart::Journal, Texts(2, 2, 1, "Иванов")});
    rows.rows.push_back({LedgerPart::Journal, Texts(2, 3, 1, "Иванова")});
    rows.rows.push_back({LedgerPart::Journal, Op(3, "00000000000000000000000000000003", "Сторно", kOp1)});
    // A reversal's postings carry the opposite deltas: -100 + 100 gives 0. Their numbers go on
    // from the registration's three.
    rows.rows.push_back({LedgerPart::Journal, Posting(3, 4, 1, "-100", "0", "100")});
    rows.rows.push_back({LedgerPart::Journal, Posting(3, 5, 1, "-200", "0", "200", kA, "2")});
    rows.rows.push_back({LedgerPart::Journal, Posting(3, 6, 1, "-300", "0", "300", kA, "3")});
    regserver::LedgerContents read;
    QCOMPARE(QString::fromStdString(ReadWhole(rows, &read)), QString());
    const reg::Journal& j = read.contents.journal;
    QCOMPARE(j.Size(), std::size_t{3});
    QCOMPARE(read.numbers, (std::vector<int64_t>{1, 2, 3}));
    // Links are journal indexes, not server numbers: operation 3 at index 2 points to operation 1
    // at index 0, which points back.
    QCOMPARE(j.At(2).reverses, uint32_t{0});
    QCOMPARE(j.At(0).reversedBy, uint32_t{2});
    QCOMPARE(j.At(1).kind, reg::OperationKind::Edit);
    QVERIFY(j.Edit(1));
    QCOMPARE(Utf8(std::string(j.Edit(1)->before[0].View())), QString("Иванов"));
    QCOMPARE(Utf8(std::string(j.Edit(1)->after[0].View())), QString("Иванова"));
    QCOMPARE(j.Edit(1)->row, 1);
    QCOMPARE(read.lastOperation, int64_t{3});

    // Read as operations past the first: the reversal names its operation by identity.
    LedgerRows past(false, 1);
    // The totals still cover the whole ledger, 6 postings and 3 operations, though only operations
    // past 1 follow. The seventh field, NULL in a whole read, now holds the identity of operation
    // 1, which comes back as afterId.
    past.Row(LedgerPart::Sizes, "3\t2\t1\t1\t6\t3\t" + Bytea(kOp1) + "\t1\tt");
    // Skips the seven rows of Registered(), leaving those of operations 2 and 3.
    for (std::size_t i = 7; i < rows.rows.size(); ++i) past.Row(LedgerPart::Journal, rows.rows[i].second);
    const regserver::LedgerIncrement increment = past.TakeIncrement();
    QCOMPARE(increment.journal.Size(), std::size_t{2});
    QCOMPARE(increment.journal.At(0).kind, reg::OperationKind::Edit);
    QCOMPARE(increment.journal.At(1).kind, reg::OperationKind::Reversal);
    // Operation 1 is not in this journal, so there is no index to link to and the identity is kept
    // instead.
    QVERIFY(increment.journal.ReversesElsewhere(1));
    QCOMPARE(increment.journal.ReversesElsewhere(1)->Hex(), std::string(kOp1));
    QCOMPARE(increment.last, int64_t{3});
    QCOMPARE(increment.afterId->Hex(), std::string(kOp1));
    QCOMPARE(increment.lastId.Hex(), std::string("00000000000000000000000000000003"));
  }

  // Rows a ledger may not hold, each refused with what is wrong.
  void damaged_data() {
    QTest::addColumn<int>("at");           // the row of Registered() replaced (-1: appended)
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("message");  // a part of the refusal
    // The parts travel as int, a type QTest's columns know without registering the enum.
    const int entries = static_cast<int>(LedgerPart::Entries), journal = static_cast<int>(LedgerPart::Journal);
    const int sizes = static_cast<int>(LedgerPart::Sizes);
    QTest::newRow("fields") << 1 << entries << "1\t2" << "не 10 полей";
    QTest::newRow("row out of bounds") << 1 << entries << QString::fromStdString("0" + kEntry.substr(1)) << "вне пределов";
    // 2147483648 is one more than the largest signed 32-bit value.
    QTest::newRow("amount past 32 bits")
        << 1 << entries << QString::fromStdString("1\t1\tИ\t\\N\t\\N\t\\N\t2147483648\t0\t0\t" + Bytea(kA)) << "32 бита";
    QTest::newRow("identity of 15 bytes")
        << 1 << entries << QString::fromStdString("1\t1\tИ\t\\N\t\\N\t\\N\t0\t0\t0\t" + Bytea("0123456789abcdef0123456789abcd")) << "16 байт";
    // The escape gives the single byte 0xFF, which occurs nowhere in valid UTF-8.
    QTest::newRow("text not UTF-8") << 1 << entries << "1\t1\t\\xff\t\\N\t\\N\t\\N\t0\t0\t0\t\\N" << "UTF-8";
    QTest::newRow("unknown kind") << 2 << journal << QString::fromStdString(Op(1, kOp1, "Подарок")) << "неизвестный вид";
    QTest::newRow("identity not hex") << 2 << journal << QString::fromStdString(Op(1, "0000000000000000000000000000000G", "Начисление")) << "не из 16 байт";
    // A NULL before counts as 0, so a delta of -99 cannot lead to -100.
    QTest::newRow("delta") << 3 << journal << QString::fromStdString(Posting(1, 1, 1, "\\N", "-100", "-99")) << "delta";
    QTest::newRow("contribution 4") << 3 << journal << QString::fromStdString(Posting(1, 1, 1, "\\N", "-100", "-100", kA, "4")) << "взнос не 1, 2 или 3";
    // Row 4 held posting 2; now number 1 comes a second time.
    QTest::newRow("postings out of order") << 4 << journal << QString::fromStdString(Posting(1, 1, 1, "\\N", "-200", "-200", kA, "2")) << "не по порядку";
    QTest::newRow("posting before its operation") << 2 << journal << QString::fromStdString(Posting(1, 1, 1, "\\N", "-100", "-100")) << "нет в таблице operations";
    QTest::newRow("reversal naming nothing") << -1 << journal << QString::fromStdString(Op(2, kOp2, "Сторно")) << "не называет";
    QTest::newRow("payment naming one") << -1 << journal << QString::fromStdString(Op(2, kOp2, "Взнос", kOp1)) << "только сторно";
    QTest::newRow("two operations of one identity") << -1 << journal << QString::fromStdString(Op(2, kOp1, "Взнос")) << "две операции";
    // The "|" parts two rows to append, which damaged() splits again.
    QTest::newRow("texts of a payment") << -1 << journal << QString::fromStdString(Op(2, kOp2, "Взнос")) + "|" + QString::fromStdString(Texts(2, 2, 1, "x")) << "нет таких текстов";
    QTest::newRow("row counts past the lines") << 0 << sizes << "2000\t3\t1\t1\t3\t1\t\\N\t1\tt" << "должно быть не больше";
    QTest::newRow("edit with one line") << -1 << journal << QString::fromStdString(Op(2, kOp2, "Изменение")) + "|" + QString::fromStdString(Texts(2, 2, 1, "x")) << "не две строки";
  }
  void damaged() {
    QFETCH(int, at);
    QFETCH(int, part);
    QFETCH(QString, row);
    QFETCH(QString, message);
    Rows rows = Registered();
    // Works because no row contains "|" itself. A replacement uses only the first piece; appending
    // uses them all, in order.
    const QStringList lines = row.split('|');
    if (at < 0) {
      for (const QString& line : lines) rows.rows.push_back({static_cast<LedgerPart>(part), line.toStdString()});
    } else {
      rows.rows[static_cast<std::size_t>(at)] = {static_cast<LedgerPart>(part), lines[0].toStdString()};
    }
    const QString got = QString::fromStdString(ReadWhole(rows));
    QVERIFY2(got.startsWith("Реестр на сервере повреждён: ") && got.contains(message), qPrintable(got));
  }

  // Rows a block apart would cost a block of the tables each: refused long before the memory is
  // out of proportion to what came.
  void sparseRowsRefused() {
    LedgerRows reader(true, 0);
    reader.Row(LedgerPart::Sizes, "3\t3\t1\t1\t0\t0\t\\N\t1\tt");
    QString got;
    try {
      // Rows 1, 1025, 2049 and so on. The loop has an end, so a reader that never refused would
      // leave the message empty and fail the test instead of running on.
      for (int row = 1; row < 10'000'000; row += 1024)
        reader.Row(LedgerPart::Entries, std::to_string(row) + "\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N\t\\N");
    } catch (const reg::Exception& e) {
      got = QString::fromStdString(e.Utf8Message());
    }
    QVERIFY2(got.contains("несоразмерно много памяти"), qPrintable(got));
  }

  // The calls' parameters: texts of any characters pass as they are, in PostgreSQL's array
  // form where an array takes them.
  void callTexts() {
    const reg::OperationId id = reg::OperationId::Random();
    const reg::EntryId entry = reg::EntryId::Random();
    const regserver::Call call = regserver::EntryChangeCall(
        id, entry, {0, 180}, "", {W("a\"b"), W("c\\d"), W("{e,f}"), ""}, {W("NULL"), "", W("'); x"), W("ё")});
    QCOMPARE(call.params.size(), std::size_t{6});
    // Quoting keeps braces and commas from being read as array syntax; quotes and backslashes
    // inside get a backslash. An empty text becomes an unquoted NULL.
    QCOMPARE(*call.params[4], std::string("{\"a\\\"b\",\"c\\\\d\",\"{e,f}\",NULL}"));
    // The text "NULL" is quoted, which in PostgreSQL's array form sets it apart from a real NULL.
    QCOMPARE(*call.params[5], std::string("{\"NULL\",NULL,\"'); x\",\"ё\"}"));
    QCOMPARE(*call.params[2], std::string("180"));
    QVERIFY(!call.params[3]);
    // The length is given so that the string keeps its zero byte, which PostgreSQL's text cannot
    // hold; the call has to fail rather than cut the value short.
    QVERIFY(!FailureOf([&] { regserver::SettingCall("a", std::string("x\0y", 3)); }).empty());
  }

  void hostAddresses_data() {
    QTest::addColumn<QString>("hosts");
    QTest::addColumn<QString>("addresses");  // "" where a socket needs none; "?" for any address
    QTest::newRow("socket folder") << "/run/postgresql" << "";
    QTest::newRow("numeric") << "127.0.0.1" << "127.0.0.1";
    QTest::newRow("name") << "localhost" << "?";
    // The socket's place stays empty before the comma, so addresses still match hosts by position.
    QTest::newRow("list") << "/tmp,127.0.0.1" << ",127.0.0.1";
  }
  void hostAddresses() {
    QFETCH(QString, hosts);
    QFETCH(QString, addresses);
    std::string error;
    const std::optional<std::string> got = regserver::HostAddresses(hosts.toStdString(), error);
    // An empty string is a good answer, for a socket; only a missing value means failure, with the
    // reason in error.
    QVERIFY2(got, error.c_str());
    if (addresses == "?") {
      // The machine's own setup decides whether localhost gives the IPv4 or the IPv6 address.
      QVERIFY(*got == "127.0.0.1" || *got == "::1");
    } else {
      QCOMPARE(QString::fromStdString(*got), addresses);
    }
  }
};

QTEST_APPLESS_MAIN(TestLedgerRows)
#include "test_ledger_rows.moc"
