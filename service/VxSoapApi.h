#pragma once

// The session with the access-control web service that the synchronisation
// uses: open a session and read the server version, assign keys, move employees
// between groups, lock and unlock them. No operation lets a failure of the
// service escape: each answers with a Boolean and writes its log line.

#include <QMutex>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "service/OstrelService.h"
#include "service/ServiceSettings.h"

class QObject;
namespace vx {
class HttpsClient;
}

// The log callback: takes one finished log line.
using TLogProc = std::function<void(const QString& Msg)>;

// Days since 30 December 1899, the time of day as the fraction; 0 = no date.
using TDate = double;

class TVxApi {
 public:
  // Settings from the environment (address, trust, namespace, time-outs).
  TVxApi();
  explicit TVxApi(const vx::ServiceSettings& settings);
  virtual ~TVxApi();
  TVxApi(const TVxApi&) = delete;
  TVxApi& operator=(const TVxApi&) = delete;

  // Closes an earlier session, then opens one at "https://" + URL +
  // "/OstrelServer/OstrelService.svc" and reads the server version. True only
  // when the session is usable (Version set).
  bool Init(const QString& URL, const QString& Login, const QString& Paasword);
  // True when the session is open; otherwise Init, unless `KeepLost` and the
  // service is lost: then false at once (after a pending Init of another
  // thread has ended).
  bool Reopen(const QString& URL, const QString& Login, const QString& Paasword, bool KeepLost);
  // Assigns key number `key` (a generated one when 0) as key `index` of the
  // employee. For an existing employee an identical key (number, start day, end
  // day) already assigned gives false without a log line. `Force` uses the
  // service's forced assignment. Afterwards the employee's keys are re-indexed.
  bool AssignAcsKeyForEmployee(const QString& EmployeeId, qint64 key, int index, TDate DateStart,
                               TDate DateEnd, bool ExsistingEmp, bool Force);
  // Sends the employee's key-list read that AssignAcsKeyForEmployee makes for
  // an existing employee, so that the service answers while the caller does
  // other work; that call for the same employee then takes the reply instead
  // of asking again. Every other call first reads the reply (kept for the
  // call that takes it), so calls keep their order on the connection. Nothing is sent
  // without a usable session or once the service is lost, and nothing is
  // logged here: a failure of the read comes out of the call that takes it,
  // as it would from its own read. A new read sent ahead drops an earlier one.
  void SendKeysAhead(const QString& EmployeeId);
  // Reads the reply of a read sent ahead that no call took, and drops it with
  // any failure of it; nothing when there is none. Once the service is lost
  // the reply is not waited for: its connection is closed.
  void DropKeysAhead();
  bool MoveEmployeeToGroup(const QString& GroupId, const QString& EmpId);
  // One call for the whole list, also an empty one.
  bool LockAcsEmployee(const QStringList& ids, bool IsLocked);

  // A preview: the calls that would change something on the service (key
  // generation and assignment, moves, locks) are not sent and count as done;
  // the reads they decide by still are. Any thread.
  void SetWritesHeld(bool Held) { FWritesHeld = Held; }
  [[nodiscard]] bool WritesHeld() const { return FWritesHeld; }
  // Calls that change something on the service sent so far (also those that
  // then failed): what was read before one may no longer stand.
  [[nodiscard]] quint64 WritesSent() const { return FWritesSent; }

  // "Vexmora " + the server version after a successful Init; empty otherwise.
  QString Version() const;

  // A call timed out: the service has stopped answering. Until the next Init
  // every call fails at once without being sent (each logged), and the session
  // is not closed on the service either.
  bool Lost() const { return FLost; }
  // The call that timed out and its error, for the caller's log.
  QString LostReason() const;

  // Ends the call in progress on another thread (it fails and logs) and every
  // later one of this session; a new Init opens a fresh one. Any thread.
  void AbortPendingCall();

  // Called directly on the calling thread.
  TLogProc Onlog() const;
  void SetOnlog(TLogProc proc);
  // Called on the main thread: queued from other threads (dropped once the
  // wrapper is gone), at once on the main thread itself.
  TLogProc OnlogThr() const;
  void SetOnlogThr(TLogProc proc);

  // Whom the calls are for (an employee); each failure line names it until it
  // is changed. Empty: nobody in particular. Any thread.
  void SetSubject(const QString& Subject);

  const vx::ServiceSettings& Settings() const { return FSettings; }
  // Operations that failed so far (each logged), for a caller that must tell
  // whether all its work was done.
  int ErrorCount() const { return FErrors; }

  // A date argument as the service's date-time: the first local time of its
  // day (or its own time of day), with the offset in force then.
  static std::unique_ptr<TXSDateTime> DateToXS(TDate d);
  // Both absent, or both on the same calendar day as written (each in its own
  // offset); the time of day does not count.
  static bool SameDate(const TXSDateTime* a, const TXSDateTime* b);

 private:
  struct LogSink;

  void Log(const QString& Text);
  void LogError(const QString& context, const std::exception& E);
  void Deliver(const QString& line);
  // False, logged, when there is no usable session or the service is lost.
  bool CheckInit(const QString& Operation);
  static void SetTimeouts(THTTPRIO& stub, int connect, int send, int receive);
  void RefreshHeader(THTTPRIO& stub);
  bool Disconnect();
  bool LockAcsEmployeeIds(const ArrayOfguid& ids, bool IsLocked);
  // The employee's keys: the reply of the read sent ahead for it, or a read now.
  ArrayOfAcsKeyInfo KeysOf(const QString& EmployeeId);
  void SetVersion(const QString& v);

  vx::ServiceSettings FSettings;
  TLogProc fOnLog;
  std::shared_ptr<LogSink> FLogSink;  // holds OnlogThr for queued deliveries
  QObject* FLogContext = nullptr;     // lives on the main thread
  std::shared_ptr<THTTPRIO> FhttpRio1;
  std::shared_ptr<THTTPRIO> FhttpRio2;
  std::unique_ptr<Security> FHdr;
  std::shared_ptr<IOstrelService> FIostrel;
  std::shared_ptr<IOstrelConfigurationService> FIostrelConfiguration;
  guid FConnectId;
  QString fVersion;
  std::shared_ptr<vx::HttpsClient> FClient;  // the session's transport, for AbortPendingCall

  std::atomic<int> FErrors{0};
  std::atomic<bool> FLost{false};
  std::atomic<bool> FWritesHeld{false};
  std::atomic<quint64> FWritesSent{0};
  QString FLostReason;
  QString FSubject;    // under FStateLock
  QString FKeysAhead;  // the employee whose key-list read is pending; under FCallLock
  mutable QRecursiveMutex FCallLock;  // one operation at a time, from any thread
  mutable QMutex FStateLock;          // Version, Onlog, the subject and the lost reason
};
