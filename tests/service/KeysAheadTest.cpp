// The employee's key-list read sent ahead of the call that needs it: taken by
// that call it gives what a read made then would give, failures included;
// other calls meanwhile keep the order on the wire; a read nobody takes is
// drained, and the connection serves on.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>

#include "ServiceTestUtil.h"
#include "service/VxSoapApi.h"

using namespace servicetest;
using vxtest::ServiceDouble;
using vxtest::ServiceReply;

namespace {

const QString kGetKeys = QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees");
const QString kEmpA = QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b");
const QString kEmpB = QStringLiteral("1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d");
const QString kGroup = QStringLiteral("0b9d5e2a-1c3f-4a5b-8c7d-9e0f1a2b3c4d");

bool init(TVxApi& api, const ServiceDouble& d) {
  return api.Init(d.address(), "operator", "secret");
}

QString listedKey(qint64 number) {
  return QStringLiteral("<a:AcsKeyInfo xmlns:a=\"%1\"><a:KeyNumber>%2</a:KeyNumber></a:AcsKeyInfo>")
      .arg(vx::soap::kKeysNs)
      .arg(number);
}

// The employee ids of the requests, in the order they reached the double.
QStringList employeesOnTheWire(const ServiceDouble& d) {
  QStringList out;
  for (const auto& r : d.requests()) {
    if (const auto* p = r.param("employeeId"))
      out << r.operation + ":" + p->text;
    else if (const auto* ids = r.param("employeesIDs"))
      out << r.operation + ":" + ids->children.value(0).text;
  }
  return out;
}

// What one assignment of key 77 to employee A did, with its key-list read
// made by the call itself or sent ahead and taken by it.
struct Outcome {
  bool result = false;
  QStringList ops;
  QStringList logs;
  bool lost = false;
  QString lostReason;
  int keyReads = 0;
};

struct AheadCase {
  const char* name;
  ServiceReply keysReply;
  bool result;  // of the assignment, the same both ways
  QStringList ops;
};

void PrintTo(const AheadCase& c, std::ostream* os) {
  *os << c.name;
}

Outcome assignOnce(const AheadCase& c, bool ahead) {
  ServiceDouble d;
  EXPECT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  s.ReceiveTimeout = 800;
  TVxApi api(s);
  Outcome out;
  api.SetOnlog([&](const QString& line) { out.logs << line; });
  EXPECT_TRUE(init(api, d));
  d.clear();
  d.script(kGetKeys, c.keysReply);
  if (ahead) {
    api.SendKeysAhead(kEmpA);
    // The read went before the call: the double has it already.
    QElapsedTimer t;
    t.start();
    while (d.requestCount() == 0 && t.elapsed() < 10000) QThread::msleep(5);
    EXPECT_EQ(d.operations(), QStringList{kGetKeys});
  }
  out.result = api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true);
  api.DropKeysAhead();
  out.ops = d.operations();
  out.lost = api.Lost();
  out.lostReason = api.LostReason();
  out.keyReads = int(d.operations().count(kGetKeys));
  for (const auto& r : d.requests())
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join("; ").toStdString();
  return out;
}

class KeysAhead : public ::testing::TestWithParam<AheadCase> {};

}  // namespace

TEST_P(KeysAhead, TakenGivesWhatAReadThenGives) {
  const AheadCase& c = GetParam();
  const Outcome plain = assignOnce(c, false);
  const Outcome ahead = assignOnce(c, true);
  EXPECT_EQ(plain.result, c.result);
  EXPECT_EQ(plain.ops, c.ops);
  EXPECT_EQ(ahead.result, plain.result);
  EXPECT_EQ(ahead.ops, plain.ops);
  EXPECT_EQ(ahead.keyReads, 1);
  EXPECT_EQ(ahead.logs, plain.logs);
  EXPECT_EQ(ahead.lost, plain.lost);
  EXPECT_EQ(ahead.lostReason, plain.lostReason);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, KeysAhead,
    ::testing::Values(
        AheadCase{"assigned_already", ServiceReply::result(listedKey(77)), false, {kGetKeys}},
        AheadCase{"another_key_listed",
                  ServiceReply::result(listedKey(12)),
                  true,
                  {kGetKeys, "ForceAssignAcsKeyForEmployee", "ReindexKeys"}},
        AheadCase{"fault", ServiceReply::fault("no such employee"), false, {kGetKeys}},
        AheadCase{"http_error", ServiceReply::http500(), false, {kGetKeys}},
        AheadCase{"peer_gone", ServiceReply::drop(), false, {kGetKeys}},
        AheadCase{"reply_cut_short", ServiceReply::truncated(), false, {kGetKeys}},
        AheadCase{"time_out", ServiceReply::result({}).delayed(3000), false, {kGetKeys}}),
    [](const ::testing::TestParamInfo<AheadCase>& i) { return std::string(i.param.name); });

// The time-out of a read sent ahead counts from the end of its request, as
// for a read made at once: the work in between is not added to it.
TEST(KeysAheadWait, TheTimeOutCountsFromTheRequest) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  s.ReceiveTimeout = 1500;
  TVxApi api(s);
  QStringList logs;
  api.SetOnlog([&](const QString& line) { logs << line; });
  ASSERT_TRUE(init(api, d));
  d.script(kGetKeys, ServiceReply::result({}).delayed(10000));
  QElapsedTimer sent;
  sent.start();
  api.SendKeysAhead(kEmpA);
  QThread::msleep(1000);  // the caller's own work while the service answers
  QElapsedTimer taken;
  taken.start();
  EXPECT_FALSE(api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true));
  EXPECT_GE(sent.elapsed(), 1500 - 50);
  EXPECT_LT(taken.elapsed(), 1500 - 200);
  // The read failed; the assignment was never sent.
  EXPECT_EQ(logs, QStringList{"Ошибка: " + kGetKeys + " Time-out (1500 ms) waiting for the reply"});
  EXPECT_TRUE(api.Lost());
}

// Other calls while a read is pending: a call for another employee, a move
// and a lock go after it on the one connection, and the read's reply stays
// for the call that takes it.
TEST(KeysAheadWait, OtherCallsMeanwhileKeepTheOrder) {
  ServiceDouble::Options o;
  o.rememberKeys = true;
  ServiceDouble d(o);
  ASSERT_TRUE(d.start());
  TVxApi api(settingsFor(d));
  QStringList logs;
  api.SetOnlog([&](const QString& line) { logs << line; });
  ASSERT_TRUE(init(api, d));
  d.clear();
  // A lists key 77 already; B lists none.
  d.script(kGetKeys, ServiceReply::result(listedKey(77)).delayed(300));
  api.SendKeysAhead(kEmpA);
  EXPECT_TRUE(api.AssignAcsKeyForEmployee(kEmpB, 77, 1, 0, 0, true, true));
  EXPECT_TRUE(api.MoveEmployeeToGroup(kGroup, kEmpB));
  EXPECT_FALSE(api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true));
  EXPECT_TRUE(api.LockAcsEmployee({kEmpA}, true));
  EXPECT_EQ(employeesOnTheWire(d),
            QStringList({kGetKeys + ":" + kEmpA, kGetKeys + ":" + kEmpB,
                         "ForceAssignAcsKeyForEmployee:" + kEmpB, "ReindexKeys:" + kEmpB,
                         "MoveEmployeesToGroup:" + kEmpB}));
  EXPECT_EQ(d.operations().last(), "LockAcsEmployee");
  EXPECT_TRUE(logs.isEmpty()) << logs.join("\n").toStdString();
  for (const auto& r : d.requests()) {
    EXPECT_EQ(r.connection, 1) << r.operation.toStdString();
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join("; ").toStdString();
  }
}

// A read nobody takes is read and dropped: the next call goes over the same
// connection and gets its own reply. So is one sent ahead of another, and one
// taken by nobody because the call for its employee never came.
TEST(KeysAheadWait, AReadNobodyTakesIsDrained) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  TVxApi api(settingsFor(d));
  QStringList logs;
  api.SetOnlog([&](const QString& line) { logs << line; });
  ASSERT_TRUE(init(api, d));
  d.clear();
  d.script(kGetKeys, ServiceReply::result(listedKey(77)));
  d.script(kGetKeys, ServiceReply::result(listedKey(88)));
  d.script(kGetKeys, ServiceReply::result(listedKey(99)));
  api.SendKeysAhead(kEmpA);
  api.DropKeysAhead();
  api.DropKeysAhead();  // nothing pending: nothing sent
  api.SendKeysAhead(kEmpA);
  api.SendKeysAhead(kEmpB);  // drops A's
  // B's own reply, not A's: key 99 is listed, so 99 counts as assigned.
  EXPECT_FALSE(api.AssignAcsKeyForEmployee(kEmpB, 99, 1, 0, 0, true, true));
  // A's read was dropped: the call reads again.
  EXPECT_TRUE(api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true));
  EXPECT_EQ(employeesOnTheWire(d),
            QStringList({kGetKeys + ":" + kEmpA, kGetKeys + ":" + kEmpA, kGetKeys + ":" + kEmpB,
                         kGetKeys + ":" + kEmpA, "ForceAssignAcsKeyForEmployee:" + kEmpA,
                         "ReindexKeys:" + kEmpA}));
  EXPECT_TRUE(logs.isEmpty()) << logs.join("\n").toStdString();
  for (const auto& r : d.requests()) EXPECT_EQ(r.connection, 1) << r.operation.toStdString();

  // A failed read nobody takes is dropped quietly; the next call has a new
  // connection.
  d.script(kGetKeys, ServiceReply::drop());
  api.SendKeysAhead(kEmpA);
  api.DropKeysAhead();
  EXPECT_TRUE(api.MoveEmployeeToGroup(kGroup, kEmpA));
  EXPECT_TRUE(logs.isEmpty()) << logs.join("\n").toStdString();
  EXPECT_EQ(d.requests().last().connection, 2);
  EXPECT_EQ(api.ErrorCount(), 0);
}

// Without a session, or with the service lost, nothing is sent ahead, and the
// call logs what it always did.
TEST(KeysAheadWait, NothingGoesWithoutAUsableSession) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  s.ReceiveTimeout = 600;
  TVxApi api(s);
  QStringList logs;
  api.SetOnlog([&](const QString& line) { logs << line; });
  api.SendKeysAhead(kEmpA);
  EXPECT_FALSE(api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true));
  EXPECT_EQ(logs, QStringList{"Не инициализировано TVxApi"});
  EXPECT_EQ(d.requestCount(), 0);

  ASSERT_TRUE(init(api, d));
  d.clear();
  logs.clear();
  d.script("MoveEmployeesToGroup", ServiceReply::missing().delayed(3000));
  EXPECT_FALSE(api.MoveEmployeeToGroup(kGroup, kEmpA));
  ASSERT_TRUE(api.Lost());
  api.SendKeysAhead(kEmpA);
  EXPECT_FALSE(api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true));
  EXPECT_EQ(d.operations(), QStringList{"MoveEmployeesToGroup"});
  EXPECT_EQ(logs.mid(1), QStringList{"Ошибка: ForceAssignAcsKeyForEmployee не выполнено: сервер "
                                     "не ответил на предыдущий вызов"});
}

// An abort from another thread ends a pending read: the call that takes it
// fails at once with the abort, as the read itself would have.
TEST(KeysAheadWait, AbortEndsAPendingRead) {
  ServiceDouble d;
  ASSERT_TRUE(d.start());
  vx::ServiceSettings s = settingsFor(d);
  s.ReceiveTimeout = 60000;
  QStringList logs;  // outlives the wrapper, whose last Disconnect is refused too
  QMutex logLock;
  TVxApi api(s);
  api.SetOnlog([&](const QString& line) {
    QMutexLocker l(&logLock);
    logs << line;
  });
  ASSERT_TRUE(init(api, d));
  d.script(kGetKeys, ServiceReply::result({}).delayed(60000));

  // Aborted while nobody waits for it.
  api.SendKeysAhead(kEmpA);
  std::thread other([&] { api.AbortPendingCall(); });
  other.join();
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true));
  EXPECT_LT(t.elapsed(), 2000);
  {
    QMutexLocker l(&logLock);
    EXPECT_EQ(logs, QStringList{"Ошибка: " + kGetKeys + " The service call was aborted"});
  }

  // Aborted while the call that took it waits (or before it waits: the same).
  ASSERT_TRUE(init(api, d));
  {
    QMutexLocker l(&logLock);
    logs.clear();  // the old session's Disconnect was refused as well
  }
  d.clear();
  d.script(kGetKeys, ServiceReply::result({}).delayed(60000));
  api.SendKeysAhead(kEmpA);
  std::atomic<bool> assigned{true};
  std::thread taker([&] { assigned = api.AssignAcsKeyForEmployee(kEmpA, 77, 1, 0, 0, true, true); });
  t.restart();
  while (d.requestCount() == 0 && t.elapsed() < 10000) QThread::msleep(5);
  api.AbortPendingCall();
  taker.join();
  EXPECT_FALSE(assigned);
  QMutexLocker l(&logLock);
  EXPECT_EQ(logs, QStringList{"Ошибка: " + kGetKeys + " The service call was aborted"});
}
