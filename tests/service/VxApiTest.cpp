// The service session wrapper against the HTTPS double: one table of sessions
// and operations, then the log delivery across threads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "ServiceTestUtil.h"
#include "service/VxSoapApi.h"

using namespace servicetest;
using vxtest::ServiceDouble;
using vxtest::ServiceReply;

namespace {

// Converts a calendar date to a TDate, the count of days from 30 December 1899 held as a double:
// day(1900, 1, 1) gives 2 and day(2024, 3, 10) gives 45361. The result has no fraction, so it
// stands for midnight. Tests that want no date at all pass a plain 0 instead.
TDate day(int y, int m, int d) {
  return double(QDate(1899, 12, 30).daysTo(QDate(y, m, d)));
}

// Sends a fixed login and password. Rows that change the password in the options, or that test
// blanks and empty values, call Init themselves.
bool init(TVxApi& api, const ServiceDouble& d) {
  return api.Init(d.address(), "operator", "secret");
}

// A listed key of the employee, as the service writes it.
QString listedKey(qint64 number, const char* start = nullptr, const char* end = nullptr) {
  // A date left null leaves its element out of the reply altogether, which is how the scenarios
  // describe a key without a start or an end. Dates are inserted as given, so a test can choose
  // the time of day and the offset.
  QString x = QStringLiteral("<a:AcsKeyInfo xmlns:a=\"%1\">").arg(vx::soap::kKeysNs);
  if (end) x += QStringLiteral("<a:EndDate>%1</a:EndDate>").arg(end);
  x += QStringLiteral("<a:KeyNumber>%1</a:KeyNumber>").arg(number);
  if (start) x += QStringLiteral("<a:StartDate>%1</a:StartDate>").arg(start);
  return x + QStringLiteral("</a:AcsKeyInfo>");
}

// Searches from the newest request back, so a repeated operation yields its latest call, and gives
// nullptr if it was never sent. The result points into the list passed in, so callers keep that
// list in a local variable while they use the pointer.
const vxtest::ServiceRequest* lastRequest(const QList<vxtest::ServiceRequest>& reqs,
                                          const QString& op) {
  for (auto it = reqs.crbegin(); it != reqs.crend(); ++it)
    if (it->operation == op) return &*it;
  return nullptr;
}

// Lists the child elements of keyData in the order they were sent. A missing request or a missing
// keyData gives an empty list, so the comparison in the test fails instead of dereferencing null.
QStringList keyMembers(const vxtest::ServiceRequest* r) {
  QStringList names;
  if (!r || !r->param("keyData")) return names;
  for (const auto& m : r->param("keyData")->children) names << m.name;
  return names;
}

// Used both to script the reply and to name the expected request. The wrapper sends this operation
// only when AssignAcsKeyForEmployee is told that the employee exists already.
const QString kGetKeys = QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees");

// One row of the table: how the double is set up, what is called, and what must be seen
// afterwards. The trailing members have defaults, so a row that needs an open session and no extra
// check stops after its logs.
struct Scenario {
  const char* name;
  // Applied before the double is constructed, so it suits values the double needs from the start,
  // such as the accepted password.
  std::function<void(ServiceDouble::Options&)> options;
  // Runs after the opening Init when `session` is set, so scripted replies meet the calls made by
  // `run` and not those of the opening.
  std::function<void(ServiceDouble&)> script;
  std::function<bool(TVxApi&, ServiceDouble&)> run;
  bool result;
  QStringList ops;      // requests after the session is open (Connect and GetVariable of
                        // a successful Init are left out when `session` is set)
  QStringList logs;     // each line starts with the given text
  bool session = true;  // the run starts with a successful Init
  std::function<void(const ServiceDouble&, TVxApi&)> check = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Scenario. Without it a failing row would be reported as a dump of bytes instead of its name.
void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.name;
}

// Holds no state: each row builds its own double and wrapper in the test body, so rows can't
// influence one another.
class VxApiScenario : public ::testing::TestWithParam<Scenario> {};

}  // namespace

// Runs one row in a fixed order: options, double, wrapper, optional Init, script, call. Only then
// are the result, the traffic, the log lines and the form of each request compared, and the row's
// own check comes last.
TEST_P(VxApiScenario, Run) {
  const Scenario& sc = GetParam();
  ServiceDouble::Options o;
  if (sc.options) sc.options(o);
  ServiceDouble d(o);
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  // Has to stay well below the 4000 ms delay and the 3500 ms bound of the slow service row, which
  // relies on this timeout to end its call.
  s.ReceiveTimeout = 1500;
  TVxApi api(s);
  QStringList logs;
  api.SetOnlog([&](const QString& line) { logs << line; });

  if (sc.session) {
    ASSERT_TRUE(init(api, d)) << logs.join("\n").toStdString();
    ASSERT_EQ(d.operations(), QStringList({"Connect", "GetVariable"}));
    // Drops the two opening requests, so `ops` and the checks see only what the row itself causes,
    // and requests().first() is the row's first request.
    d.clear();
  }
  if (sc.script) sc.script(d);
  EXPECT_EQ(sc.run(api, d), sc.result);

  // The wrapper is still alive here, so the Disconnect sent by its destructor is not part of the
  // expected list.
  EXPECT_EQ(d.operations(), sc.ops);
  // The sizes must agree before the loop, which indexes both lists with the same i. The comparison
  // is by prefix, so a row can give just "Ошибка: Connect" where the rest of the text depends on
  // the transport.
  ASSERT_EQ(logs.size(), sc.logs.size()) << logs.join("\n").toStdString();
  for (int i = 0; i < logs.size(); ++i)
    EXPECT_TRUE(logs[i].startsWith(sc.logs[i])) << logs[i].toStdString();
  // The double notes what it finds wrong in a request. Checking this for every row catches a
  // malformed request even when the call itself returned the expected result.
  for (const auto& r : d.requests())
    EXPECT_TRUE(r.problems.isEmpty())
        << r.operation.toStdString() << ": " << r.problems.join("; ").toStdString();
  if (sc.check) sc.check(d, api);
}

namespace {

// The line logged when an operation is called without an open session. It appears once for each
// refused call.
const char* kNotInit = "Не инициализировано TVxApi";

std::vector<Scenario> scenarios() {
  // Builds the `run` step for a forced assignment to employee e-1 at index 1. The returned closure
  // copies its arguments, because it runs long after this call has returned. A key of 0 asks for a
  // generated number, and a date of 0 means no date.
  const auto assignForce = [](qint64 key, TDate start, TDate end, bool existing) {
    return [=](TVxApi& api, ServiceDouble&) {
      return api.AssignAcsKeyForEmployee("e-1", key, 1, start, end, existing, true);
    };
  };
  // In a row, nullptr for `options` or `script` gives an empty function, which the test skips.
  // Rows that pass false for `session` make their own Init call, so Connect and GetVariable then
  // appear in their expected operations.
  return {
      // ---- opening the session
      {"normal session reaches the ready state",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) { return api.Version() == "Vexmora 4.2.1"; },
       true,
       {},
       {}},
      {"empty address",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) { return api.Init("", "operator", "secret"); },
       false,
       {},
       {"Адрес сервера не может быть пустым"},
       false},
      {"empty login",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble& d) { return api.Init(d.address(), "", "secret"); },
       false,
       {},
       {"Логин не может быть пустым"},
       false},
      {"login of blanks is empty",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble& d) { return api.Init(d.address(), "   ", "secret"); },
       false,
       {},
       {"Логин не может быть пустым"},
       false},
      {"login trimmed, password sent as typed",
       [](ServiceDouble::Options& o) { o.password = " pass word "; },
       nullptr,
       [](TVxApi& api, ServiceDouble& d) {
         // Address and login carry outer blanks that must go, while the blanks around the password
         // must survive. The check reads the credentials that reached the double, so it covers the
         // sent values and not just the success of the login.
         return api.Init(" " + d.address() + " ", "  operator ", " pass word ");
       },
       true,
       {"Connect", "GetVariable"},
       {},
       false,
       [](const ServiceDouble& d, TVxApi&) {
         EXPECT_EQ(d.requests().first().username, "operator");
         EXPECT_EQ(d.requests().first().password, " pass word ");
       }},
      {"empty password is sent",
       [](ServiceDouble::Options& o) { o.password.clear(); },
       nullptr,
       [](TVxApi& api, ServiceDouble& d) { return api.Init(d.address(), "operator", ""); },
       true,
       {"Connect", "GetVariable"},
       {},
       false},
      {"address of blanks fails at Connect",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) { return api.Init("   ", "operator", "secret"); },
       false,
       {},
       {"Ошибка: Connect"},
       false},
      {"unreachable service",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) {
         // Listening and closing again yields a port that was free a moment ago and now has no
         // listener, so the connection is refused. The double is never contacted, hence the empty
         // list of operations.
         QTcpServer probe;
         probe.listen(QHostAddress::LocalHost);
         const quint16 port = probe.serverPort();
         probe.close();
         return api.Init(QStringLiteral("127.0.0.1:%1").arg(port), "operator", "secret");
       },
       false,
       {},
       {"Ошибка: Connect"},
       false},
      {"refused login",
       nullptr,
       [](ServiceDouble& d) { d.script("Connect", ServiceReply::fault("Access denied")); },
       [](TVxApi& api, ServiceDouble& d) { return init(api, d); },
       false,
       {"Connect"},
       {"Ошибка: Connect Access denied"},
       false},
      {"slow service times out",
       nullptr,
       [](ServiceDouble& d) { d.script("Connect", ServiceReply::result("x").delayed(4000)); },
       [](TVxApi& api, ServiceDouble& d) {
         QElapsedTimer t;
         t.start();
         const bool ok = init(api, d);
         // The reply comes after 4000 ms and the receive timeout is 1500 ms. A bound between the
         // two proves that the call ended by its timeout and did not wait for the reply.
         EXPECT_LT(t.elapsed(), 3500);
         return ok;
       },
       false,
       {"Connect"},
       {"Ошибка: Connect Time-out"},
       false},
      {"version variable without a value is a failure",
       nullptr,
       [](ServiceDouble& d) {
         // The reply is a well-formed record with a name but no value element. Connect has
         // succeeded by then, so this shows that an accepted login alone does not make the wrapper
         // ready.
         d.script("GetVariable",
                  ServiceReply::result(QStringLiteral("<a:Name xmlns:a=\"%1\">Version</a:Name>")
                                           .arg(vx::soap::kEntityNs)));
       },
       [](TVxApi& api, ServiceDouble& d) {
         const bool ok = init(api, d);
         // After the failed Init the version stays empty and the wrapper counts as not
         // initialised. The move below therefore adds the second expected log line but no request.
         EXPECT_TRUE(api.Version().isEmpty());
         EXPECT_FALSE(api.MoveEmployeeToGroup("g", "e"));  // refused without traffic
         return ok;
       },
       false,
       {"Connect", "GetVariable"},
       {"Ошибка: GetVariable Переменная Version не содержит значения", kNotInit},
       false},
      {"no version record",
       nullptr,
       [](ServiceDouble& d) { d.script("GetVariable", ServiceReply::nil()); },
       [](TVxApi& api, ServiceDouble& d) { return init(api, d); },
       false,
       {"Connect", "GetVariable"},
       {"Ошибка: GetVariable Сервер не вернул переменную Version"},
       false},
      {"no traffic before Init",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) {
         // Each operand of || is evaluated only if the one before it returned false, so the three
         // expected log lines prove that all three calls were made and refused.
         return api.AssignAcsKeyForEmployee("e", 1, 1, 0, 0, true, true) ||
                api.MoveEmployeeToGroup("g", "e") || api.LockAcsEmployee({"e"}, true);
       },
       false,
       {},
       {kNotInit, kNotInit, kNotInit},
       false},
      {"a new Init closes the earlier session",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble& d) { return init(api, d); },
       true,
       {"Disconnect", "Connect", "GetVariable"},
       {},
       true,
       [](const ServiceDouble& d, TVxApi&) {
         // The first request after the clear is the Disconnect of the old session, and it must
         // carry the id which Connect returned for that session.
         EXPECT_EQ(d.requests().first().param("connectionId")->text, d.options().connectionId);
       }},
      {"a failing Disconnect inside Init is logged and Init goes on",
       nullptr,
       [](ServiceDouble& d) { d.script("Disconnect", ServiceReply::fault("Session gone")); },
       [](TVxApi& api, ServiceDouble& d) { return init(api, d); },
       true,
       {"Disconnect", "Connect", "GetVariable"},
       {"Ошибка: Disconnect Session gone"}},

      // ---- keys
      {"forced assignment then reindex",
       nullptr,
       nullptr,
       assignForce(123, day(2024, 3, 10), day(2025, 3, 10), false),
       true,
       {"ForceAssignAcsKeyForEmployee", "ReindexKeys"},
       {},
       true,
       [](const ServiceDouble& d, TVxApi&) {
         // Keeps the request list alive for the pointers that lastRequest returns into it.
         const auto reqs = d.requests();
         const auto* r = lastRequest(reqs, "ForceAssignAcsKeyForEmployee");
         ASSERT_NE(r, nullptr);
         EXPECT_EQ(r->param("employeeId")->text, "e-1");
         EXPECT_EQ(r->param("indexNumber")->text, "1");
         EXPECT_EQ(r->param("partOfCreateOperation")->text, "false");
         // Compared as an ordered list, so the sequence of the elements in the request matters as
         // well as their presence.
         EXPECT_EQ(keyMembers(r), QStringList({"EndDate", "KeyNumber", "StartDate"}));
         const auto* key = r->param("keyData");
         EXPECT_EQ(key->child("KeyNumber")->text, "123");
         // Both sides are compared as moments, so the text may be written with or without an
         // offset as long as it means local midnight of the start day.
         EXPECT_EQ(QDateTime::fromString(key->child("StartDate")->text, Qt::ISODateWithMs),
                   QDateTime(QDate(2024, 3, 10), QTime(0, 0), Qt::LocalTime));
         EXPECT_EQ(lastRequest(reqs, "ReindexKeys")->param("employeeId")->text, "e-1");
       }},
      {"plain assignment then reindex",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) {
         // The last argument selects the plain operation instead of the forced one, and the false
         // before it skips the reading of existing keys. With both dates 0, keyData must hold the
         // number alone, as the check below confirms.
         return api.AssignAcsKeyForEmployee("e-1", 5, 2, 0, 0, false, false);
       },
       true,
       {"AssignAcsKeyForEmployee", "ReindexKeys"},
       {},
       true,
       [](const ServiceDouble& d, TVxApi&) {
         const auto reqs = d.requests();
         EXPECT_EQ(keyMembers(lastRequest(reqs, "AssignAcsKeyForEmployee")),
                   QStringList({"KeyNumber"}));
         EXPECT_EQ(lastRequest(reqs, "AssignAcsKeyForEmployee")->param("indexNumber")->text, "2");
       }},
      {"key 0 takes a generated number",
       nullptr,
       nullptr,
       assignForce(0, 0, 0, false),
       true,
       {"GenerateKey", "ForceAssignAcsKeyForEmployee", "ReindexKeys"},
       {},
       true,
       [](const ServiceDouble& d, TVxApi&) {
         const auto reqs = d.requests();
         // 700001 is what the double answers to an unscripted GenerateKey. Finding it here shows
         // that the generated number replaces the 0 in the assignment.
         EXPECT_EQ(lastRequest(reqs, "ForceAssignAcsKeyForEmployee")
                       ->param("keyData")
                       ->child("KeyNumber")
                       ->text,
                   "700001");
       }},
      {"a generated key without a number assigns nothing",
       nullptr,
       [](ServiceDouble& d) { d.script("GenerateKey", ServiceReply::missing()); },
       assignForce(0, 0, 0, false),
       false,
       {"GenerateKey"},
       {"Ошибка: GenerateKey Сервер не вернул номер ключа"}},
      {"a generated key of nil assigns nothing",
       nullptr,
       [](ServiceDouble& d) { d.script("GenerateKey", ServiceReply::nil()); },
       assignForce(0, 0, 0, true),
       false,
       {"GenerateKey"},
       {"Ошибка: GenerateKey Сервер не вернул номер ключа"}},
      {"a generated key of 0 assigns nothing",
       nullptr,
       [](ServiceDouble& d) { d.script("GenerateKey", ServiceReply::result("0")); },
       assignForce(0, 0, 0, false),
       false,
       {"GenerateKey"},
       {"Ошибка: GenerateKey Сервер не вернул номер ключа"}},
      {"negative key is rejected",
       nullptr,
       nullptr,
       assignForce(-5, 0, 0, true),
       false,
       {},
       {"Недопустимый номер ключа -5"}},
      {"existing employee without that key",
       nullptr,
       [](ServiceDouble& d) { d.script(kGetKeys, ServiceReply::result(listedKey(77))); },
       assignForce(123, day(2024, 3, 10), 0, true),
       true,
       {kGetKeys, "ForceAssignAcsKeyForEmployee", "ReindexKeys"},
       {},
       true,
       [](const ServiceDouble& d, TVxApi&) {
         // The key list is asked for without lost keys and without removed employees, so neither
         // takes part in the search for a duplicate.
         const auto reqs = d.requests();
         const auto* r = lastRequest(reqs, kGetKeys);
         EXPECT_EQ(r->param("employeeId")->text, "e-1");
         EXPECT_EQ(r->param("withLost")->text, "false");
         EXPECT_EQ(r->param("includeRemovedEmployees")->text, "false");
       }},
      {"duplicate key: same number, start day and end day (time of day ignored)",
       nullptr,
       [](ServiceDouble& d) {
         // Key 123 is second in the list, so the search must go past 77. Its times 09:00 and 18:30
         // are ignored: 10 March 2024 and 10 March 2025 match the new key's days. The call then
         // returns false, sends no assignment and logs nothing.
         d.script(kGetKeys,
                  ServiceReply::result(listedKey(77) + listedKey(123, "2024-03-10T09:00:00",
                                                                 "2025-03-10T18:30:00")));
       },
       assignForce(123, day(2024, 3, 10), day(2025, 3, 10), true),
       false,
       {kGetKeys},
       {}},
      {"duplicate key without dates",
       nullptr,
       [](ServiceDouble& d) { d.script(kGetKeys, ServiceReply::result(listedKey(123))); },
       assignForce(123, 0, 0, true),
       false,
       {kGetKeys},
       {}},
      {"listed key with a start date against a new one without",
       nullptr,
       [](ServiceDouble& d) {
         // A date on one side only counts as a difference: the listed key starts on 10 March and
         // the new one has no start, so it is assigned although the numbers agree.
         d.script(kGetKeys, ServiceReply::result(listedKey(123, "2024-03-10T00:00:00")));
       },
       assignForce(123, 0, 0, true),
       true,
       {kGetKeys, "ForceAssignAcsKeyForEmployee", "ReindexKeys"},
       {}},
      {"same number, other end day",
       nullptr,
       [](ServiceDouble& d) {
         // Number and start day agree, but the listed key ends on 11 March 2025 and the new one on
         // 10 March. One differing day is enough to make it another key.
         d.script(kGetKeys, ServiceReply::result(
                                listedKey(123, "2024-03-10T00:00:00", "2025-03-11T00:00:00")));
       },
       assignForce(123, day(2024, 3, 10), day(2025, 3, 10), true),
       true,
       {kGetKeys, "ForceAssignAcsKeyForEmployee", "ReindexKeys"},
       {}},
      {"the generated number is the one compared",
       nullptr,
       [](ServiceDouble& d) { d.script(kGetKeys, ServiceReply::result(listedKey(700001))); },
       assignForce(0, 0, 0, true),
       false,
       {"GenerateKey", kGetKeys},
       {}},
      {"days are compared as written, in no time zone",
       nullptr,
       [](ServiceDouble& d) {
         // In UTC: 2024-03-09 21:00 (another day) and 2024-03-10 01:00 (the same day).
         d.script(kGetKeys, ServiceReply::result(listedKey(123, "2024-03-10T02:00:00+05:00")));
         // Scripted replies are used in turn, so this one answers the second reading of the keys.
         d.script(kGetKeys, ServiceReply::result(listedKey(123, "2024-03-09T23:00:00-02:00")));
       },
       [](TVxApi& api, ServiceDouble&) {
         // Fixes the local zone to UTC, so a conversion to local time would move both listed dates
         // across midnight and swap the two outcomes.
         ScopedTimeZone tz("UTC0");
         const bool first =
             api.AssignAcsKeyForEmployee("e-1", 123, 1, day(2024, 3, 10), 0, true, true);
         const bool second =
             api.AssignAcsKeyForEmployee("e-1", 123, 1, day(2024, 3, 10), 0, true, true);
         // As written, the first listed day is the 10th, so the key is a duplicate and is refused.
         // The second is the 9th, so the key is new and is assigned. That is why only one
         // assignment follows the two readings.
         return !first && second;
       },
       true,
       {kGetKeys, kGetKeys, "ForceAssignAcsKeyForEmployee", "ReindexKeys"},
       {}},
      {"forced assignment fails",
       nullptr,
       [](ServiceDouble& d) {
         // The expected operations end with the failed assignment: ReindexKeys is sent only after
         // an assignment has succeeded.
         d.script("ForceAssignAcsKeyForEmployee", ServiceReply::fault("Key is taken"));
       },
       assignForce(123, 0, 0, false),
       false,
       {"ForceAssignAcsKeyForEmployee"},
       {"Ошибка: ForceAssignAcsKeyForEmployee Key is taken"}},
      {"reading the keys fails",
       nullptr,
       [](ServiceDouble& d) { d.script(kGetKeys, ServiceReply::http500()); },
       assignForce(123, 0, 0, true),
       false,
       {kGetKeys},
       {"Ошибка: GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees HTTP 500"}},
      {"plain assignment fails",
       nullptr,
       [](ServiceDouble& d) {
         d.script("AssignAcsKeyForEmployee", ServiceReply::fault("Key is taken"));
       },
       [](TVxApi& api, ServiceDouble&) {
         return api.AssignAcsKeyForEmployee("e-1", 5, 1, 0, 0, false, false);
       },
       false,
       {"AssignAcsKeyForEmployee"},
       {"Ошибка: AssignAcsKeyForEmployee Key is taken"}},
      {"reindex fails after the forced assignment",
       nullptr,
       [](ServiceDouble& d) { d.script("ReindexKeys", ServiceReply::fault("Reindex failed")); },
       assignForce(123, 0, 0, false),
       false,
       {"ForceAssignAcsKeyForEmployee", "ReindexKeys"},
       {"Ошибка: ReindexKeys Reindex failed"}},

      // ---- groups and locks
      {"moving an employee",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) { return api.MoveEmployeeToGroup("g-1", "e-9"); },
       true,
       {"MoveEmployeesToGroup"},
       {},
       true,
       [](const ServiceDouble& d, TVxApi&) {
         const auto reqs = d.requests();
         ASSERT_EQ(reqs.size(), 1);
         const auto& r = reqs.first();
         EXPECT_EQ(r.param("groupId")->text, "g-1");
         // The operation takes a list of employees, while the wrapper's method takes one, so the
         // request must hold a list with that single id.
         ASSERT_EQ(r.param("employeesIDs")->children.size(), 1);
         EXPECT_EQ(r.param("employeesIDs")->children[0].text, "e-9");
       }},
      {"moving fails",
       nullptr,
       [](ServiceDouble& d) { d.script("MoveEmployeesToGroup", ServiceReply::drop()); },
       [](TVxApi& api, ServiceDouble&) { return api.MoveEmployeeToGroup("g-1", "e-9"); },
       false,
       {"MoveEmployeesToGroup"},
       {"Ошибка: MoveEmployeeToGroup"}},
      {"locking and unlocking; an empty list still calls",
       nullptr,
       nullptr,
       [](TVxApi& api, ServiceDouble&) {
         // The second call runs only if the first returned true, so the two expected requests also
         // confirm the result of the first.
         return api.LockAcsEmployee({"e-1", "e-2"}, true) && api.LockAcsEmployee({}, false);
       },
       true,
       {"LockAcsEmployee", "LockAcsEmployee"},
       {},
       true,
       [](const ServiceDouble& d, TVxApi&) {
         const auto reqs = d.requests();
         ASSERT_EQ(reqs.size(), 2);
         // The size is asserted before children[1] is read below, since a shorter list would make
         // that index invalid.
         ASSERT_EQ(reqs[0].param("ids")->children.size(), 2);
         EXPECT_EQ(reqs[0].param("ids")->children[1].text, "e-2");
         EXPECT_EQ(reqs[0].param("isLocked")->text, "true");
         EXPECT_TRUE(reqs[1].param("ids")->children.isEmpty());
         // An empty list has to be sent as an element without children, which is different from an
         // element marked nil.
         EXPECT_FALSE(reqs[1].param("ids")->nil);
         EXPECT_EQ(reqs[1].param("isLocked")->text, "false");
       }},
      {"locking fails",
       nullptr,
       [](ServiceDouble& d) { d.script("LockAcsEmployee", ServiceReply::fault("No rights")); },
       [](TVxApi& api, ServiceDouble&) { return api.LockAcsEmployee({"e-1"}, true); },
       false,
       {"LockAcsEmployee"},
       {"Ошибка: LockAcsEmployee No rights"}},
  };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sessions, VxApiScenario, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                           // GoogleTest allows only letters, digits and underscores in a parameter
                           // name, so the rest is replaced: "same number, other end day" becomes
                           // "same_number__other_end_day". The names must also be unique after
                           // this, so two rows may not differ in punctuation alone.
                           std::string n = i.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// The wrapper lives in an inner block, so its destructor has finished before the traffic is read.
TEST(VxApiSession, DestructionClosesTheSession) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  {
    TVxApi api(settingsFor(d));
    ASSERT_TRUE(init(api, d));
  }
  EXPECT_EQ(d.operations(), QStringList({"Connect", "GetVariable", "Disconnect"}));
  EXPECT_EQ(d.requests().last().param("connectionId")->text, d.options().connectionId);

  // A failing Disconnect does not escape the destructor.
  d.clear();
  // The connection is dropped after the request has arrived, so Disconnect is still among the
  // recorded operations although the wrapper gets no reply.
  d.script("Disconnect", ServiceReply::drop());
  {
    TVxApi api(settingsFor(d));
    ASSERT_TRUE(init(api, d));
  }
  EXPECT_EQ(d.operations(), QStringList({"Connect", "GetVariable", "Disconnect"}));

  // Without a session nothing is sent.
  d.clear();
  { TVxApi api(settingsFor(d)); }
  EXPECT_TRUE(d.requests().isEmpty());
}

TEST(VxApiSession, ReplyAboveTheLimitIsRefused) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  // The ordinary replies to Connect and GetVariable must fit within this limit, or the second Init
  // below could not succeed.
  s.MaxReplySize = 8192;
  TVxApi api(s);
  QStringList logs;
  api.SetOnlog([&](const QString& line) { logs << line; });
  // The name alone has 20000 characters, well above 8192. The script serves one call, so the
  // second Init gets the double's ordinary reply again.
  d.script("GetVariable", ServiceReply::result(QStringLiteral("<a:Name xmlns:a=\"%1\">%2</a:Name>")
                                                   .arg(vx::soap::kEntityNs, QString(20000, 'x'))));
  EXPECT_FALSE(init(api, d));
  EXPECT_EQ(logs, QStringList{"Ошибка: GetVariable The service reply is larger than the limit "
                              "of 8192 bytes"});
  // A reply within the limit is taken.
  EXPECT_TRUE(init(api, d)) << logs.join("\n").toStdString();
}

TEST(VxApiSession, APendingCallCanBeAborted) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  // Both the timeout and the delay of the reply are a full minute, so only the abort can end the
  // call within the two seconds allowed below.
  s.ReceiveTimeout = 60000;
  TVxApi api(s);
  QStringList logs;
  // The handler runs on the thread that makes the call, here the worker, so appending to the list
  // is guarded.
  QMutex logLock;
  api.SetOnlog([&](const QString& line) {
    QMutexLocker l(&logLock);
    logs << line;
  });
  d.script("Connect", ServiceReply::result(d.options().connectionId).delayed(60000));
  // Starts as true, so the later check for false proves that the worker stored the result of a
  // failed Init.
  std::atomic<bool> opened{true};
  std::thread worker([&] { opened = init(api, d); });
  QElapsedTimer t;
  // The abort must meet a call that is really pending, so the test waits up to ten seconds until
  // the double has seen the Connect request.
  t.start();
  while (!d.operations().contains("Connect") && t.elapsed() < 10000) QThread::msleep(10);
  ASSERT_TRUE(d.operations().contains("Connect"));
  // Restarted so that the measured time covers only the abort and the end of the worker.
  t.restart();
  api.AbortPendingCall();
  worker.join();
  EXPECT_LT(t.elapsed(), 2000);
  EXPECT_FALSE(opened);
  // Read without the lock, which is fine after join: the worker has ended and its writes are
  // visible here.
  EXPECT_EQ(logs, QStringList{"Ошибка: Connect The service call was aborted"});
  // The next session has a transport of its own.
  EXPECT_TRUE(init(api, d));
}

// A call that times out: the service counts as lost until the next Init.
// Lost, it is not asked to close the session, a caller that keeps a lost
// service is not held by a new Init, and every later call fails at once
// without being sent.
TEST(VxApiSession, ACallThatTimesOutLosesTheService) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  s.ReceiveTimeout = 800;
  QStringList logs;
  // Makes one call run into the timeout: the reply comes after 3000 ms, the wrapper waits 800 ms.
  // The lower bound, with 50 ms of slack for the timers, shows that the call really waited and did
  // not fail at once.
  const auto timeOut = [&d](TVxApi& api) {
    d.script("MoveEmployeesToGroup", ServiceReply::missing().delayed(3000));
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(api.MoveEmployeeToGroup(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                         QUuid::createUuid().toString(QUuid::WithoutBraces)));
    EXPECT_GE(t.elapsed(), 800 - 50);
  };
  {
    TVxApi api(s);
    api.SetOnlog([&](const QString& line) { logs << line; });
    ASSERT_TRUE(init(api, d));
    EXPECT_FALSE(api.Lost());
    timeOut(api);
    EXPECT_TRUE(api.Lost());
    // The reason is the logged text without its "Ошибка: " prefix. It names the wrapper's method,
    // MoveEmployeeToGroup, while the request itself is recorded as MoveEmployeesToGroup.
    EXPECT_EQ(api.LostReason(), "MoveEmployeeToGroup Time-out (800 ms) waiting for the reply");
    EXPECT_EQ(logs, QStringList{"Ошибка: MoveEmployeeToGroup Time-out (800 ms) waiting for the reply"});
    QElapsedTimer t;
    t.start();
    // With true as the last argument a lost service stays lost: Reopen returns false at once. The
    // 200 ms bound is far below the 800 ms timeout, so no waiting for the service can be hidden in
    // it.
    EXPECT_FALSE(api.Reopen(d.address(), "operator", "secret", true));
    EXPECT_LT(t.elapsed(), 200);
  }
  // There is no second Connect from Reopen and no Disconnect from Reopen or the destructor, which
  // has run by now.
  EXPECT_EQ(d.operations(), QStringList({"Connect", "GetVariable", "MoveEmployeesToGroup"}));

  d.clear();
  logs.clear();
  TVxApi api(s);
  api.SetOnlog([&](const QString& line) { logs << line; });
  ASSERT_TRUE(init(api, d));
  timeOut(api);
  const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  QElapsedTimer t;
  t.start();
  // The employee is given as existing, which otherwise reads the keys first. The log line expected
  // below names the assignment itself, so the loss is noticed before that step.
  EXPECT_FALSE(api.AssignAcsKeyForEmployee(id, 77, 1, 0, 0, true, true));
  EXPECT_FALSE(api.LockAcsEmployee({id}, true));
  EXPECT_LT(t.elapsed(), 200);
  EXPECT_EQ(d.operations(), QStringList({"Connect", "GetVariable", "MoveEmployeesToGroup"}));
  // The first line is the time-out itself and is skipped. The other two come from the refused
  // calls, one each.
  EXPECT_EQ(logs.mid(1),
            QStringList({"Ошибка: ForceAssignAcsKeyForEmployee не выполнено: сервер не ответил "
                         "на предыдущий вызов",
                         "Ошибка: LockAcsEmployee не выполнено: сервер не ответил на предыдущий "
                         "вызов"}));
  EXPECT_TRUE(api.Lost());
  // A new session finds the service again.
  EXPECT_TRUE(api.Reopen(d.address(), "operator", "secret", false));
  EXPECT_FALSE(api.Lost());
  EXPECT_TRUE(api.LockAcsEmployee({id}, true));
  // One Connect from the Init above and one from Reopen, as the traffic was not cleared in
  // between.
  EXPECT_EQ(d.operations().count("Connect"), 2);
}

TEST(VxApiLog, ErrorLineCarriesNoStaleSystemError) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  TVxApi api(settingsFor(d));
  QStringList logs;
  api.SetOnlog([&](const QString& line) { logs << line; });
  d.script("Connect", ServiceReply::fault("Access denied"));
  // Leaves an unrelated error code behind, as an earlier system call might. The exact comparison
  // below fails if its text is appended to the log line.
  errno = ENOENT;
  EXPECT_FALSE(init(api, d));
  EXPECT_EQ(logs, QStringList{"Ошибка: Connect Access denied"});
}

TEST(VxApiSession, CallsFromTwoThreadsAreSerialised) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  TVxApi api(settingsFor(d));
  ASSERT_TRUE(init(api, d));
  // Set as a default and not scripted, because it must answer all ten calls. The delay of 20 ms
  // makes the calls of the two threads overlap.
  d.setDefault("LockAcsEmployee", ServiceReply::missing().delayed(20));
  std::atomic<int> ok{0};
  auto work = [&] {
    for (int i = 0; i < 5; ++i)
      if (api.LockAcsEmployee({"e"}, true)) ++ok;
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(ok.load(), 10);
  const auto reqs = d.requests();
  // Connect and GetVariable from the opening, plus five calls from each of the two threads: 2 + 2
  // * 5 = 12.
  EXPECT_EQ(reqs.size(), 12);
  for (const auto& r : reqs)
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join("; ").toStdString();
}

// ---- log delivery ---------------------------------------------------------------

namespace {

// Line i was received on thread i, as the recorder appends to both lists in each call.
struct Received {
  QStringList lines;
  QList<QThread*> threads;
};

// The handler refers to the given record instead of copying it, so the test can read it
// afterwards. It takes no lock: the tests read it on the main thread, after joining the worker
// that caused the lines.
TLogProc recorder(Received& r) {
  return [&r](const QString& line) {
    r.lines << line;
    r.threads << QThread::currentThread();
  };
}

// Runs the event loop by hand for up to the given time, since a queued delivery reaches the main
// thread only while events are processed. With a condition it stops early; with the default it
// uses the full time, which suits tests that expect nothing to arrive.
void pump(
    int ms, const std::function<bool()>& done = [] { return false; }) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && !done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

}  // namespace

TEST(VxApiLog, WorkerLinesArriveOnTheMainThread) {
  TVxApi api((vx::ServiceSettings()));
  Received r;
  api.SetOnlogThr(recorder(r));
  // The empty address is refused before any traffic, so one log line is produced without a running
  // service. The other log tests with default settings use the same trick.
  std::thread t([&] { api.Init("", "operator", "secret"); });
  t.join();
  EXPECT_TRUE(r.lines.isEmpty());  // queued, not yet run
  pump(2000, [&] { return !r.lines.isEmpty(); });
  ASSERT_EQ(r.lines, QStringList({"Адрес сервера не может быть пустым"}));
  // The line was logged on the worker, but the handler must have run on the thread of the
  // application object.
  EXPECT_EQ(r.threads.first(), QCoreApplication::instance()->thread());
}

TEST(VxApiLog, MainThreadLinesRunAtOnce) {
  TVxApi api((vx::ServiceSettings()));
  Received r;
  api.SetOnlogThr(recorder(r));
  api.Init("127.0.0.1", "", "x");
  // Checked without pumping events: a call from the main thread has to deliver its line before it
  // returns.
  EXPECT_EQ(r.lines, QStringList({"Логин не может быть пустым"}));
}

TEST(VxApiLog, DeliveryReadsTheHandlerWhenItRuns) {
  TVxApi api((vx::ServiceSettings()));
  Received first, second;
  api.SetOnlogThr(recorder(first));
  // This line is queued while the first handler is set, but no events run until the pump below, by
  // which time the second handler has replaced it.
  std::thread([&] { api.Init("", "a", "b"); }).join();
  api.SetOnlogThr(recorder(second));
  std::thread([&] { api.Init("", "a", "b"); }).join();
  // Both lines must reach the second handler, which shows that the handler is looked up at
  // delivery and not stored with the queued line.
  pump(2000, [&] { return second.lines.size() == 2; });
  EXPECT_TRUE(first.lines.isEmpty());
  EXPECT_EQ(second.lines.size(), 2);

  // With no handler set, a queued line is dropped when its turn comes, so the count must remain at
  // 2.
  api.SetOnlogThr(nullptr);
  std::thread([&] { api.Init("", "a", "b"); }).join();
  pump(200);
  EXPECT_EQ(second.lines.size(), 2);
}

TEST(VxApiLog, NoLinesAfterTheWrapperIsGone) {
  Received r;
  auto api = std::make_unique<TVxApi>(vx::ServiceSettings());
  api->SetOnlogThr(recorder(r));
  std::thread([&] {
    for (int i = 0; i < 20; ++i) api->Init("", "a", "b");
  }).join();
  // The twenty lines are queued but not delivered when the wrapper goes. Events are pumped only
  // afterwards, so this checks that the destructor's end also ends their delivery.
  api.reset();
  pump(300);
  EXPECT_TRUE(r.lines.isEmpty());
}

TEST(VxApiLog, OnlogRunsOnTheCallingThread) {
  TVxApi api((vx::ServiceSettings()));
  Received r;
  api.SetOnlog(recorder(r));
  QThread* worker = nullptr;
  std::thread([&] {
    // Taken on the worker itself. After the join the pointer is only compared, never dereferenced,
    // as Qt's object for a foreign thread need not outlive that thread.
    worker = QThread::currentThread();
    api.Init("", "a", "b");
  }).join();
  // No events are pumped here: unlike SetOnlogThr, this handler is called directly, so the line is
  // there once the worker has ended.
  ASSERT_EQ(r.lines.size(), 1);
  EXPECT_EQ(r.threads.first(), worker);
}
