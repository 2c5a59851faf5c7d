// Long random sequences of commands, checked after every step against a second, deliberately
// simple model of the tables: plain maps of cells, no sharing, no cleverness.
//
// REGISTER_RANDOM_SEED and REGISTER_RANDOM_STEPS choose the sequence (scripts/random-test).
#include <QtTest>
#include <charconv>
#include <map>
#include <optional>
#include <random>

#include "register/conversions.h"
#include "register/register_state.h"
#include "register_file/book/book.h"
#include "register_file/records/commands.h"
#include "test_util.h"

namespace {

// The row count does not bound the cells: lowering rows erases nothing, so text below the last row
// can still be read through Get, and Compare expects the same of the real table. Keys are (row,
// col), while Get and Set take the column first.
struct ModelTable {
  int cols;
  int rows;
  std::map<std::pair<int, int>, std::string> cells;  // (row, col) -> text; absent = empty
  std::string Get(int c, int r) const {
    auto it = cells.find({r, c});
    return it == cells.end() ? std::string() : it->second;
  }
  void Set(int c, int r, const std::string& text) { cells[{r, c}] = text; }
};

struct Model {
  ModelTable reg{5, 2, {}}, con{6, 2, {}}, rep{2, 2, {}};
  int curRow = 0;

  Model() {
    const char* h1[] = {"№", "Ф.И.О.", "Откуда", "Дата входа", "Дата выхода"};
    const char* h2[] = {"№", "Ф.И.О.", "Откуда", "Взнос 1", "Взнос 2", "Взнос 3"};
    for (int c = 0; c < 5; ++c) reg.Set(c, 0, W(h1[c]));
    for (int c = 0; c < 6; ++c) con.Set(c, 0, W(h2[c]));
    rep.Set(0, 0, W("№"));
    rep.Set(1, 0, W("Ф.И.О."));
  }

  void Register(const std::array<std::string, 4>& texts) {
    // The spare last row becomes the new entry. It follows from the register's size alone, so
    // after a shorter file is opened, registration goes on right behind that file's entries and
    // con.rows drops to match.
    curRow = reg.rows - 1;
    reg.rows = curRow + 2;
    reg.Set(0, curRow, std::to_string(curRow));
    for (int c = 1; c <= 4; ++c) reg.Set(c, curRow, texts[c - 1]);
    con.rows = reg.rows - 1;
    con.Set(3, curRow, "-100");
    con.Set(4, curRow, "-200");
    con.Set(5, curRow, "-300");
  }
  void Mirror() {
    // Bounded by con.rows, so entries that an opened file adds beyond the contributions table are
    // not copied until a registration lengthens it.
    for (int r = 1; r < con.rows; ++r)
      for (int k = 0; k < 3; ++k) con.Set(k, r, reg.Get(k, r));
  }
  void Reset() {
    // Empty cells become "0" too, but amounts left below con.rows keep their old text.
    for (int r = 1; r < con.rows; ++r)
      for (int c = 3; c <= 5; ++c) con.Set(c, r, "0");
  }
  // Strict decimal, as every amount the program writes is.
  static std::optional<long long> Decimal(const std::string& s) {
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use: "12x" gives 12 with p short of the
    // end, and only the comparison of p rejects it. A heading or an empty cell already fails
    // through ec.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty() || s[0] == '+')
      return std::nullopt;
    return v;
  }
  // Returns the failure message, or "" when the amount was added.
  std::string AddAmount(std::optional<long long> row, const std::string& rowText, int item,
                        std::optional<long long> amount, const std::string& amountText) {
    auto invalid = [](const std::string& t) { return "'" + t + "' is not a valid integer value"; };
    // The order of the checks is itself under test, since only the first fault is reported: row
    // "q5" with amount "1 " and item -1 must complain about 'q5'.
    if (!row) return invalid(rowText);
    if (!amount) return invalid(amountText);
    if (item < 0) return W("Не выбран взнос");
    if (*row < 0) return "List index out of bounds (" + std::to_string(*row) + ")";
    // The row has no upper limit here. Row 0 fails by quoting its heading, a row never used by
    // quoting an empty text, while a row left over from a longer table still holds an amount and
    // is added to.
    const std::string cell = con.Get(item + 3, static_cast<int>(*row));
    const auto current = Decimal(cell);
    if (!current) return invalid(cell);
    // The sum is taken in long long so that it can be tested against the 32-bit range. A cell of
    // -100 plus INT32_MIN gives -2147483748, which is refused with the cell unchanged; plus
    // INT32_MAX it gives 2147483547, which is stored.
    const long long sum = *current + *amount;
    if (sum < INT32_MIN || sum > INT32_MAX) return "Integer overflow";
    con.Set(item + 3, static_cast<int>(*row), std::to_string(sum));
    return {};
  }
};

// An empty result stands for success. Exceptions of other types pass through, so they cannot be
// mistaken for an expected refusal.
std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const reg::Exception& e) {
    return e.Message();
  }
  return {};
}

}  // namespace

class TestRandomSequences : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;

  // rowsToCheck may exceed the row count, which is how text left below the last row gets compared.
  static void Compare(const reg::Table& real, const ModelTable& model, int rowsToCheck,
                      const char* name, int step) {
    if (real.RowCount() != model.rows)
      QFAIL(qPrintable(QString("step %1: %2 row count %3, model %4")
                           .arg(step)
                           .arg(name)
                           .arg(real.RowCount())
                           .arg(model.rows)));
    for (int r = 0; r < rowsToCheck; ++r) {
      for (int c = 0; c < model.cols; ++c) {
        if (std::string(real.Cells(c, r)) != model.Get(c, r)) {
          QFAIL(qPrintable(QString("step %1: %2 cell (%3, %4) is '%5', model '%6'")
                               .arg(step)
                               .arg(name)
                               .arg(c)
                               .arg(r)
                               .arg(QString::fromLatin1(std::string(real.Cells(c, r))))
                               .arg(QString::fromLatin1(model.Get(c, r)))));
        }
      }
    }
  }

 private slots:
  void randomCommandsMatchTheModel() {
    const unsigned seed = qEnvironmentVariableIsSet("REGISTER_RANDOM_SEED")
                              ? qEnvironmentVariableIntValue("REGISTER_RANDOM_SEED")
                              : 20261216u;
    const int steps = qEnvironmentVariableIsSet("REGISTER_RANDOM_STEPS")
                          ? qEnvironmentVariableIntValue("REGISTER_RANDOM_STEPS")
                          : 4000;
    qInfo("seed %u, %d steps", seed, steps);
    // The engine's numbers are fixed by the C++ standard but the distribution's are not, so a seed
    // repeats a sequence only with the same standard library.
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto text = [&] {
      // One text in four may reach 30 characters instead of 12, so that some exceed the 20 a
      // register file keeps.
      std::string t(pick(0, pick(0, 3) == 0 ? 30 : 12), ' ');
      for (char& ch : t) ch = static_cast<char>(pick(0, 3) == 0 ? pick(0x80, 0xFF) : pick(32, 126));
      return t;
    };

    auto program = std::make_unique<reg::Register>();
    program->FormCreate("16.12.2026");
    Model model;
    const std::string file = dir_.filePath("r.bd").toUtf8().toStdString();
    std::optional<std::vector<std::array<std::string, 4>>> saved;  // what the file holds
    // Highest row count so far, never lowered, so rows that a table has given up are still
    // compared after it shrinks.
    int maxRow = 4;

    const std::string book = dir_.filePath("r.bdx").toUtf8().toStdString();
    std::optional<Model> inBook;  // the tables the book holds

    for (int step = 0; step < steps; ++step) {
      reg::Register& real = *program;
      switch (pick(0, 11)) {
        case 0:
        case 1:
        case 2: {  // registration
          std::array<std::string, 4> t{text(), text(), text(), text()};
          real.Button1Click({t[0], t[1], t[2], t[3]});
          model.Register(t);
          break;
        }
        case 3:  // page switch
          real.TabbedNotebook1Change();
          model.Mirror();
          break;
        case 4:
        case 5: {  // add-amount
          // The program gets the text and the model the parsed value; an empty optional marks text
          // that must be refused as a number.
          std::optional<long long> row, amount;
          std::string rowText, amountText;
          switch (pick(0, 5)) {
            case 0:
              rowText = "q" + std::to_string(pick(0, 9));
              break;
            case 1:
              rowText = "";
              break;
            case 2:
              row = -pick(1, 3);
              rowText = std::to_string(*row);
              break;
            default:
              row = pick(0, model.con.rows + 2);
              rowText = std::to_string(*row);
              break;
          }
          switch (pick(0, 4)) {
            case 0:
              amountText = "1 ";
              break;
            case 1:
              amount = pick(0, 1) ? INT32_MAX : INT32_MIN;
              amountText = std::to_string(*amount);
              break;
            default:
              amount = pick(-1000, 1000);
              amountText = std::to_string(*amount);
              break;
          }
          const int item = pick(-1, 2);
          const std::string got = Message([&] { real.Button2Click(rowText, item, amountText); });
          const std::string want = model.AddAmount(row, rowText, item, amount, amountText);
          QCOMPARE(B(got), B(want));
          break;
        }
        case 6:  // reset
          real.Button3Click();
          model.Reset();
          break;
        case 7: {  // save
          // Leaves out the heading and the spare row: 11 rows are 9 entries and fit, 12 rows are
          // 10 and are refused. A refused save leaves saved alone, because the earlier file is
          // expected to survive it.
          const int n = model.reg.rows - 2;
          const std::string got = Message([&] { regfile::SaveRegister(real.StringGrid1, file); });
          if (n > 9) {
            QCOMPARE(B(got),
                     B(W("Файл вмещает не более 9 записей (в таблице ") + std::to_string(n) +
                       W("); книга реестра (.bdx) вмещает любое число записей")));
          } else {
            QCOMPARE(B(got), QByteArray());
            saved.emplace();
            for (int r = 1; r <= n; ++r) {
              std::array<std::string, 4> e;
              for (int c = 1; c <= 4; ++c) e[c - 1] = model.reg.Get(c, r).substr(0, 20);
              saved->push_back(e);
            }
          }
          break;
        }
        case 8:
        case 9: {  // open: the saved file, or a damaged copy of it
          if (!saved) break;
          QFile f(QString::fromStdString(file));
          QVERIFY(f.open(QIODevice::ReadOnly));
          const QByteArray good = f.readAll();
          f.close();
          QByteArray bytes = good;
          std::string want;
          switch (pick(0, 3)) {
            case 0:
              // At least one byte is always lost, so the read must fail. The model stays as it is
              // after a failed open, and the comparison below then checks that the tables were not
              // half filled.
              bytes.truncate(pick(0, good.size() - 1));
              want = "Read beyond end of file";
              break;
            case 1:
              bytes[372] = static_cast<char>(pick(10, 255));
              want = W("Файл повреждён или не является файлом реестра");
              break;
            default:
              break;
          }
          const std::string damaged = dir_.filePath("d.bd").toUtf8().toStdString();
          QFile d(QString::fromStdString(damaged));
          QVERIFY(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
          d.write(bytes);
          d.close();
          const std::string got =
              Message([&] { regfile::OpenRegister(real.StringGrid1, damaged); });
          QCOMPARE(B(got), B(want));
          if (want.empty()) {
            // Opening a file replaces only columns 1 to 4 of its own rows. The number column,
            // older text below, the contributions and curRow all stay.
            model.reg.rows = static_cast<int>(saved->size()) + 2;
            for (std::size_t i = 0; i < saved->size(); ++i)
              for (int c = 1; c <= 4; ++c)
                model.reg.Set(c, static_cast<int>(i) + 1, (*saved)[i][c - 1]);
          }
          break;
        }
        case 10:  // save as a book
          QCOMPARE(B(Message([&] { regfile::book::SaveBook(real, book); })), QByteArray());
          inBook = model;
          break;
        case 11: {  // open the book, in this program or in a freshly started one
          if (!inBook) break;
          // Opening over a used program shows whether earlier state leaks through; a fresh one
          // shows that the book alone is enough. Replacing program leaves the reference real
          // dangling, hence *program here and the new reference after the switch.
          if (pick(0, 1) == 0) {
            program = std::make_unique<reg::Register>();
            program->FormCreate("16.12.2026");
          }
          QCOMPARE(B(Message([&] { regfile::book::OpenBook(*program, book); })), QByteArray());
          model = *inBook;
          break;
        }
      }
      reg::Register& now = *program;
      maxRow = std::max({maxRow, model.reg.rows, model.con.rows});
      Compare(now.StringGrid1, model.reg, maxRow + 2, "register", step);
      Compare(now.StringGrid2, model.con, maxRow + 2, "contributions", step);
      Compare(now.StringGrid3, model.rep, 3, "report", step);
      // In the model curRow moves with a registration or an opened book, but not with an opened
      // register file.
      QCOMPARE(now.values.CurRow, model.curRow);
    }
  }
};

QTEST_APPLESS_MAIN(TestRandomSequences)
#include "test_random_sequences.moc"
