// The window's controller and its recovery file, without widgets, against the real stores and a
// real recovery folder: a window that goes without saving (its controller destroyed, as the
// program's end destroys it) leaves its work, and the next window that opens the same book (or
// starts without one) is offered it; taken, it is the window's unsaved work as it was, and the
// next save merges it into the book as it is now, each operation once.
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "ledger/controller.h"
#include "register/follow.h"
#include "register/month_charge.h"
#include "register/payment_detail.h"
#include "register/merge.h"
#include "register/tables_ledger.h"
#include "register_file/recovery/recovery_folder.h"
#include "register_file/recovery/recovery_lines.h"
#include "register_file/stores.h"
#include "test_util.h"
#ifndef _WIN32
#include "killed_window.h"
#endif

namespace {

const reg::LocalTime kTime{reg::DaysFromCivil(2026, 3, 14) * 86400 + 7 * 3600, 180};

// A window's ledger and its controller, keeping its work in `folder`; the window's answers given by
// the test.
struct Window {
  reg::Register r;
  ledger::InlineRunner runner;
  std::unique_ptr<ledger::Controller> c;
  QStringList asked;  // "question|text", "offer|text|buttons"
  bool answer = true;
  std::vector<std::string> names;  // the save dialog's answers, in turn

  explicit Window(const QString& folder, ledger::Controller::StoreFor storeFor = regfile::StoreFor) {
    r.FormCreate("16.12.2026");
    r.Clock = [] { return kTime; };
    ledger::Controller::Asks asks;
    asks.saveName = [this](const std::string&) -> std::optional<std::string> {
      if (names.empty()) return std::nullopt;
      const std::string name = names.front();
      names.erase(names.begin());
      return name;
    };
    asks.question = [this](const std::string&, const std::string& text) {
      asked << "question|" + QString::fromStdString(text);
      return answer;
    };
    asks.offer = [this](const std::string& text, const std::vector<std::string>& buttons) {
      QStringList b;
      for (const std::string& button : buttons) b << QString::fromStdString(button);
      asked << "offer|" + QString::fromStdString(text) + "|" + b.join('/');
      return 0;
    };
    asks.note = [this](const std::string& text) { asked << "note|" + QString::fromStdString(text); };
    c = std::make_unique<ledger::Controller>(r, std::move(storeFor), runner, asks);
    c->KeepUnsavedIn(std::make_shared<regfile::recovery::RecoveryFolder>(S(folder)));
  }
  // Runs a command as the window does; "" or the failure's words.
  QString Run(const std::function<void()>& command, bool counts = true) {
    c->CommandBegins();
    QString failure;
    try {
      command();
      c->CommitAtOnce();
    } catch (const reg::Cancelled&) {
    } catch (const reg::Exception& e) {
      failure = e.Utf8Message().empty() ? Utf8(e.Message()) : QString::fromStdString(e.Utf8Message());
    }
    c->CommandEnded(counts);
    return failure;
  }
  QString Open(const QString& path) { return Run([&] { c->Open(S(path)); }); }
  QString SaveAs(const QString& path) {
    names = {S(path)};
    return Run([&] { c->SaveAs(); });
  }
  void Register(const char* name) { Run([&] { r.Button1Click({W(name), W("Тула"), "", ""}); }); }
  void Pay(int row, int contribution, int amount) {
    Run([&] { r.Button2Click(std::to_string(row), contribution - 1, std::to_string(amount)); });
  }
  QString Said() const { return QString::fromStdString(c->Said()); }
};

// What the tables show: the register whole, the contributions' amounts, the row counts.
QStringList Tables(const reg::Register& r) {
  QStringList out;
  out << QString("rows %1 %2 cur %3").arg(r.StringGrid1.RowCount()).arg(r.StringGrid2.RowCount()).arg(r.values.CurRow);
  for (int32_t row = 1; row < r.StringGrid1.RowCount(); ++row) {
    QStringList cells;
    for (int32_t c = 0; c < 5; ++c) cells << Utf8(std::string(r.StringGrid1.Cells(c, row)));
    for (int32_t c = 3; c < 6; ++c) cells << QString::fromStdString(std::string(r.StringGrid2.Cells(c, row)));
    out << cells.join('|');
  }
  return out;
}

// The window's operations not committed, each whole (identity, kind, postings, texts), the
// balances found on reading and registrations taken back with their taking back left out.
QStringList Unsaved(const reg::Register& r) {
  const reg::Journal& j = r.journal;
  QStringList out;
  for (std::size_t op = j.Saved(); op < j.Size(); ++op) {
    const reg::Journal::Operation& o = j.At(op);
    if (o.kind == reg::OperationKind::Balance || o.takesBack) continue;
    if (o.reversedBy != reg::Journal::kNone && j.At(o.reversedBy).takesBack) continue;
    QStringList parts{QString::fromStdString(o.id.Hex()), Utf8(reg::KindName(o.kind)),
                      QString::fromStdString(o.Time().Iso()), QString::fromStdString(reg::IsoDate(o.date)),
                      QString::fromStdString(j.Author(op)), Utf8(std::string(j.Note(op)))};
    if (o.reverses != reg::Journal::kNone) parts << "reverses " + QString::fromStdString(j.At(o.reverses).id.Hex());
    for (uint64_t p = j.FirstPosting(op); p < j.EndPosting(op); ++p) {
      const reg::Posting x = j.PostingAt(p);
      parts << QString("%1/%2 %3 %4 %5→%6")
                   .arg(x.row)
                   .arg(x.contribution)
                   .arg(QString::fromStdString(reg::TextOf(x.number)), Utf8(std::string(x.name)),
                        QString::fromStdString(reg::TextOf(x.before)), QString::fromStdString(reg::TextOf(x.after)));
    }
    if (const reg::RegistrationTexts* t = j.Registration(op)) parts << Utf8(std::string(t->origin.View()));
    if (const reg::EntryEdit* e = j.Edit(op)) {
      parts << QString::number(e->row);
      for (std::size_t i = 0; i < 4; ++i)
        parts << Utf8(std::string(e->before[i].View())) + "→" + Utf8(std::string(e->after[i].View()));
    }
    if (const reg::FileOpenedDetail* d = j.FileOpened(op))
      parts << QFileInfo(QString::fromStdString(d->fileName)).fileName() << QString::number(d->rowCountAfter);
    out << parts.join(" ");
  }
  return out;
}

// A line of a recovery file with its checksum.
QByteArray Line(const QByteArray& fields) {
  return fields + "\t#" +
         QByteArray::number(regfile::recovery::Crc32(fields.toStdString()), 16).rightJustified(8, '0') + "\n";
}

QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files, QDir::Name);
}

#ifndef _WIN32
// Runs `f` as an ordinary user (uid and gid 65534) where the test runs as root (as CI does), in a
// child process, so that permissions apply; what it returns comes back through a file.
QStringList AsOrdinaryUser(const QString& scratch, const std::function<QStringList()>& f) {
  const QString out = scratch + "/child.txt";
  QFile::remove(out);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    QStringList seen;
    try {
      seen = f();
    } catch (...) {
      seen << "raised";
    }
    QFile file(out);
    if (!file.open(QIODevice::WriteOnly)) ::_exit(4);
    file.write(seen.join('\n').toUtf8());
    file.close();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {"child failed"};
  return QString::fromUtf8(ReadAll(out)).split('\n');
}

bool Chown(const QString& path) {
  return ::geteuid() != 0 || ::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0;
}
#endif

// A ledger kept by the test, every operation committed as soon as it is made (as a server's).
class AtOnceStore : public ledger::Store {
 public:
  explicit AtOnceStore(reg::Register& ledger) : ledger_(ledger) {}
  Description Describe() const override {
    Description d;
    d.kind = d.place = d.name = "at once";
    d.eachAtOnce = true;
    return d;
  }
  ledger::Contents Read(const ledger::Call&) override {
    ledger::Contents c;
    c.token = ledger::Token::Of("at once", 0);
    return c;
  }
  ledger::Committed Commit(const reg::Register& window, const ledger::Token&, const ledger::Call&) override {
    reg::merge::TablesLedger tables(ledger_);
    reg::merge::Apply(window.journal, window.journal.Saved(), tables, false);
    ledger::Committed committed;
    committed.token = ledger::Token::Of("at once", 1);
    return committed;
  }
  std::unique_ptr<ledger::Following> Follow(std::function<void(ledger::Arrived&&)>) override {
    return nullptr;
  }

 private:
  reg::Register& ledger_;
};

// Work of each kind a window does on a book, then goes without saving.
struct Case {
  const char* name;
  std::function<void(Window&, const QString& records)> work;
};
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"registrations", [](Window& w, const QString&) { w.Register("Новиков"), w.Register("Орлов"); }},
      {"payments", [](Window& w, const QString&) { w.Pay(1, 1, 100), w.Pay(3, 3, 55), w.Pay(1, 1, 7); }},
      {"a reset", [](Window& w, const QString&) { w.Pay(2, 2, 40), w.Run([&] { w.r.Button3Click(); }); }},
      {"a reversal", [](Window& w, const QString&) {
         w.Pay(2, 1, 300);
         w.Run([&] { w.r.Reverse(w.r.journal.Size() - 1); });
         w.Pay(2, 1, 30);
       }},
      {"a reversal of the book's payment", [](Window& w, const QString&) {
         for (std::size_t op = w.r.journal.Size(); op-- > 0;) {
           if (w.r.journal.At(op).kind == reg::OperationKind::Payment) {
             w.Run([&] { w.r.Reverse(op); });
             break;
           }
         }
       }},
      {"undo", [](Window& w, const QString&) {
         w.Pay(1, 2, 20);
         w.Run([&] { w.r.Undo(); });
         w.Register("Лишний");
         w.Run([&] { w.r.Undo(); });  // taken back whole
         w.Register("Нужный");
       }},
      {"a .bd file opened over the register", [](Window& w, const QString& records) {
         w.Pay(1, 1, 5);
         w.Open(records);
         w.Pay(2, 3, 9);
       }},
      {"a payment's day and note", [](Window& w, const QString&) {
         w.Run([&] { w.r.Button2Click("3", 1, "45", reg::ReadPaymentDetail("28.2.2026", W("банк"))); });
       }},
      {"a month's charge", [](Window& w, const QString&) {
         w.Run([&] { w.r.ChargeMonth(reg::PlanMonthCharge(w.r, {2026, 4}, {50, 0, 25})); });
       }},
      {"an entry corrected, and one corrected back", [](Window& w, const QString&) {
         w.Run([&] { w.r.EditEntry(2, {W("Петров-Водкин"), W("Тверь"), "", "31.3.2026"}); });
         w.Run([&] { w.r.EditEntry(3, {W("Сидорова"), W("Тула"), "", ""}); });
         w.Run([&] { w.r.Reverse(w.r.journal.Size() - 1); });
       }},
      {"the statement's settings", [](Window& w, const QString&) {
         w.Run([&] { w.r.settings["statement.organisation"] = W("СНТ «Берёзка»"); });
       }},
  };
  return cases;
}

}  // namespace

class TestControllerRecovery : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString folder_, book_, records_;

 private slots:
  void init() {
    folder_ = dir_.filePath("recovery");
    QDir(folder_).removeRecursively();
    book_ = dir_.filePath("club.bdx");
    records_ = dir_.filePath("three.bd");
    QFile::remove(book_);
    QFile::remove(records_);
    // The club's book: three members, one payment; and a .bd file of three others.
    {
      Window maker(folder_);
      for (const char* name : {"Иванов", "Петров", "Сидоров"}) maker.Register(name);
      maker.Pay(2, 1, 250);
      QCOMPARE(maker.SaveAs(book_), QString());
    }
    {
      Window maker(folder_);
      for (const char* name : {"Файлов", "Записев", "Реестров"}) maker.Register(name);
      QCOMPARE(maker.SaveAs(records_), QString());
    }
    QDir(folder_).removeRecursively();  // the .bd file's window left its money unsaved
  }

  // Each kind of work of a window that went without saving: offered at the next open of the book,
  // and taken, the window's tables and unsaved operations are those the window had (identities
  // and postings as they were made); saved, the book holds them, and nothing is offered again.
  void workComesBackAsItWas_data() {
    QTest::addColumn<int>("index");
    for (std::size_t i = 0; i < Cases().size(); ++i) QTest::newRow(Cases()[i].name) << static_cast<int>(i);
  }
  void workComesBackAsItWas() {
    QFETCH(int, index);
    const Case& test = Cases()[static_cast<std::size_t>(index)];
    QStringList tables, unsaved;
    {
      Window gone(folder_);
      QCOMPARE(gone.Open(book_), QString());
      test.work(gone, records_);
      tables = Tables(gone.r);
      unsaved = Unsaved(gone.r);
      QVERIFY(gone.c->WhatIsUnsaved() != ledger::Controller::Unsaved::Nothing);
      QCOMPARE(FilesIn(folder_).size(), 1);
    }
    Window next(folder_);
    QCOMPARE(next.Open(book_), QString());
    QCOMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].startsWith("question|Окно закрылось, не сохранив "), qPrintable(next.asked[0]));
    QVERIFY(next.asked[0].endsWith(". Применить их?"));
    QCOMPARE(Tables(next.r), tables);
    QCOMPARE(Unsaved(next.r), unsaved);
    QCOMPARE(next.r.settings.count("statement.organisation") > 0,
             QString(test.name) == "the statement's settings");
    QVERIFY(next.c->WhatIsUnsaved() != ledger::Controller::Unsaved::Nothing);
    QVERIFY2(next.Said().contains("Применены несохранённые"), qPrintable(next.Said()));
    QCOMPARE(FilesIn(folder_).size(), 1);  // the work in this window's own file now
    QCOMPARE(next.Run([&] { next.c->Save(); }), QString());
    QCOMPARE(next.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    QCOMPARE(FilesIn(folder_), QStringList());
    const QStringList saved = Tables(next.r);
    Window again(folder_);
    QCOMPARE(again.Open(book_), QString());
    QCOMPARE(again.asked, QStringList());
    QCOMPARE(Tables(again.r), saved);
  }

  // The question names how many operations and the last; the operations' words follow the number.
  void theQuestion_data() {
    QTest::addColumn<int>("payments");
    QTest::addColumn<QString>("words");
    QTest::newRow("1") << 1 << "1 операцию";
    QTest::newRow("2") << 2 << "2 операции";
    QTest::newRow("5") << 5 << "5 операций";
    QTest::newRow("11") << 11 << "11 операций";
    QTest::newRow("22") << 22 << "22 операции";
  }
  void theQuestion() {
    QFETCH(int, payments);
    QFETCH(QString, words);
    {
      Window gone(folder_);
      gone.Open(book_);
      for (int i = 1; i <= payments; ++i) gone.Pay(1, 2, i);
    }
    Window next(folder_);
    next.Open(book_);
    QCOMPARE(next.asked, QStringList("question|Окно закрылось, не сохранив " + words +
                                     " (последняя: «Взнос» № 1 Иванов, Взнос 2, сумма +" +
                                     QString::number(payments) + ", 14.03.2026 10:00). Применить их?"));
  }

  // Another window saved the book meanwhile: the work is merged as the next save merges it (the
  // amounts on top of the other's, the registration at the entry row after the other's), and the
  // book holds each operation once.
  void mergedWithAnotherWindowsSave() {
    QStringList unsaved;
    Window other(folder_);
    other.Open(book_);
    {
      Window gone(folder_);
      gone.Open(book_);
      gone.Pay(2, 1, 100);
      gone.Register("Новиков");
      unsaved = Unsaved(gone.r);
    }
    other.Pay(2, 1, 50);
    other.Register("Другой");
    QCOMPARE(other.Run([&] { other.c->Save(); }), QString());
    Window next(folder_);
    next.Open(book_);
    QCOMPARE(next.asked.size(), 1);
    // -100 + 250 in the book, 50 of the other's, 100 of the window that went.
    QCOMPARE(Utf8(std::string(next.r.StringGrid1.Cells(1, 4))), QString("Другой"));
    QCOMPARE(Utf8(std::string(next.r.StringGrid1.Cells(1, 5))), QString("Новиков"));
    QCOMPARE(next.r.StringGrid2.Cells(3, 2), "300");
    QCOMPARE(next.Run([&] { next.c->Save(); }), QString());
    Window again(folder_);
    again.Open(book_);
    QCOMPARE(again.r.StringGrid2.Cells(3, 2), "300");
    QCOMPARE(again.r.StringGrid1.RowCount(), 7);
    QStringList ids;
    for (std::size_t op = 0; op < again.r.journal.Size(); ++op) ids << QString::fromStdString(again.r.journal.At(op).id.Hex());
    for (const QString& op : unsaved) QCOMPARE(ids.count(op.section(' ', 0, 0)), 1);
  }

  // Killed after its save reached the book and before its file went: nothing offered (the book
  // holds it all), the file removed, each operation in the book once.
  void killedBetweenTheSaveAndTheFilesEnd() {
    QByteArray left;
    QString name;
    {
      Window gone(folder_);
      gone.Open(book_);
      gone.Pay(1, 1, 100);
      gone.Register("Новиков");
      name = FilesIn(folder_).front();
      left = ReadAll(QDir(folder_).filePath(name));
      QCOMPARE(gone.Run([&] { gone.c->Save(); }), QString());
      QCOMPARE(FilesIn(folder_), QStringList());
    }
    WriteAll(QDir(folder_).filePath(name), left);  // as the killed window left it
    Window next(folder_);
    next.Open(book_);
    QCOMPARE(next.asked, QStringList());
    QCOMPARE(FilesIn(folder_), QStringList());
    QCOMPARE(next.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    QCOMPARE(next.r.StringGrid2.Cells(3, 1), "0");
    QCOMPARE(next.r.StringGrid1.RowCount(), 6);
  }

  // "Нет": the file moved aside, where the note says; the book as it is; the next open asks nothing.
  void noKeepsTheFileAside() {
    {
      Window gone(folder_);
      gone.Open(book_);
      gone.Pay(1, 1, 100);
    }
    const QString file = QDir(folder_).filePath(FilesIn(folder_).front());
    const QByteArray bytes = ReadAll(file);
    Window next(folder_);
    next.answer = false;
    next.Open(book_);
    const QString kept = QDir(folder_).filePath("kept-" + QFileInfo(file).fileName());
    QCOMPARE(next.asked.size(), 2);
    QCOMPARE(next.asked[1], "offer|Операции закрывшегося окна не применены. Файл с ними отложен: «" + kept + "».|OK");
    QCOMPARE(ReadAll(kept), bytes);
    QVERIFY(!QFileInfo::exists(file));
    QCOMPARE(next.r.StringGrid2.Cells(3, 1), "-100");
    QCOMPARE(next.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    Window again(folder_);
    again.Open(book_);
    QCOMPARE(again.asked, QStringList());
  }

  // A file cut off in its last operation: the operations before it offered and taken.
  void aCutOffFile() {
    {
      Window gone(folder_);
      gone.Open(book_);
      gone.Pay(1, 1, 100);
      gone.Pay(3, 2, 70);
    }
    const QString file = QDir(folder_).filePath(FilesIn(folder_).front());
    const QByteArray bytes = ReadAll(file);
    WriteAll(file, bytes.left(bytes.size() - 30));
    Window next(folder_);
    next.Open(book_);
    QCOMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].contains("1 операцию (последняя: «Взнос» № 1 Иванов, Взнос 1, сумма +100"),
             qPrintable(next.asked[0]));
    QCOMPARE(next.r.StringGrid2.Cells(3, 1), "0");
    QCOMPARE(next.r.StringGrid2.Cells(4, 3), "-200");
  }

  // A window killed as it wrote, whatever byte its file was cut at: inside the beginning, nothing
  // is asked and the file goes; after it, the whole operations before the cut are offered and
  // taken as they were made, never a refusal, never a part of one.
  void aFileCutAtEveryByte() {
    std::vector<QStringList> after;  // the tables after each operation
    QByteArray bytes;
    {
      Window gone(folder_);
      gone.Open(book_);
      after.push_back(Tables(gone.r));
      gone.Pay(1, 1, 100);
      after.push_back(Tables(gone.r));
      gone.Register("Новиков");
      after.push_back(Tables(gone.r));
      gone.Pay(4, 3, 7);
      after.push_back(Tables(gone.r));
    }
    // Read once the window has let it go: on Windows a window holds its file for itself alone.
    QCOMPARE(FilesIn(folder_).size(), 1);
    bytes = ReadAll(QDir(folder_).filePath(FilesIn(folder_).front()));
    QVERIFY(bytes.count("\noperation\t") >= 3);
    // Where each operation's last line ends.
    std::vector<qsizetype> ends;
    for (qsizetype at = bytes.indexOf("\noperation\t"); at >= 0; at = bytes.indexOf("\noperation\t", at + 1))
      if (!ends.empty() || at > 0) ends.push_back(at + 1);
    ends.erase(ends.begin());
    ends.push_back(bytes.size());
    QCOMPARE(ends.size(), after.size() - 1);
    const QString file = QDir(folder_).filePath("recovery-00000000000000cc.txt");
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
      QDir(folder_).removeRecursively();
      QDir().mkpath(folder_);
      WriteAll(file, bytes.left(cut));
      const std::size_t whole = static_cast<std::size_t>(std::count_if(ends.begin(), ends.end(), [&](qsizetype end) { return end <= cut; }));
      Window next(folder_);
      QCOMPARE(next.Open(book_), QString());
      const QString at = QString::number(cut);
      if (whole == 0) {
        QVERIFY2(next.asked.isEmpty(), qPrintable(at + ": " + next.asked.join(" / ")));
        QVERIFY2(FilesIn(folder_).isEmpty(), qPrintable(at));
      } else {
        QVERIFY2(next.asked.size() == 1 && next.asked[0].startsWith("question|Окно закрылось, не сохранив " +
                                                                    QString::number(whole) + " операци"),
                 qPrintable(at + ": " + next.asked.join(" / ")));
        QVERIFY2(Tables(next.r) == after[whole], qPrintable(at));
        QVERIFY2(!QFileInfo::exists(file), qPrintable(at));
      }
    }
  }

#ifndef _WIN32
  // A window in a process of its own killed (SIGKILL) at each step of its recovery file's writing
  // in turn (a write cut off halfway, a flush, the file begun, emptied or removed: between a
  // save's commit and its file's end among them) as it pays, registers, saves, resets and undoes
  // the reset, and sets the statement's settings: the next window's "Да" and save give the book
  // what the killed window showed after its last command or the one before, never an operation
  // twice, and nothing is offered after.
  void killedAtEveryStepOfItsFile() {
    const auto Shown = [](const reg::Register& r) {
      const auto organisation = r.settings.find("statement.organisation");
      return Tables(r) << (organisation == r.settings.end() ? QString() : Utf8(organisation->second));
    };
    const QString pristine = dir_.filePath("pristine.bdx");
    QFile::remove(pristine);
    QVERIFY(QFile::copy(book_, pristine));
    std::vector<QStringList> after;
    {
      BareWindow whole(std::make_shared<regfile::recovery::RecoveryFolder>(S(dir_.filePath("whole"))));
      for (const auto& step : KilledWindowSteps()) {
        step(whole, S(book_));
        after.push_back(Shown(whole.r));
      }
    }
    int killed = 0;
    for (int n = 1;; ++n) {
      QVERIFY(n < 1000);
      QFile::remove(book_);
      QVERIFY(QFile::copy(pristine, book_));
      QDir(folder_).removeRecursively();
      QProcess worker;
      worker.start(QCoreApplication::applicationDirPath() + "/recovery_killed", {folder_, book_, QString::number(n)});
      QVERIFY(worker.waitForFinished(30000));
      const QStringList printed = QString::fromUtf8(worker.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
      if (printed.contains("finished")) {
        QCOMPARE(worker.exitStatus(), QProcess::NormalExit);
        break;
      }
      QCOMPARE(worker.exitStatus(), QProcess::CrashExit);
      ++killed;
      QVERIFY(!printed.isEmpty());
      const int step = printed.last().section(' ', 1).toInt();
      const QString at = QString("killed at the %1th step of its file, in step %2").arg(n).arg(step);
      {
        Window next(folder_);
        QCOMPARE(next.Open(book_), QString());
        for (const QString& asked : next.asked) QVERIFY2(asked.startsWith("question|"), qPrintable(at + ": " + asked));
        if (next.c->WhatIsUnsaved() != ledger::Controller::Unsaved::Nothing)
          QCOMPARE(next.Run([&] { next.c->Save(); }), QString());
      }
      Window again(folder_);
      QCOMPARE(again.Open(book_), QString());
      QVERIFY2(again.asked.isEmpty(), qPrintable(at + ": " + again.asked.join(" / ")));
      const QStringList shown = Shown(again.r);
      QVERIFY2(shown == after[static_cast<std::size_t>(step)] ||
                   (step > 0 && shown == after[static_cast<std::size_t>(step) - 1]),
               qPrintable(at + ":\n" + shown.join('\n') + "\nafter it:\n" + after[static_cast<std::size_t>(step)].join('\n')));
      QCOMPARE(again.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    }
    QVERIFY2(killed > 30, qPrintable(QString::number(killed)));
  }
#endif

#ifndef _WIN32
  // A window on a book of 10^5 entries killed halfway through writing its reset (a write of some
  // 18 MiB): the next window is offered the work before the reset, the reset not at all.
  void killedWritingAResetOfALargeRegister() {
    const QString large = dir_.filePath("large.bdx");
    QFile::remove(large);
    {
      Window maker(folder_);
      for (int i = 0; i < 100000; ++i) maker.r.Button1Click({W("Член"), W("Тула"), "", ""});
      QCOMPARE(maker.SaveAs(large), QString());
    }
    QDir(folder_).removeRecursively();
    QProcess worker;
    worker.start(QCoreApplication::applicationDirPath() + "/recovery_killed", {folder_, large, "cut-over:1000000"});
    QVERIFY(worker.waitForFinished(60000));
    QCOMPARE(worker.exitStatus(), QProcess::CrashExit);
    QVERIFY(QString::fromUtf8(worker.readAllStandardOutput()).trimmed().endsWith("step 6"));  // the reset
    const QStringList files = FilesIn(folder_);
    QCOMPARE(files.size(), 1);
    QVERIFY(QFileInfo(QDir(folder_).filePath(files.front())).size() > 1000000);
    Window next(folder_);
    QCOMPARE(next.Open(large), QString());
    QCOMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].startsWith("question|Окно закрылось, не сохранив 1 операцию (последняя: «Взнос» № 2 Член, "
                                      "Взнос 2, сумма +30, "),
             qPrintable(next.asked[0]));
    QCOMPARE(next.r.StringGrid2.Cells(4, 2), "-170");
    QCOMPARE(next.r.StringGrid2.Cells(3, 1), "0");     // the 100 paid before the save
    QCOMPARE(next.r.StringGrid2.Cells(3, 50000), "-100");  // never reset
  }

  // Two windows on one book, each paying into a row of its own and saving now and then, both
  // killed at a moment of the test's choosing (inside a command, a save's commit or its file's
  // writing): the next window is offered what each left unsaved, and saved, each row holds every
  // payment its window finished (and at most the one it was making) once.
  void twoWindowsKilledAtAnyMoment() {
    QRandomGenerator random(20270105);
    for (int round = 0; round < 12; ++round) {
      QDir(folder_).removeRecursively();
      Window start(folder_);
      QCOMPARE(start.Open(book_), QString());
      const int before1 = QString::fromStdString(std::string(start.r.StringGrid2.Cells(3, 1))).toInt();
      const int before3 = QString::fromStdString(std::string(start.r.StringGrid2.Cells(3, 3))).toInt();
      QProcess one, three;
      for (auto [worker, row] : {std::pair{&one, "1"}, std::pair{&three, "3"}})
        worker->start(QCoreApplication::applicationDirPath() + "/recovery_killed", {folder_, book_, QString("pays:") + row});
      QVERIFY(one.waitForStarted() && three.waitForStarted());
      // Each has paid once (a slow build takes its time to open the book), then any moment.
      for (QProcess* worker : {&one, &three}) {
        while (worker->bytesAvailable() == 0) QVERIFY(worker->waitForReadyRead(30000));
      }
      QTest::qWait(static_cast<int>(random.bounded(0, 120)));
      one.kill();
      QTest::qWait(static_cast<int>(random.bounded(0, 30)));
      three.kill();
      for (QProcess* worker : {&one, &three})
        QVERIFY(worker->state() == QProcess::NotRunning || worker->waitForFinished());
      const auto Paid = [](QProcess& worker) {
        const QStringList lines = QString::fromUtf8(worker.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        return lines.isEmpty() ? 0 : lines.last().section(' ', 1).toInt();
      };
      const int paid1 = Paid(one), paid3 = Paid(three);
      {
        Window next(folder_);
        QCOMPARE(next.Open(book_), QString());
        for (const QString& asked : next.asked) QVERIFY2(asked.startsWith("question|"), qPrintable(asked));
        QVERIFY(next.asked.size() <= 2);
        if (next.c->WhatIsUnsaved() != ledger::Controller::Unsaved::Nothing)
          QVERIFY2(next.Run([&] { next.c->Save(); }).isEmpty(), qPrintable(next.Run([&] { next.c->Save(); })));
      }
      Window again(folder_);
      QCOMPARE(again.Open(book_), QString());
      QCOMPARE(again.asked, QStringList());
      const int got1 = QString::fromStdString(std::string(again.r.StringGrid2.Cells(3, 1))).toInt() - before1;
      const int got3 = QString::fromStdString(std::string(again.r.StringGrid2.Cells(3, 3))).toInt() - before3;
      const QString figures = QString("round %1: paid %2 and %3, the book %4 and %5").arg(round).arg(paid1).arg(paid3).arg(got1).arg(got3);
      QVERIFY2(got1 >= paid1 && got1 <= paid1 + 1 && got3 >= paid3 && got3 <= paid3 + 1, qPrintable(figures));
      QVERIFY2(paid1 > 0 && paid3 > 0, qPrintable(figures));
    }
  }
#endif

  // A file the program did not write as it stands: refused in words, kept aside, nothing taken.
  void aHostileFile() {
    {
      Window gone(folder_);
      gone.Open(book_);
      gone.Pay(1, 1, 100);
    }
    const QString file = QDir(folder_).filePath(FilesIn(folder_).front());
    QByteArray bytes = ReadAll(file);
    const qsizetype posting = bytes.indexOf("posting\t1\t1\t");
    QVERIFY(posting > 0);
    const qsizetype end = bytes.indexOf("\t#", posting);
    // The row of a posting far past any ledger's, its checksum made to fit.
    const QByteArray line = "posting\t2147483647" + bytes.mid(posting + 9, end - posting - 9);
    bytes.replace(posting, end + 10 - posting, Line(line));
    WriteAll(file, bytes);
    Window next(folder_);
    next.Open(book_);
    QCOMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].startsWith("offer|Несохранённые операции закрывшегося окна не прочитаны: файл «" +
                                      file + "»: строка "),
             qPrintable(next.asked[0]));
    QVERIFY(next.asked[0].contains("Файл с ними отложен: «" + QDir(folder_).filePath("kept-")));
    QCOMPARE(next.r.StringGrid2.Cells(3, 1), "-100");
    QCOMPARE(next.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
  }

  // A file whose operations name what the book does not hold, written as the program writes (its
  // base the book's last operation, so that its work would go in as it was made): a payment to a
  // member in a row past the book's last or in another member's row goes to that member, found by
  // identity, never into the row; one to a member the book has not is refused and told, and
  // nothing is unsaved; a file of another book is not offered.
  void operationsNamingWhatTheBookHasNot_data() {
    QTest::addColumn<QByteArray>("posting");  // the payment's posting's fields after "posting"
    QTest::addColumn<QString>("identity");    // the file's book, where not this one
    QTest::addColumn<QString>("told");        // what is refused, or "paid" or "" (not offered)
    QTest::newRow("a row past the book's last") << QByteArray("9\t1\t9\t-100\t0\t{entry}\tИванов") << QString()
                                                << "paid";
    QTest::newRow("another member's row") << QByteArray("2\t1\t2\t150\t250\t{entry}\tИванов") << QString()
                                          << "paid";
    QTest::newRow("a member the book has not") << QByteArray("1\t1\t1\t-100\t0\t" + QByteArray(32, 'e') + "\tИванов")
                                               << QString() << "«Взнос», № 1 «Иванов»: её члена в книге нет";
    QTest::newRow("another book's file") << QByteArray("1\t1\t1\t-100\t0\t{entry}\tИванов")
                                         << QString(32, 'a') << QString();
  }
  void operationsNamingWhatTheBookHasNot() {
    QFETCH(QByteArray, posting);
    QFETCH(QString, identity);
    QFETCH(QString, told);
    QStringList tables;
    {
      Window gone(folder_);
      gone.Open(book_);
      tables = Tables(gone.r);
      gone.Pay(1, 1, 100);
    }
    const QString file = QDir(folder_).filePath(FilesIn(folder_).front());
    QList<QByteArray> lines = ReadAll(file).split('\n');
    lines.removeLast();
    for (QByteArray& line : lines) {
      QByteArray fields = line.left(line.lastIndexOf("\t#"));
      if (fields.startsWith("posting\t")) {
        const QByteArray entry = fields.split('\t')[6];
        fields = "posting\t" + QByteArray(posting).replace("{entry}", entry);
      } else if (fields.startsWith("window\t") && !identity.isEmpty()) {
        fields.replace(QRegularExpression("identity=[^\t]*").match(QString::fromUtf8(fields)).captured(0).toUtf8(),
                       "identity=" + identity.toUtf8());
      }
      line = Line(fields).chopped(1);
    }
    WriteAll(file, lines.join('\n') + '\n');
    Window next(folder_);
    QCOMPARE(next.Open(book_), QString());
    if (told.isEmpty()) {
      QCOMPARE(next.asked, QStringList());
      QCOMPARE(FilesIn(folder_), QStringList{QFileInfo(file).fileName()});  // left for its own book
    } else if (told == "paid") {
      QCOMPARE(next.asked.size(), 1);
      tables[1].replace("|-100|-200|-300", "|0|-200|-300");  // Иванов's, and no other row
      QCOMPARE(Tables(next.r), tables);
      QCOMPARE(next.Run([&] { next.c->Save(); }), QString());
      Window again(folder_);
      QCOMPARE(again.Open(book_), QString());
      QCOMPARE(Tables(again.r), tables);
    } else {
      QCOMPARE(next.asked.size(), 2);
      QVERIFY2(next.asked[0].startsWith("question|Окно закрылось, не сохранив 1 операцию"), qPrintable(next.asked[0]));
      QCOMPARE(next.asked[1], "offer|Несохранённые операции закрывшегося окна: не применены (1): " + told + ".|OK");
      QCOMPARE(next.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
      QVERIFY2(next.Said().endsWith("; Несохранённые операции закрывшегося окна не применены; не применены (1): " + told),
               qPrintable(next.Said()));
    }
    QCOMPARE(Tables(next.r), tables);
  }

  // The work of a window that had no book, offered at the next start: taken, the start-up tables
  // become what that window showed; a file whose owner cannot be read is told there too. The work
  // of a window on a book waits for that book.
  void atTheStart() {
    QStringList tables, unsaved;
    {
      Window gone(folder_);
      gone.Register("Первый");
      gone.Register("Второй");
      gone.Pay(2, 3, 15);
      tables = Tables(gone.r);
      unsaved = Unsaved(gone.r);
    }
    {
      Window onBook(folder_);
      onBook.Open(book_);
      onBook.Pay(1, 1, 1);
    }
    WriteAll(QDir(folder_).filePath("recovery-0123456789abcdef.txt"), "?\n" + Line("register-recovery\t1"));
    Window next(folder_);
    QCOMPARE(next.Run([&] { next.c->OfferLeftAtStart(); }), QString());
    QCOMPARE(next.asked.size(), 2);
    QVERIFY2(next.asked[0].startsWith("question|Окно закрылось, не сохранив 3 операции"), qPrintable(next.asked[0]));
    QVERIFY2(next.asked[1].startsWith("offer|Несохранённые операции закрывшегося окна не прочитаны: файл «"),
             qPrintable(next.asked[1]));
    QCOMPARE(Tables(next.r), tables);
    QCOMPARE(Unsaved(next.r), unsaved);
    QCOMPARE(next.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Register);
    QCOMPARE(FilesIn(folder_).size(), 3);  // this window's, the book's window's, the one kept aside
  }

  // A .bd file has no identity: the work of a window on one is offered when a window opens it again
  // from the same place (not at the start), and taken, the register and amounts are as they were.
  void aBdFileByItsPlace() {
    QStringList tables, unsaved;
    {
      Window gone(folder_);
      QCOMPARE(gone.Open(records_), QString());
      gone.Register("Четвёртый");
      gone.Pay(4, 2, 20);  // (the file's entries have no amounts)
      tables = Tables(gone.r);
      unsaved = Unsaved(gone.r);
    }
    Window start(folder_);
    start.Run([&] { start.c->OfferLeftAtStart(); });
    QCOMPARE(start.asked, QStringList());
    Window other(folder_);
    QCOMPARE(other.Open(book_), QString());
    QCOMPARE(other.asked, QStringList());
    Window next(folder_);
    QCOMPARE(next.Open(records_), QString());
    QCOMPARE(next.asked.size(), 1);
    QVERIFY2(next.asked[0].startsWith("question|Окно закрылось, не сохранив 3 операции"), qPrintable(next.asked[0]));
    QCOMPARE(Tables(next.r), tables);
    const QStringList now = Unsaved(next.r);
    QCOMPARE(now.mid(1), unsaved);  // after the file this open read
  }

  // Two windows on one book at once write two files; the one still open is no one's to take.
  void twoWindowsOnOneBook() {
    Window stays(folder_);
    stays.Open(book_);
    stays.Pay(1, 1, 1);
    {
      Window gone(folder_);
      gone.Open(book_);
      gone.Pay(3, 1, 3);
      QCOMPARE(FilesIn(folder_).size(), 2);
    }
    Window next(folder_);
    next.Open(book_);
    QCOMPARE(next.asked.size(), 1);
    QCOMPARE(next.r.StringGrid2.Cells(3, 3), "-97");
    QCOMPARE(next.r.StringGrid2.Cells(3, 1), "-100");
  }

  // The statement's settings count as unsaved; a save keeps them and ends the file.
  void settingsAreUnsavedWork() {
    Window w(folder_);
    w.Open(book_);
    QCOMPARE(w.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    w.Run([&] { w.r.settings["statement.organisation"] = W("Клуб"); });
    QCOMPARE(w.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Settings);
    QCOMPARE(FilesIn(folder_).size(), 1);
    w.Run([&] { w.r.settings["statement.organisation"] = W(""); });
    w.Run([&] { w.r.settings.erase("statement.organisation"); });
    QCOMPARE(w.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    QCOMPARE(FilesIn(folder_), QStringList());
    w.Run([&] { w.r.settings["statement.organisation"] = W("Клуб"); });
    QCOMPARE(w.Run([&] { w.c->Save(); }), QString());
    QCOMPARE(w.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    QCOMPARE(FilesIn(folder_), QStringList());
    Window again(folder_);
    again.Open(book_);
    QCOMPARE(again.r.settings.at("statement.organisation"), W("Клуб"));
  }

#ifndef _WIN32
  // What stands in a window's file's place without being one the program wrote there (a link to a
  // file of the user's elsewhere, a second name of one, a folder, a pipe): never followed, never
  // emptied or removed, told at the start and left as it is.
  void filesThatAreNoWindowsOwn_data() {
    QTest::addColumn<QString>("what");
    for (const char* what : {"a link to a long file", "a link to a left file elsewhere", "a second name",
                             "a folder", "a pipe"})
      QTest::newRow(what) << what;
  }
  void filesThatAreNoWindowsOwn() {
    QFETCH(QString, what);
    QDir().mkpath(folder_);
    const QString elsewhere = dir_.filePath("elsewhere");
    QDir(elsewhere).removeRecursively();
    QDir().mkpath(elsewhere);
    QString target = elsewhere + "/file";
    if (what == "a link to a left file elsewhere") {
      Window gone(elsewhere);
      gone.Register("Чужой");
      target = elsewhere + "/" + FilesIn(elsewhere).front();
    } else {
      // Longer than the beginning read to find whose a file is, with no line in it.
      WriteAll(target, QByteArray(17 << 20, 'x'));
    }
    const QByteArray bytes = ReadAll(target);
    const QString name = QDir(folder_).filePath("recovery-0123456789abcdef.txt");
    const QByteArray n = QFile::encodeName(name);
    if (what.startsWith("a link")) {
      QCOMPARE(::symlink(QFile::encodeName(target).constData(), n.constData()), 0);
    } else if (what == "a second name") {
      QCOMPARE(::link(QFile::encodeName(target).constData(), n.constData()), 0);
    } else if (what == "a folder") {
      QVERIFY(QDir().mkpath(name));
    } else {
      QCOMPARE(::mkfifo(n.constData(), 0600), 0);
    }
    for (int start = 0; start < 2; ++start) {
      Window next(folder_);
      QCOMPARE(next.Run([&] { next.c->OfferLeftAtStart(); }), QString());
      QCOMPARE(next.asked.size(), 1);
      QVERIFY2(next.asked[0] == "offer|Несохранённые операции закрывшегося окна не прочитаны: файл «" + name +
                                    "»: не файл окна этой программы (ссылка, папка, файл с другими именами или "
                                    "другого пользователя), он оставлен как есть.|OK",
               qPrintable(next.asked[0]));
      QCOMPARE(next.r.StringGrid1.RowCount(), 2);
      QCOMPARE(ReadAll(target), bytes);
      QCOMPARE(QDir(folder_).entryList({"kept-*"}), QStringList());  // nothing moved aside
      QVERIFY(QFileInfo(name).exists() || QFileInfo(name).isSymLink());
    }
    QDir(elsewhere).removeRecursively();
    QFile::remove(name);
    QDir().rmdir(name);
  }
#endif

#ifndef _WIN32
  // A state folder the window may not write (and in it a file it may not read): the work left
  // there is offered all the same; taken, it stays in the left file until this window can keep
  // it; "Нет" that cannot move it aside leaves it where it is, saying so; the window says once that
  // its own work is kept nowhere, and works on.
  void aFolderTheWindowMayNotWrite_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("Да") << true;
    QTest::newRow("Нет") << false;
  }
  void aFolderTheWindowMayNotWrite() {
    QFETCH(bool, answer);
    {
      Window gone(folder_);
      gone.Open(book_);
      gone.Pay(1, 1, 100);
    }
    const QString left = QDir(folder_).filePath(FilesIn(folder_).front());
    const QByteArray bytes = ReadAll(left);
    const QString other = QDir(folder_).filePath("recovery-00000000000000ff.txt");
    WriteAll(other, bytes);  // root's, mode 0600
    QVERIFY(QFile::setPermissions(other, QFile::ReadOwner | QFile::WriteOwner));
    for (const QString& path : {dir_.path(), folder_, left, book_}) QVERIFY(Chown(path));
    QCOMPARE(::chmod(QFile::encodeName(folder_).constData(), 0500), 0);
    const QStringList seen = AsOrdinaryUser(dir_.path(), [&] {
      QStringList out;
      Window next(folder_);
      next.answer = answer;
      next.Run([&] { next.c->OfferLeftAtStart(); });
      out << next.asked;
      next.asked.clear();
      out << "open: " + next.Open(book_);
      out << next.asked << "said: " + next.Said();
      next.Pay(2, 1, 5);
      out << "said: " + next.Said() << "cell: " + QString::fromStdString(std::string(next.r.StringGrid2.Cells(3, 1)));
      return out;
    });
    ::chmod(QFile::encodeName(folder_).constData(), 0700);
    const QString cannot = "несохранённые операции не записаны в файл восстановления: файл «" + folder_ + "/recovery-";
    QCOMPARE(seen.size(), answer ? 6 : 7);
    QCOMPARE(seen[0], "offer|Несохранённые операции закрывшегося окна не прочитаны: файл «" + other +
                          "»: нет права его открыть, он оставлен как есть.|OK");
    QCOMPARE(seen[1], "open: ");
    QVERIFY2(seen[2].startsWith("question|Окно закрылось, не сохранив 1 операцию"), qPrintable(seen[2]));
    if (answer) {
      QVERIFY2(seen[3].startsWith("said: Открыта книга «club.bdx»: записей 3; " + cannot), qPrintable(seen[3]));
      QVERIFY2(seen[3].endsWith("; Применены несохранённые операции закрывшегося окна: 1 (не сохранены); их файл «" +
                                left + "» оставлен, пока они не сохранены"),
               qPrintable(seen[3]));
      QVERIFY2(seen[4] == "said: ", qPrintable(seen[4]));  // told once
      QCOMPARE(seen[5], "cell: 0");
    } else {
      QVERIFY2(seen[3].startsWith("offer|Операции закрывшегося окна не применены, но файл с ними не отложен: файл «" +
                                  folder_ + "/kept-"),
               qPrintable(seen[3]));
      QVERIFY2(seen[3].endsWith("; он оставлен как есть: «" + left + "».|OK"), qPrintable(seen[3]));
      QVERIFY2(seen[4].startsWith("said: Открыта книга"), qPrintable(seen[4]));
      QVERIFY2(seen[5].startsWith("said: " + cannot), qPrintable(seen[5]));
      QCOMPARE(seen[6], "cell: -100");
    }
    QCOMPARE(ReadAll(left), bytes);  // never emptied, wherever it could not be kept
    QCOMPARE(QDir(folder_).entryList({"kept-*"}), QStringList());
  }
#endif

  // A ledger that commits every operation at once keeps no file.
  void aLedgerThatCommitsAtOnceKeepsNone() {
    reg::Register ledger;
    ledger.FormCreate("16.12.2026");
    ledger.Button1Click({W("Иванов"), "", "", ""});
    ledger.JournalSaved();
    Window w(folder_, [&](const std::string&) { return std::make_unique<AtOnceStore>(ledger); });
    w.Register("Первый");
    QCOMPARE(FilesIn(folder_).size(), 1);
    QCOMPARE(w.Open("at once"), QString());
    w.Register("Второй");
    QCOMPARE(FilesIn(folder_), QStringList());
  }

  // Where the file cannot be written, the window works on and says so once.
  void aFileThatCannotBeWritten() {
    QDir().mkpath(dir_.path());
    WriteAll(folder_, "a file in the folder's place");
    Window w(folder_);
    w.Pay(1, 1, 1);  // refused: no such row; nothing unsaved
    w.Register("Первый");
    QVERIFY2(w.Said().startsWith("несохранённые операции не записаны в файл восстановления: папка «" + folder_ + "»: "),
             qPrintable(w.Said()));
    w.Register("Второй");
    QVERIFY2(!w.Said().contains("восстановления"), qPrintable(w.Said()));
    QCOMPARE(w.r.StringGrid1.RowCount(), 4);
    QFile::remove(folder_);
  }
};

QTEST_GUILESS_MAIN(TestControllerRecovery)
#include "test_controller_recovery.moc"
