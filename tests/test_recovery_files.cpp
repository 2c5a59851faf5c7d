// The windows' recovery files: their layout read back as it was written, a cut-off end read up to
// its last whole operation, damaged and hostile files refused in words, and the folder that keeps
// them (a window's own file locked, files left behind found, taken, kept aside or removed), with
// another process holding a file as a live window does.
#include <QtTest>

#include <functional>

#include "ledger/recovery.h"
#include "register/follow.h"
#include "register/month_charge.h"
#include "register/payment_detail.h"
#include "register_file/recovery/recovery_folder.h"
#include "register_file/recovery/recovery_lines.h"
#include "test_util.h"

using namespace regfile;
using regfile::recovery::Reader;

namespace {

const reg::LocalTime kTime{reg::DaysFromCivil(2026, 3, 14) * 86400 + 7 * 3600, 180};

// Everything the journal keeps of an operation, as one text.
QString Describe(const reg::Journal& j, std::size_t op) {
  const reg::Journal::Operation& o = j.At(op);
  QStringList parts;
  parts << Utf8(reg::KindName(o.kind)) << QString::fromStdString(o.id.Hex())
        << QString::fromStdString(o.Time().Iso()) << QString::fromStdString(reg::IsoDate(o.date))
        << QString::fromStdString(j.Author(op)) << Utf8(std::string(j.Note(op)));
  if (o.reverses != reg::Journal::kNone) {
    parts << "reverses " + QString::fromStdString(j.At(o.reverses).id.Hex());
  } else if (const reg::OperationId* id = j.ReversesElsewhere(op)) {
    parts << "reverses " + QString::fromStdString(id->Hex());
  }
  if (o.takesBack) parts << "takes back";
  if (o.undoesNot) parts << "undoes not";
  for (uint64_t p = j.FirstPosting(op); p < j.EndPosting(op); ++p) {
    const reg::Posting x = j.PostingAt(p);
    parts << QString("%1/%2 №%3 %4 [%5] %6→%7")
                 .arg(x.row)
                 .arg(x.contribution)
                 .arg(QString::fromStdString(reg::TextOf(x.number)), QByteArray::fromStdString(std::string(x.name)).toHex(),
                      QString::fromStdString(x.entry.Hex()),
                      QString::fromStdString(reg::TextOf(x.before)),
                      QString::fromStdString(reg::TextOf(x.after)));
  }
  if (const reg::RegistrationTexts* t = j.Registration(op)) {
    for (const reg::CellText* text : {&t->name, &t->origin, &t->entryDate, &t->exitDate})
      parts << QByteArray::fromStdString(std::string(text->View())).toHex();
  }
  if (const reg::EntryEdit* e = j.Edit(op)) {
    parts << QString("edit %1 %2 %3").arg(e->row).arg(QString::fromStdString(reg::TextOf(e->number)),
                                            QString::fromStdString(e->entry.Hex()));
    for (const auto* four : {&e->before, &e->after})
      for (const reg::CellText& text : *four) parts << QByteArray::fromStdString(std::string(text.View())).toHex();
  }
  if (const reg::FileOpenedDetail* d = j.FileOpened(op)) {
    parts << QString::fromStdString(d->fileName) << QString::number(d->rowCountBefore)
          << QString::number(d->rowCountAfter);
    for (const auto& row : d->written)
      for (const reg::CellText& text : row) parts << QByteArray::fromStdString(std::string(text.View())).toHex();
  }
  return parts.join(" | ");
}

// A window's work of every kind: registrations (texts of every byte that needs escaping, and
// Windows-1251's letters), amounts (one dated and noted), an empty cell, a reset, a reversal of one
// of its own operations and of one in the ledger only, a registration taken back, a month's
// charge, an entry corrected and the correction reversed, a register file opened, an operation
// with a note, an author and a date of its own.
struct Work {
  reg::Register r;
  reg::OperationId elsewhere = reg::OperationId::Random();
  std::unordered_set<reg::EntryId, reg::EntryIdHash> provisional;
  Work() {
    r.FormCreate("14.03.2026");
    r.Clock = [] { return kTime; };
    r.author = "Казначей";
    r.Button1Click({W("Иванов\tИ.\nИ. \\ ёЁ"), std::string("\x01\x7F\x98\xFF", 4), "", "1.1.2020"});
    r.Button1Click({W("Петров"), W("Тула"), "", ""});
    r.Button2Click("1", 0, "150");
    r.Button2Click("2", 2, "7", reg::ReadPaymentDetail("1.3.2026", W("квитанция №5\tналичные")));
    r.ChargeMonth(reg::PlanMonthCharge(r, {2026, 4}, {10, 20, 30}));
    r.EditEntry(2, {W("Петров-Водкин"), W("Тула"), "", "3.3.2026"});
    r.Reverse(r.journal.Size() - 1);
    r.EditEntry(1, {W("Иванов\\"), "", "", ""});
    r.StringGrid2.SetCells(4, 2, "");  // an empty cell, as a tool leaves one
    r.Button3Click();
    r.Reverse(r.journal.Size() - 1);
    r.Button1Click({W("Лишний"), "", "", ""});
    r.Undo();  // taken back whole
    r.StringGrid1.SetCells(1, 1, W("Из файла"));
    r.RecordFileOpened("/папка/реестр.bd", 4);
    provisional.insert(r.entryIds.Of(1));
    // A reversal of an operation the ledger holds and this journal does not.
    r.journal.Begin(reg::OperationKind::Reversal, kTime);
    r.journal.Add(2, 1, 2, reg::CellText(W("Петров")), -100, -150, r.entryIds.Of(2));
    const std::size_t rev = r.journal.Commit();
    r.journal.SetReversesElsewhere(rev, elsewhere);
    r.journal.MarkUndoesNot(rev);
    // A payment with a note, another author and a date before its day.
    r.journal.Begin(reg::OperationKind::Payment, kTime);
    r.journal.SetAuthor("Другой\tказначей");
    r.journal.SetNote(W("за март\\апрель"));
    r.journal.SetDate(reg::DaysFromCivil(2026, 2, 28));
    r.journal.Add(1, 3, 1, reg::CellText(W("Из файла")), std::nullopt, 5, r.entryIds.Of(1));
    r.journal.Commit();
  }
  std::string Header(const std::string& kind = "book") const {
    ledger::RecoveryHeader h;
    h.owner = {kind, "/книги/клуб.bdx", "0123456789abcdef0123456789abcdef"};
    h.base = reg::OperationId::Random().Hex();
    h.baseSettings = {{"statement.organisation", W("СНТ\t«Берёзка»")}, {"book_id", "x"}};
    h.begun = kTime;
    return recovery::HeaderLines(h);
  }
  std::string Operations() const {
    std::string out;
    for (std::size_t op = 0; op < r.journal.Size(); ++op)
      out += recovery::OperationLines(r.journal, op, provisional);
    return out;
  }
};

std::optional<ledger::Recovered> ReadBytes(const std::string& bytes, std::size_t piece = 7) {
  Reader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    reader.Feed(std::string_view(bytes).substr(at, piece));
  return reader.Finish();
}

// The message a file's reading is refused with ("" where it is read).
QString RefusalOf(const std::string& bytes) {
  try {
    ReadBytes(bytes, 1 << 16);
  } catch (const reg::Exception& e) {
    return QString::fromStdString(e.Utf8Message());
  }
  return {};
}

// A line of the layout with its checksum: the fields as they stand (already escaped).
std::string L(const std::string& fields) {
  const uint32_t crc = recovery::Crc32(fields);
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08x", crc);
  return fields + "\t#" + digits + "\n";
}

const std::string kHeader = L("register-recovery\t1") +
                            L("window\tkind=\tplace=\tidentity=\tbase=\tbegun=2026-03-14T10:00:00+03:00") +
                            L("read-settings");
const std::string kPayment =
    L("operation\tkind=Взнос\tid=00000000000000000000000000000001\ttime=2026-03-14T10:00:00+03:00"
      "\tdate=2026-03-14\tpostings=1\ttexts=0") +
    L("posting\t1\t1\t1\t-100\t0\t\tИванов");

// The process beside the test (file_holder.cpp) holding a file's lock as a live window does.
struct Holder {
  QProcess process;
  explicit Holder(const QString& file) {
    process.start(QCoreApplication::applicationDirPath() + "/file_holder",
                  {"lock", file, "exclusive", "20000"});
  }
  ~Holder() {
    process.kill();
    process.waitForFinished();
  }
  bool Ready() {
    while (!process.canReadLine()) {
      if (!process.waitForReadyRead(20000)) return false;
    }
    return process.readLine().trimmed() == "ready";
  }
};

ledger::RecoveryHeader HeaderOf(const std::string& place, int64_t seconds = 0) {
  ledger::RecoveryHeader h;
  h.owner = {"book", place, "id-" + place};
  h.begun = {kTime.utcSeconds + seconds, 180};
  return h;
}

QStringList Names(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

}  // namespace

class TestRecoveryFiles : public QObject {
  Q_OBJECT

 private slots:
  // Every operation, with every field the journal keeps, read back as it was; the header, the
  // settings and the provisional identities too; read in pieces of any size.
  void readBackAsWritten_data() {
    QTest::addColumn<int>("piece");
    for (int piece : {1, 3, 64, 1 << 20}) QTest::newRow(qPrintable(QString::number(piece))) << piece;
  }
  void readBackAsWritten() {
    QFETCH(int, piece);
    const Work w;
    std::map<std::string, std::string> settings = {{"statement.order", "origin"}, {"a", "\n\t\\"}};
    const std::string bytes = w.Header() + w.Operations() + recovery::SettingsLine(settings);
    const std::optional<ledger::Recovered> read = ReadBytes(bytes, static_cast<std::size_t>(piece));
    QVERIFY(read);
    QVERIFY(!read->torn);
    QCOMPARE(read->header.owner.kind, std::string("book"));
    QCOMPARE(read->header.owner.place, std::string("/книги/клуб.bdx"));
    QCOMPARE(read->header.baseSettings.at("statement.organisation"), W("СНТ\t«Берёзка»"));
    QCOMPARE(read->header.begun, kTime);
    QCOMPARE(*read->settings, settings);
    QCOMPARE(read->operations.Size(), w.r.journal.Size());
    for (std::size_t op = 0; op < w.r.journal.Size(); ++op)
      QCOMPARE(Describe(read->operations, op), Describe(w.r.journal, op));
    QCOMPARE(read->provisional, w.provisional);
    // The file is UTF-8 text, a record a line.
    std::string valid;
    QVERIFY(reg::cp1251::FromValidUtf8(bytes, valid));
    for (const char* kind : {"kind=Начисление\t", "kind=Начисление за месяц", "kind=Изменение", "kind=Сторно",
                             "kind=Открыт файл", "kind=Обнуление", "texts\tedit-after"})
      QVERIFY2(bytes.find(kind) != std::string::npos, kind);
  }

  // A write cut off at any byte of the last operation: the operations before it; cut inside the
  // header, nothing at all; zeros after the end (a power loss that left the file longer than its
  // writes): every operation, told cut off.
  void cutOffEndReadToItsLastWholeOperation() {
    const Work w;
    const std::string head = w.Header();
    std::string before;
    for (std::size_t op = 0; op + 1 < w.r.journal.Size(); ++op)
      before += recovery::OperationLines(w.r.journal, op, w.provisional);
    const std::string last = recovery::OperationLines(w.r.journal, w.r.journal.Size() - 1, w.provisional);
    const std::string whole = head + before + last;
    for (std::size_t cut = head.size() + before.size() + 1; cut < whole.size(); ++cut) {
      const std::optional<ledger::Recovered> read = ReadBytes(whole.substr(0, cut), 5);
      QVERIFY(read);
      QVERIFY2(read->torn, qPrintable(QString::number(cut)));
      QCOMPARE(read->operations.Size(), w.r.journal.Size() - 1);
    }
    for (std::size_t cut = 0; cut < head.size(); ++cut) QVERIFY(!ReadBytes(head.substr(0, cut)));
    const std::optional<ledger::Recovered> zeros = ReadBytes(whole + std::string(4096, '\0'));
    QVERIFY(zeros && zeros->torn);
    QCOMPARE(zeros->operations.Size(), w.r.journal.Size());
    const std::optional<ledger::Recovered> exact = ReadBytes(whole);
    QVERIFY(exact && !exact->torn);
  }

  // Files the program did not write as they stand, refused with the line and what is wrong; none
  // takes memory or time beyond its size (a count of 10^12 postings is only a number).
  void damagedAndHostileFilesRefusedInWords_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("refusal");
    const auto add = [](const char* name, const std::string& bytes, const char* refusal) {
      QTest::newRow(name) << B(bytes) << QString(refusal);
    };
    const std::string op =
        "operation\tkind=Взнос\tid=00000000000000000000000000000002\ttime=2026-03-14T10:00:00+03:00"
        "\tdate=2026-03-14";
    add("another file", L("PK\x03\x04"), "строка 1: это не файл несохранённых операций этой программы");
    add("a later layout", L("register-recovery\t2"), "строка 1: файл записан другой версией программы (формат 2)");
    add("no window", L("register-recovery\t1") + L("read-settings"), "строка 2: нет строки окна");
    {
      std::string damaged = kPayment;
      damaged[damaged.find("-100")] = '+';  // its checksum no longer fits
      add("a broken line before sound ones", kHeader + damaged + kPayment,
          "строка 5: строка испорчена (не сходится её контрольная сумма), а за ней идут целые");
    }
    add("an unknown kind", kHeader + L("operation\tkind=Подарок\tid=00000000000000000000000000000002"
                                       "\ttime=2026-03-14T10:00:00+03:00\tdate=2026-03-14\tpostings=0\ttexts=0"),
        "строка 4: неизвестный вид операции «Подарок»");
    add("row 0", kHeader + L(op + "\tpostings=1\ttexts=0") + L("posting\t0\t1\t\t\t5\t\tx"),
        "строка 5: строка проводки: «0» — не число от 1 до 10000001");
    add("a row past a ledger's", kHeader + L(op + "\tpostings=1\ttexts=0") + L("posting\t10000002\t1\t\t\t5\t\tx"),
        "строка 5: строка проводки: «10000002» — не число от 1 до 10000001");
    add("a fourth contribution", kHeader + L(op + "\tpostings=1\ttexts=0") + L("posting\t1\t4\t\t\t5\t\tx"),
        "строка 5: взнос проводки: «4» — не число от 1 до 3");
    add("an amount past 32 bits", kHeader + L(op + "\tpostings=1\ttexts=0") + L("posting\t1\t1\t\t\t2147483648\t\tx"),
        "строка 5: сумма после: «2147483648» — не число от -2147483648 до 2147483647");
    add("a name not in UTF-8", kHeader + L(op + "\tpostings=1\ttexts=0") + L("posting\t1\t1\t\t\t5\t\t\xC8\xE2"),
        "строка 5: имя: текст не в UTF-8");
    add("a bad escape", kHeader + L(op + "\tpostings=1\ttexts=0") + L("posting\t1\t1\t\t\t5\t\t\\q"),
        "строка 5: неверная запись знака после «\\»");
    add("a posting alone", kHeader + L("posting\t1\t1\t\t\t5\t\tx"), "строка 4: проводка вне операции");
    add("an operation short of its postings", kHeader + L(op + "\tpostings=2\ttexts=0") +
                                                  L("posting\t1\t1\t\t\t5\t\tx") + L("settings"),
        "строка 6: операции не хватает строк");
    add("one operation twice", kHeader + kPayment + kPayment,
        "строка 7: операция 00000000000000000000000000000001 записана дважды");
    add("taken back, not a reversal", kHeader + L(op + "\ttakes-back=1\tpostings=0\ttexts=0"),
        "строка 4: takes-back: не у сторно");
    add("texts of a payment", kHeader + L(op + "\tpostings=0\ttexts=1"), "строка 4: тексты у операции без текстов");
    add("a register file of more rows than it wrote",
        kHeader + L("operation\tkind=Открыт файл\tid=00000000000000000000000000000003"
                    "\ttime=2026-03-14T10:00:00+03:00\tdate=2026-03-14\tfile=a.bd\trows-before=2"
                    "\trows-after=100000\tpostings=0\ttexts=1"),
        "строка 4: строк файла не столько, сколько он записал");
    add("a setting without its value", kHeader + L("settings\ta"), "строка 4: настройке не хватает значения");
    add("an unknown record", kHeader + L("delete\tall"), "строка 4: неизвестная запись «delete»");
    {
      std::string resets = kHeader;
      for (int i = 0; i <= 1000; ++i) {
        char id[33];
        std::snprintf(id, sizeof id, "%032x", i + 16);
        resets += L(std::string("operation\tkind=Обнуление\tid=") + id +
                    "\ttime=2026-03-14T10:00:00+03:00\tdate=2026-03-14\tpostings=0\ttexts=0");
      }
      add("more resets than a window makes", resets, "строка 1004: обнулений больше 1000");
    }
    add("a count of 10^12 postings, cut off", kHeader + L(op + "\tpostings=1000000000000\ttexts=0"), "");
  }
  void damagedAndHostileFilesRefusedInWords() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, refusal);
    QCOMPARE(RefusalOf(bytes.toStdString()), refusal);
  }

  // A window's own file: made in a folder of the user's alone, locked for the window (another
  // window of this process or another process finds it held, not left), flushed as it is written;
  // a new one begun replaces it only once it is on the disk; ended, nothing stays. Two windows on
  // one book write two files.
  void aWindowsOwnFile() {
    try {
      AWindowsOwnFile();
    } catch (const reg::Exception& e) {
      QFAIL(e.Utf8Message().c_str());
    }
  }
  // Files left behind: the oldest first; one another process holds is a live window's; taken,
  // a file is no one else's; "Нет" moves it aside, where no window finds it again; an empty one
  // (a window killed as it began it) is removed unasked; one whose beginning cannot be read is
  // listed with why.
  void filesLeftBehind() {
    try {
      FilesLeftBehind();
    } catch (const reg::Exception& e) {
      QFAIL(e.Utf8Message().c_str());
    }
  }
  // A folder that cannot be made: the failure names it in the program's words.
  void aFolderThatCannotBeMade() {
    QTemporaryDir dir;
    WriteAll(dir.filePath("state"), "a file in the folder's place");
    recovery::RecoveryFolder window(S(dir.filePath("state/recovery")));
    QString failure;
    try {
      window.Begin(HeaderOf("/a.bdx"));
    } catch (const reg::Exception& e) {
      failure = QString::fromStdString(e.Utf8Message());
    }
    QVERIFY2(failure.startsWith("папка «" + dir.filePath("state/recovery") + "»: "), qPrintable(failure));
  }

 private:
  // (Each step may raise the folder's failure, told in its words.)
  void AWindowsOwnFile() {
    QTemporaryDir dir;
    const QString folder = dir.filePath("state/recovery");
    recovery::RecoveryFolder one(S(folder)), two(S(folder)), other(S(folder));
    const Work w;
    one.Begin(HeaderOf("/a.bdx"));
    one.Append(w.r.journal, 0, {});
    one.Flush();
    two.Begin(HeaderOf("/a.bdx"));
    two.Flush();
    QVERIFY(one.Path() != two.Path());
    QCOMPARE(Names(folder).size(), 2);
#ifndef _WIN32
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
#endif
    QVERIFY(other.LeftFiles().empty());  // both held
    const QString first = QString::fromStdString(one.Path());
#ifndef _WIN32  // (on Windows a live window's file is open to no one else)
    const QByteArray written = ReadAll(first);
    QVERIFY(written.endsWith('\n'));
    one.Append(w.r.journal, 1, {});
    QCOMPARE(ReadAll(first), written);  // not written before it is flushed
#endif
    one.Begin(HeaderOf("/b.bdx"));
    QVERIFY(QFileInfo::exists(first));  // the old one whole until the new one is on the disk
    one.Flush();
    QVERIFY(!QFileInfo::exists(first));
    one.End();
    QCOMPARE(Names(folder), QStringList{QFileInfo(QString::fromStdString(two.Path())).fileName()});
    two.Leave();
    const std::vector<ledger::RecoveryFiles::Left> left = other.LeftFiles();
    QCOMPARE(left.size(), std::size_t{1});
    QVERIFY(left[0].header);
    QCOMPARE(left[0].header->owner.place, std::string("/a.bdx"));
  }

  void FilesLeftBehind() {
    QTemporaryDir dir;
    const QString folder = dir.path();
    const Work w;
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
      recovery::RecoveryFolder window(S(folder));
      window.Begin(HeaderOf("/" + std::to_string(i) + ".bdx", 100 - i));
      window.Append(w.r.journal, 0, {});
      window.Flush();
      paths.push_back(window.Path());
    }  // each left as its window closes
    WriteAll(folder + "/recovery-0000000000000000.txt", QByteArray());
    // A cut-off line alone is a file begun and cut off; one with sound lines after it, damage.
    WriteAll(folder + "/recovery-2222222222222222.txt", "garbage\n");
    WriteAll(folder + "/recovery-1111111111111111.txt", B("garbage\n" + L("register-recovery\t1")));
    recovery::RecoveryFolder me(S(folder));
    {
      Holder live(QString::fromStdString(paths[1]));
      QVERIFY(live.Ready());
      const std::vector<ledger::RecoveryFiles::Left> left = me.LeftFiles();
      QStringList places;
      for (const auto& l : left)
        places << (l.header ? QString::fromStdString(l.header->owner.place) : QString::fromStdString(l.unreadable));
      QCOMPARE(places, (QStringList{"/2.bdx", "/0.bdx",
                                    "файл «" + folder + "/recovery-1111111111111111.txt»: строка 1: "
                                    "строка испорчена (не сходится её контрольная сумма), а за ней идут целые"}));
    }
    QVERIFY(!QFileInfo::exists(folder + "/recovery-0000000000000000.txt"));
    QVERIFY(!QFileInfo::exists(folder + "/recovery-2222222222222222.txt"));
    std::vector<ledger::RecoveryFiles::Left> left = me.LeftFiles();
    QCOMPARE(left.size(), std::size_t{4});
    const QByteArray bytes = ReadAll(QString::fromStdString(left[0].path));
    {
      std::unique_ptr<ledger::RecoveryFiles::Claimed> claimed = me.Claim(left[0]);
      QVERIFY(claimed);
      QVERIFY(!me.Claim(left[0]));
      QVERIFY(!recovery::RecoveryFolder(S(folder)).Claim(left[0]));
      const ledger::Recovered read = claimed->Read({});
      QCOMPARE(read.operations.Size(), std::size_t{1});
      const QString kept = QString::fromStdString(claimed->Keep());
      QCOMPARE(QFileInfo(kept).fileName(), "kept-" + QFileInfo(QString::fromStdString(left[0].path)).fileName());
      QCOMPARE(ReadAll(kept), bytes);
      QVERIFY(!QFileInfo::exists(QString::fromStdString(left[0].path)));
    }
    {
      std::unique_ptr<ledger::RecoveryFiles::Claimed> claimed = me.Claim(left[1]);
      QVERIFY(claimed);
      claimed->Remove();
    }
    left = me.LeftFiles();
    QCOMPARE(left.size(), std::size_t{2});  // the third window's, and the unreadable one
  }

};

QTEST_GUILESS_MAIN(TestRecoveryFiles)
#include "test_recovery_files.moc"
