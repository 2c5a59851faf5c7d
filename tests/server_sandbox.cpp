// Not a test: a throwaway server ledger for using the program by hand or by script
// (scripts/server-screenshots): a PostgreSQL 15 of its own in a temporary folder, listening on
// 127.0.0.1 with passwords, a ledger "ledger" holding a small union's members, and the
// treasurers ivanova and petrova, whose password is the first argument. Prints "port N" once the
// ledger is ready, and stops the server when its standard input ends.
#include <cstdio>
#include <iostream>
#include <string>

#include "ledger/ledger.h"
#include "pg_cluster.h"
#include "register/cp1251.h"
#include "register/register_state.h"
#include "register_server/server_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: server_sandbox PASSWORD\n", stderr);
    return 2;
  }
  const std::string password = argv[1];
  PgCluster::Options options;
  options.tcp = true;
  options.passwords = true;
  PgCluster cluster(options);
  for (const char* user : {"ivanova", "petrova"}) {
    cluster.AddTreasurer(user);
    cluster.SetPassword(user, password);
  }
  cluster.MakeLedger("ledger");
  // The members, put into the empty ledger as an upload of a book puts them.
  reg::Register r;
  r.FormCreate("5.01.2027");
  const char* members[][2] = {{"Абрамова Е. В.", "Тула"},    {"Белов И. С.", "Калуга"},
                              {"Васильева Н. П.", "Тула"},   {"Громов А. А.", "Орёл"},
                              {"Дмитриев К. Ю.", "Тула"},    {"Егорова Л. М.", "Калуга"},
                              {"Жуков П. Р.", "Рязань"},     {"Зайцева О. Н.", "Тула"},
                              {"Ильин В. Г.", "Орёл"},       {"Калинина Т. Д.", "Рязань"}};
  for (const auto& [name, origin] : members)
    r.Button1Click({reg::cp1251::FromUtf8(name), reg::cp1251::FromUtf8(origin), "1.09.2026", ""});
  r.TabbedNotebook1Change();
  {
    // (Its session ends here: the windows count only themselves.)
    regserver::ServerStore store(cluster.TcpAddress("ledger", "ivanova"));
    ledger::Stop stop;
    ledger::Call call;
    call.stop = &stop;
    call.secret = [&](const std::string&) -> std::optional<std::string> { return password; };
    store.Commit(r, ledger::Token(), call);
  }
  std::printf("port %d\n", cluster.Port());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
