// The window's ledger without the window: the controller's decisions on saves and opens (which
// store, which question, what the status line says, what is unsaved), against the real stores of
// books and .bd files, and a store of the tests' own that others' operations arrive from.
#include <QtTest>
#include <set>

#include <thread>

#include "ledger/controller.h"
#include "register/follow.h"
#include "register/tables_ledger.h"
#include "register_file/stores.h"
#include "sqlite_tool.h"
#include "test_util.h"

namespace {

// A window's ledger and its controller, the window's answers given by the test.
struct Harness {
  reg::Register r;
  ledger::InlineRunner runner;
  std::unique_ptr<ledger::Controller> c;
  QStringList asked;      // what the window was asked or told, each "kind|text"
  std::vector<std::optional<std::string>> names;  // the save dialog's answers, in turn
  QStringList proposed;   // what the save dialog proposed
  bool answer = true;     // to every question
  int choice = 0;         // in every offer of choices
  int stores = 0;         // the stores made for a file's name
  reg::Changes changed;   // what the last read or commit changed
  bool arrived = false;

  explicit Harness(ledger::Controller::StoreFor storeFor = regfile::StoreFor) {
    r.FormCreate("16.12.2026");
    ledger::Controller::Asks asks;
    asks.saveName = [this](const std::string& p) -> std::optional<std::string> {
      proposed << QString::fromStdString(p);
      if (names.empty()) return std::nullopt;
      std::optional<std::string> name = names.front();
      names.erase(names.begin());
      return name;
    };
    asks.question = [this](const std::string& caption, const std::string& text) {
      asked << "question|" + QString::fromStdString(caption) + "|" + QString::fromStdString(text);
      return answer;
    };
    asks.offer = [this](const std::string& text, const std::vector<std::string>& buttons) {
      QStringList b;
      for (const std::string& button : buttons) b << QString::fromStdString(button);
      asked << "offer|" + QString::fromStdString(text) + "|" + b.join('/');
      return choice;
    };
    asks.note = [this](const std::string& text) { asked << "note|" + QString::fromStdString(text); };
    asks.changed = [this](const reg::Changes& changes) { changed = changes; };
    asks.arrived = [this] { arrived = true; };
    runner.ask = [this](const std::string& question) {
      asked << "store|" + QString::fromStdString(question);
      return answer;
    };
    c = std::make_unique<ledger::Controller>(
        r,
        [this, storeFor](const std::string& path) {
          ++stores;
          return storeFor(path);
        },
        runner, asks);
  }
  // Runs a command as the window does, around it what it changed; "" or the failure's message.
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
  QString Said() const { return QString::fromStdString(c->Said()); }
};

// A ledger kept by the test itself: committed by the merge rules, followed by its listener. Every
// operation committed as soon as it is made, as a server's.
struct Served {
  reg::Register ledger;
  std::function<void(ledger::Arrived&&)> listener;
  int commits = 0;
  Served() {
    ledger.FormCreate("16.12.2026");
    for (const char* name : {"Сидоров", "Козлов"}) ledger.Button1Click({W(name), "", "", ""});
    ledger.TabbedNotebook1Change();
    ledger.JournalSaved();
  }
};

class ServedStore : public ledger::Store {
 public:
  explicit ServedStore(Served& served) : served_(served) {}
  Description Describe() const override {
    Description d;
    d.kind = "served";
    d.place = "served";
    d.name = "served";
    d.eachAtOnce = true;
    return d;
  }
  ledger::Contents Read(const ledger::Call&) override {
    ledger::Contents c;
    const reg::Register& l = served_.ledger;
    for (auto [from, to] : {std::pair{&l.StringGrid1, &c.registerTable},
                            std::pair{&l.StringGrid2, &c.contributions}}) {
      for (int32_t row = 0; row < from->RowCount(); ++row)
        for (int32_t col = 0; col < from->ColCount(); ++col) to->SetCells(col, row, from->Cells(col, row));
      to->SetRowCount(from->RowCount());
    }
    c.curRow = l.values.CurRow;
    for (std::size_t op = 0; op < l.journal.Size(); ++op) reg::CopyOperation(l.journal, op, c.journal);
    l.entryIds.ForEach([&](int32_t row, const reg::EntryId& id) { c.entryIds.Set(row, id); });
    c.token = ledger::Token::Of("served", served_.ledger.journal.Size());
    return c;
  }
  ledger::Committed Commit(const reg::Register& window, const ledger::Token&,
                           const ledger::Call&) override {
    reg::merge::TablesLedger tables(served_.ledger);
    reg::merge::Apply(window.journal, window.journal.Saved(), tables, false);
    served_.ledger.JournalSaved();
    ++served_.commits;
    ledger::Committed committed;
    committed.token = ledger::Token::Of("served", served_.ledger.journal.Size());
    return committed;
  }
  std::unique_ptr<ledger::Following> Follow(std::function<void(ledger::Arrived&&)> listener) override {
    served_.listener = std::move(listener);
    struct Stops : ledger::Following {
      Served& s;
      explicit Stops(Served& served) : s(served) {}
      ~Stops() override { s.listener = {}; }
    };
    return std::make_unique<Stops>(served_);
  }

 private:
  Served& served_;
};

// A ledger kept as a server keeps it: each commit applied by the ledger itself (the merge rules
// against its own tables), the window's own operations given back among others' as the ledger
// holds them, a refusal, a stop, an answer lost, and its link told to the listener.
class ServerLike : public ledger::Store {
 public:
  enum class Next { Book, Refuse, Stop, Lose };
  Next next = Next::Book;
  explicit ServerLike(Served& served) : served_(served) {}
  Description Describe() const override {
    Description d;
    d.kind = "serverlike";
    d.place = "Реестр «served» на сервере";
    d.name = "«served»";
    d.eachAtOnce = true;
    return d;
  }
  ledger::Contents Read(const ledger::Call& call) override {
    ledger::Contents c = ServedStore(served_).Read(call);
    c.token = ledger::Token::Of("serverlike", served_.ledger.journal.Size());
    return c;
  }
  ledger::Committed Commit(const reg::Register& window, const ledger::Token& since,
                           const ledger::Call&) override {
    const std::size_t from = *since.As<std::size_t>("serverlike");
    switch (next) {
      case Next::Refuse:
        throw ledger::NotApplied(W("Сервер не провёл операцию: нет такого члена"),
                                 "Сервер не провёл операцию: нет такого члена");
      case Next::Stop:
        throw reg::Cancelled();
      case Next::Lose:
        throw reg::Exception(W("Нет связи с сервером: ответ потерян"), "Нет связи с сервером: ответ потерян");
      case Next::Book:
        break;
    }
    reg::merge::TablesLedger tables(served_.ledger);
    reg::merge::Apply(window.journal, window.journal.Saved(), tables, false);
    served_.ledger.JournalSaved();
    ++served_.commits;
    ledger::Committed committed;
    committed.ownAmongOthers = true;
    for (std::size_t op = from; op < served_.ledger.journal.Size(); ++op) {
      reg::CopyOperation(served_.ledger.journal, op, committed.others);
      if (const auto target = reg::Reverses(served_.ledger.journal, op))
        committed.others.SetReversesElsewhere(committed.others.Size() - 1, *target);
    }
    committed.token = ledger::Token::Of("serverlike", served_.ledger.journal.Size());
    return committed;
  }
  std::unique_ptr<ledger::Following> Follow(std::function<void(ledger::Arrived&&)> listener) override {
    return ServedStore(served_).Follow(std::move(listener));
  }
  // Others' operations from `first` on told, as the server's store tells them.
  void Tell(std::size_t first) {
    ledger::Arrived arrived;
    for (std::size_t op = first; op < served_.ledger.journal.Size(); ++op)
      reg::CopyOperation(served_.ledger.journal, op, arrived.operations);
    arrived.token = ledger::Token::Of("serverlike", served_.ledger.journal.Size());
    std::thread teller([&] { served_.listener(std::move(arrived)); });
    teller.join();
  }
  void TellLink(bool connected, const std::string& reason = {}, bool readAgain = false) {
    ledger::Arrived arrived;
    arrived.link = ledger::Link{connected, reason, 2, readAgain, {}};
    std::thread teller([&] { served_.listener(std::move(arrived)); });
    teller.join();
  }

 private:
  Served& served_;
};

}  // namespace

class TestController : public QObject {
  Q_OBJECT

 private slots:
  // "Сохранить" in a new window asks for a name and saves a book there; again, it saves to the
  // same store without asking and without a store made anew; "Сохранить как..." to a .bd file
  // changes the store: the register saved, the rest said unsaved.
  void savesChooseTheStoreOnce() {
    QTemporaryDir folder;
    Harness h;
    h.r.Button1Click({W("Иванов"), "", "", ""});
    const std::string book = S(folder.filePath("ledger.bdx"));
    h.names = {book};
    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(h.proposed, QStringList{""});
    QCOMPARE(h.Said(), QString("Сохранено в «ledger.bdx»"));
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    QCOMPARE(h.stores, 1);

    h.Run([&] { h.r.Button2Click("1", 0, "50"); });
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Ledger);
    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(h.stores, 1);  // the window's store, no name looked at
    QCOMPARE(h.proposed.size(), 1);
    QCOMPARE(SqliteTool(folder.filePath("ledger.bdx")).Value("SELECT contribution_1 FROM entries"), "-50");

    h.Run([&] { h.r.Button2Click("1", 0, "5"); });
    h.Run([&] { h.r.TabbedNotebook1Change(); }, false);  // no change to save
    const std::string records = S(folder.filePath("small.bd"));
    h.names = {records};
    QCOMPARE(h.Run([&] { h.c->SaveAs(); }), QString());
    QCOMPARE(h.stores, 2);
    QCOMPARE(h.Said(), QString("Реестр сохранён в «small.bd»; взносы и журнал файл .bd не хранит — "
                               "их хранит книга (.bdx)"));
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Ledger);
    QCOMPARE(QFileInfo(folder.filePath("small.bd")).size(), 380 * 5);
    QCOMPARE(QString::fromStdString(h.c->File()), folder.filePath("small.bd"));
  }

  // "Сохранить" with a .bd file's store: told what it cannot hold, a book beside it offered. "Нет"
  // saves the .bd file; "Да" asks for a name, proposing the book, and saves the book there.
  void saveOfTheRegisterAloneOffersABook_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("no: the .bd file") << false;
    QTest::newRow("yes: a book beside it") << true;
  }
  void saveOfTheRegisterAloneOffersABook() {
    QFETCH(bool, answer);
    QTemporaryDir folder;
    Harness h;
    h.r.Button1Click({W("Иванов"), "", "", ""});
    const std::string records = S(folder.filePath("small.bd"));
    h.names = {records};
    h.Run([&] { h.c->SaveAs(); });
    h.Run([&] { h.r.Button1Click({W("Петров"), "", "", ""}); });
    h.answer = answer;
    const std::string book = S(folder.filePath("small.bdx"));
    h.names = {book};
    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(h.asked.size(), 1);
    QVERIFY2(h.asked[0].startsWith("question|Сохранить|«small.bd» — файл реестра"), qPrintable(h.asked[0]));
    QCOMPARE(h.proposed.size(), answer ? 2 : 1);
    if (answer) QCOMPARE(h.proposed.last(), QString::fromStdString(book));
    QCOMPARE(QFileInfo::exists(folder.filePath("small.bdx")), answer);
    QCOMPARE(QFileInfo(folder.filePath("small.bd")).size(), answer ? 380 * 5 : 380 * 9);
    QCOMPARE(h.c->WhatIsUnsaved(), answer ? ledger::Controller::Unsaved::Nothing
                                          : ledger::Controller::Unsaved::Ledger);
  }

  // Another book saved in the window's book's place: the store asks before it writes; "Нет"
  // writes nothing and says nothing; "Да" replaces it with the window's tables.
  void anotherBookInItsPlace_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("kept") << false;
    QTest::newRow("replaced") << true;
  }
  void anotherBookInItsPlace() {
    QFETCH(bool, answer);
    QTemporaryDir folder;
    const std::string path = S(folder.filePath("ledger.bdx"));
    Harness h;
    h.r.Button1Click({W("Иванов"), "", "", ""});
    h.names = {path};
    h.Run([&] { h.c->SaveAs(); });
    {
      Harness other;
      other.r.Button1Click({W("Другой"), "", "", ""});
      other.names = {path + ".new.bdx"};
      other.Run([&] { other.c->SaveAs(); });
      QVERIFY(QFile::remove(folder.filePath("ledger.bdx")));
      QVERIFY(QFile::rename(folder.filePath("ledger.bdx.new.bdx"), folder.filePath("ledger.bdx")));
    }
    const QByteArray theirs = ReadAll(folder.filePath("ledger.bdx"));
    h.answer = answer;
    h.Run([&] { h.r.Button2Click("1", 0, "7"); });
    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(h.asked.size(), 1);
    QVERIFY2(h.asked[0].startsWith("store|Книгу «ledger.bdx» после открытия заменила другая программа"),
             qPrintable(h.asked[0]));
    QCOMPARE(ReadAll(folder.filePath("ledger.bdx")) == theirs, !answer);
    QCOMPARE(h.Said(), answer ? QString("Сохранено в «ledger.bdx»") : QString());
    QCOMPARE(h.c->WhatIsUnsaved(), answer ? ledger::Controller::Unsaved::Nothing
                                          : ledger::Controller::Unsaved::Ledger);
  }

  // A book that no longer takes the window's amount: "Сохранить как..." or "Отмена" offered,
  // nothing written; "Сохранить как..." then asks for a name and writes a new book there.
  void operationsTheBookNoLongerTakes_data() {
    QTest::addColumn<int>("choice");
    QTest::newRow("Отмена") << 1;
    QTest::newRow("Сохранить как...") << 0;
  }
  void operationsTheBookNoLongerTakes() {
    QFETCH(int, choice);
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    Harness h;
    h.r.Button1Click({W("Иванов"), "", "", ""});
    h.names = {S(path)};
    h.Run([&] { h.c->SaveAs(); });
    QCOMPARE(SqliteTool(path).Run("UPDATE entries SET id = randomblob(16) WHERE row = 1"), SQLITE_OK);
    const QByteArray before = ReadAll(path);
    h.Run([&] { h.r.Button2Click("1", 0, "20"); });
    h.choice = choice;
    h.names = {S(folder.filePath("copy.bdx"))};
    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(h.asked.size(), 1);
    QVERIFY2(h.asked[0].startsWith("offer|Книга не сохранена: её изменила другая программа"),
             qPrintable(h.asked[0]));
    QVERIFY(h.asked[0].endsWith("|Сохранить как.../Отмена"));
    QCOMPARE(ReadAll(path), before);
    QCOMPARE(QFileInfo::exists(folder.filePath("copy.bdx")), choice == 0);
  }

  // A .bd file opened: the register's texts, its row count and a line of the journal; the
  // contributions kept, unsaved as before; a book opened then.
  void opensSayWhatTheyRead() {
    QTemporaryDir folder;
    Harness h;
    for (const char* name : {"Иванов", "Петров"}) h.r.Button1Click({W(name), "", "", ""});
    h.r.Button2Click("2", 1, "40");
    const std::string records = S(folder.filePath("two.bd"));
    h.names = {records};
    h.Run([&] { h.c->SaveAs(); });
    h.Run([&] { h.r.Button1Click({W("Третий"), "", "", ""}); });
    QCOMPARE(h.Run([&] { h.c->Open(records); }), QString());
    QCOMPARE(h.Said(), QString("Открыт файл «two.bd»: записей 2"));
    QCOMPARE(h.r.StringGrid1.RowCount(), 4);
    QCOMPARE(h.r.journal.At(h.r.journal.Size() - 1).kind, reg::OperationKind::FileOpened);
    QCOMPARE(h.r.StringGrid2.Cells(4, 2), "-160");
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Ledger);
    QCOMPARE(h.changed.registerRows, (std::vector<int32_t>{1, 2}));

    const std::string book = S(folder.filePath("ledger.bdx"));
    h.names = {book};
    h.Run([&] { h.c->SaveAs(); });
    h.Run([&] { h.r.Button2Click("1", 0, "1"); });
    QCOMPARE(h.Run([&] { h.c->Open(book); }), QString());
    QCOMPARE(h.Said(), QString("Открыта книга «ledger.bdx»: записей 2"));
    QCOMPARE(h.r.StringGrid2.Cells(3, 1), "-100");
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);
    QVERIFY(h.changed.tablesReplaced);  // another ledger's tables: every row drawn anew

    QCOMPARE(h.Run([&] { h.c->Open(S(folder.filePath("missing.bdx"))); }), QString("File not found"));
    QCOMPARE(h.r.StringGrid2.Cells(3, 1), "-100");
  }

  // The book copied over in place since the window read it: the save writes nothing, the window
  // says so in a box and on the status line, its own operation applied again and unsaved.
  void copiedOverBookIsReadAgain() {
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    Harness h;
    h.r.Button1Click({W("Иванов"), "", "", ""});
    h.names = {S(path)};
    h.Run([&] { h.c->SaveAs(); });
    const QByteArray older = ReadAll(path);
    h.Run([&] { h.r.Button2Click("1", 0, "100"); });
    h.Run([&] { h.c->Save(); });
    {
      Harness laptop;
      const QString there = folder.filePath("laptop.bdx");
      WriteAll(there, older);
      laptop.Run([&] { laptop.c->Open(S(there)); });
      laptop.Run([&] { laptop.r.Button2Click("1", 1, "701"); });
      laptop.Run([&] { laptop.c->Save(); });
      WriteAll(path, ReadAll(there));
    }
    h.Run([&] { h.r.Button2Click("1", 2, "9"); });
    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(h.asked.size(), 1);
    QVERIFY2(h.asked[0].startsWith("offer|Книгу «ledger.bdx» после чтения заменила другая её копия"),
             qPrintable(h.asked[0]));
    QVERIFY(h.asked[0].contains("применены к ней снова (1)"));
    QCOMPARE(h.Said(), QString("Книга «ledger.bdx» прочитана заново: её заменила копия с другим "
                               "журналом; несохранённых операций окна: 1"));
    QCOMPARE(h.r.StringGrid2.Cells(3, 1), "-100");
    QCOMPARE(h.r.StringGrid2.Cells(4, 1), "501");
    QCOMPARE(h.r.StringGrid2.Cells(5, 1), "-291");
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Ledger);
    QVERIFY(h.changed.tablesReplaced);
  }

  // A save stopped half-way (its progress asks to stop): nothing written, the operations unsaved.
  void stoppedSave() {
    QTemporaryDir folder;
    const QString path = folder.filePath("ledger.bdx");
    Harness h;
    for (int i = 0; i < 20000; ++i) h.r.Button1Click({"n" + std::to_string(i), "", "", ""});
    h.names = {S(path)};
    h.Run([&] { h.c->SaveAs(); });
    h.Run([&] { h.r.Button3Click(); });
    const QByteArray before = ReadAll(path);
    h.runner.progress = [&](int64_t done, int64_t) {
      if (done > 0) h.runner.stop.Request();
    };
    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(ReadAll(path), before);
    QCOMPARE(h.Said(), QString());
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Ledger);
    QVERIFY(h.r.journal.Saved() < h.r.journal.Size());
  }

  // A store that commits each operation at once and tells of others' as they come (from a thread
  // of its own): the window's payment committed with its command; others' payment and
  // registration taken on the window's thread, one by one, the rows they changed told.
  void operationsOfOthersArriveLive() {
    Served served;
    Harness h([&](const std::string&) { return std::make_unique<ServedStore>(served); });
    QCOMPARE(h.Run([&] { h.c->Open("served"); }), QString());
    QCOMPARE(h.Run([&] { h.r.Button2Click("1", 0, "100"); }), QString());
    QCOMPARE(served.commits, 1);
    QCOMPARE(served.ledger.StringGrid2.Cells(3, 1), "0");
    QCOMPARE(h.c->WhatIsUnsaved(), ledger::Controller::Unsaved::Nothing);

    // Another treasurer's payment on row 2 and registration, committed to the ledger and told.
    const std::size_t first = served.ledger.journal.Size();
    served.ledger.Button2Click("2", 1, "30");
    served.ledger.Button1Click({W("Новый"), "", "", ""});
    // And a correction of member 1's name: its register texts and its copies follow.
    served.ledger.EditEntry(1, {W("Исправленный"), "", "", ""});
    ledger::Arrived arrived;
    for (std::size_t op = first; op < served.ledger.journal.Size(); ++op)
      reg::CopyOperation(served.ledger.journal, op, arrived.operations);
    served.ledger.JournalSaved();
    std::thread teller([&] { served.listener(std::move(arrived)); });
    teller.join();
    QVERIFY(h.arrived);
    h.Run([&] { h.c->TakeArrived(); });
    QCOMPARE(h.r.StringGrid2.Cells(4, 2), "-170");
    QCOMPARE(h.r.StringGrid1.Cells(1, 3), W("Новый"));
    QCOMPARE(h.r.StringGrid2.Cells(3, 3), "-100");
    QCOMPARE(h.r.StringGrid1.RowCount(), 5);
    QCOMPARE(h.r.journal.Size(), served.ledger.journal.Size());
    QCOMPARE(h.r.journal.Saved(), h.r.journal.Size());
    QCOMPARE(h.r.StringGrid1.Cells(1, 1), W("Исправленный"));
    QCOMPARE(h.r.StringGrid2.Cells(1, 1), W("Исправленный"));
    QCOMPARE(h.r.journal.At(h.r.journal.Size() - 1).kind, reg::OperationKind::Edit);
    QCOMPARE(h.changed.contributionRows, (std::vector<int32_t>{1, 2, 3}));
    QCOMPARE(h.changed.registerRows, (std::vector<int32_t>{1, 3}));
    QCOMPARE(h.Said(), QString("Операций других окон: 3"));
  }

  // A window on a server ledger: its operation lands on the ledger after another treasurer's
  // on the same cell and shows as the ledger holds it; a batch of others' operations the commit
  // met already is not applied twice; "Сохранить" has nothing to do; "Сохранить как..." writes a
  // copy and stays on the server; a .bd file is not opened over it.
  void serverLedgerDecisions() {
    QTemporaryDir folder;
    Served served;
    ServerLike* server = nullptr;
    Harness h([&](const std::string& path) -> std::unique_ptr<ledger::Store> {
      if (path != "server") return regfile::StoreFor(path);
      auto store = std::make_unique<ServerLike>(served);
      server = store.get();
      return store;
    });
    QCOMPARE(h.Run([&] { h.c->Open("server"); }), QString());
    QVERIFY(h.c->Follows());
    QCOMPARE(h.Said(), QString("Открыт реестр «served»: записей 2; каждая операция проводится на сервере сразу"));

    // Another's 30 on the cell the window pays 100 to, not yet told to the window: the ledger
    // puts the window's on top, and the window shows it so.
    std::size_t first = served.ledger.journal.Size();
    served.ledger.Button2Click("1", 0, "30");
    served.ledger.JournalSaved();
    server->Tell(first);  // told, but not taken before the window's own command
    QCOMPARE(h.Run([&] { h.r.Button2Click("1", 0, "100"); }), QString());
    QCOMPARE(h.r.StringGrid2.Cells(3, 1), "30");
    QCOMPARE(served.ledger.StringGrid2.Cells(3, 1), "30");
    QCOMPARE(h.Said(), QString("проведено на сервере; операций других окон: 1"));
    h.Run([&] { h.c->TakeArrived(); });  // the batch told before: met by the commit already
    QCOMPARE(h.r.journal.Size(), served.ledger.journal.Size());
    QCOMPARE(h.r.StringGrid2.Cells(3, 1), "30");
    // Ctrl+Z reverses the window's own payment, not the other's.
    QCOMPARE(h.r.NewestUndoable(), std::optional<std::size_t>(h.r.journal.Size() - 1));

    QCOMPARE(h.Run([&] { h.c->Save(); }), QString());
    QCOMPARE(h.Said(), QString("Реестр «served» на сервере: каждая операция проведена на нём сразу, сохранять нечего"));

    const std::string copy = S(folder.filePath("copy.bdx"));
    const ledger::Store* store = h.c->CurrentStore();
    QCOMPARE(h.Run([&] { h.c->SaveTo(copy); }), QString());
    QCOMPARE(h.c->CurrentStore(), store);
    QCOMPARE(h.Said(), QString("Копия реестра сохранена в «copy.bdx»; окно по-прежнему работает с реестром «served» на сервере"));
    {
      Harness reader;
      QCOMPARE(reader.Run([&] { reader.c->Open(copy); }), QString());
      QCOMPARE(reader.r.StringGrid2.Cells(3, 1), "30");
      QCOMPARE(reader.r.journal.Size(), h.r.journal.Size());
    }

    const std::string bd = S(folder.filePath("register.bd"));
    {
      Harness writer;
      writer.r.Button1Click({W("Чужой"), "", "", ""});
      writer.names = {bd};
      QCOMPARE(writer.Run([&] { writer.c->SaveAs(); }), QString());
    }
    const QString refused = h.Run([&] { h.c->Open(bd); });
    QVERIFY2(refused.startsWith("Файл реестра «register.bd» не открыт: он записал бы свои строки поверх реестра «served»"),
             qPrintable(refused));
    QCOMPARE(h.r.StringGrid1.Cells(1, 1), W("Сидоров"));
    QCOMPARE(h.c->CurrentStore(), store);
  }

  // Faults of a server ledger: a refused operation and a stopped one are taken back out of the
  // window; an operation whose answer was lost is kept, the window read-only while the link is
  // down, and sent once when it is back.
  void serverLedgerFaults() {
    Served served;
    ServerLike* server = nullptr;
    Harness h([&](const std::string&) {
      auto store = std::make_unique<ServerLike>(served);
      server = store.get();
      return store;
    });
    QCOMPARE(h.Run([&] { h.c->Open("server"); }), QString());
    const auto cells = [&] { return std::string(h.r.StringGrid2.Cells(3, 1)); };

    server->next = ServerLike::Next::Refuse;
    QCOMPARE(h.Run([&] { h.r.Button2Click("1", 0, "5"); }), QString("Сервер не провёл операцию: нет такого члена"));
    QCOMPARE(cells(), std::string("-100"));
    QCOMPARE(h.r.journal.Saved(), h.r.journal.Size());

    server->next = ServerLike::Next::Stop;
    QCOMPARE(h.Run([&] { h.r.Button2Click("1", 0, "5"); }), QString());
    QCOMPARE(h.Said(), QString("Операция отменена: на сервере её нет"));
    QCOMPARE(cells(), std::string("-100"));

    server->next = ServerLike::Next::Lose;
    QCOMPARE(h.Run([&] { h.r.Button2Click("1", 0, "5"); }), QString("Нет связи с сервером: ответ потерян"));
    QCOMPARE(cells(), std::string("-95"));
    QVERIFY(h.c->Waiting());
    server->TellLink(false, "server closed the connection unexpectedly");
    h.Run([&] { h.c->TakeArrived(); });
    QCOMPARE(h.Said(), QString("Нет связи с сервером: server closed the connection unexpectedly. Окно только читает реестр и восстанавливает связь само"));
    const QString readOnly = h.Run([&] {
      h.c->CheckWritable();
      h.r.Button2Click("2", 0, "1");
    });
    QVERIFY2(readOnly.startsWith("Нет связи с сервером: server closed the connection unexpectedly. Пока связь не вернётся"),
             qPrintable(readOnly));
    QCOMPARE(h.r.StringGrid2.Cells(3, 2), "-100");
    QCOMPARE(served.commits, 0);

    server->next = ServerLike::Next::Book;
    server->TellLink(true);
    h.Run([&] { h.c->TakeArrived(); });
    QCOMPARE(served.commits, 1);
    QVERIFY(!h.c->Waiting());
    QCOMPARE(h.Said(), QString("Связь с сервером восстановлена; операции окна, ждавшие её, проводятся; проведено на сервере"));
    QCOMPARE(served.ledger.StringGrid2.Cells(3, 1), "-95");
    QCOMPARE(cells(), std::string("-95"));
    QCOMPARE(h.c->CurrentLink().windows, int64_t{2});
  }

  // Others' operations waiting behind the window's own when the ledger has to be read again
  // (restored from a copy, replaced): the ledger read whole holds them, and the window holds each
  // once, through its next commit and what follows.
  void othersWaitingWhenReadAgain() {
    Served served;
    ServerLike* server = nullptr;
    Harness h([&](const std::string&) {
      auto store = std::make_unique<ServerLike>(served);
      server = store.get();
      return store;
    });
    QCOMPARE(h.Run([&] { h.c->Open("server"); }), QString());
    server->next = ServerLike::Next::Lose;
    QCOMPARE(h.Run([&] { h.r.Button2Click("1", 0, "5"); }), QString("Нет связи с сервером: ответ потерян"));
    // Another treasurer's payment, told while the window's own waits.
    const std::size_t first = served.ledger.journal.Size();
    served.ledger.Button2Click("2", 1, "7");
    served.ledger.JournalSaved();
    server->Tell(first);
    h.Run([&] { h.c->TakeArrived(); });
    QCOMPARE(h.r.StringGrid2.Cells(4, 2), "-200");
    // Read again (the window's own, not sent to this ledger, is taken back and said so).
    server->TellLink(true, "", true);
    h.Run([&] { h.c->TakeArrived(); });
    QCOMPARE(h.r.StringGrid2.Cells(4, 2), "-193");
    server->next = ServerLike::Next::Book;
    QCOMPARE(h.Run([&] { h.r.Button2Click("2", 1, "1"); }), QString());
    h.Run([&] { h.c->TakeArrived(); });
    QCOMPARE(h.r.journal.Saved(), h.r.journal.Size());
    std::set<std::string> ids;
    for (std::size_t op = 0; op < h.r.journal.Size(); ++op) QVERIFY(ids.insert(h.r.journal.At(op).id.Hex()).second);
    QCOMPARE(h.r.journal.Size(), served.ledger.journal.Size());
    for (int32_t row = 1; row <= 2; ++row) {
      for (int32_t col = 3; col <= 5; ++col)
        QCOMPARE(std::string(h.r.StringGrid2.Cells(col, row)), std::string(served.ledger.StringGrid2.Cells(col, row)));
    }
    QCOMPARE(std::string(h.r.StringGrid2.Cells(4, 2)), std::string("-192"));
  }
};

QTEST_APPLESS_MAIN(TestController)
#include "test_controller.moc"
