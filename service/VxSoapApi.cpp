#include "service/VxSoapApi.h"

#include <QCoreApplication>
#include <QDate>
#include <QObject>
#include <QThread>

#include "platform/DateTime.h"
#include "service/HttpsClient.h"
#include "service/Soap.h"

struct TVxApi::LogSink {
  QMutex mutex;
  TLogProc onLogThr;
  bool alive = true;
};

namespace {

// Trims blanks and control characters at both ends.
QString trimControls(const QString& s) {
  int b = 0, e = s.size();
  while (b < e && s.at(b).unicode() <= 0x20) ++b;
  while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
  return s.mid(b, e - b);
}

bool isMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return !app || QThread::currentThread() == app->thread();
}

}  // namespace

TVxApi::TVxApi() : TVxApi(vx::ServiceSettings::fromEnvironment()) {}

TVxApi::TVxApi(const vx::ServiceSettings& settings)
    : FSettings(settings), FLogSink(std::make_shared<LogSink>()) {
  RegisterOstrelServiceTypes();
  if (QCoreApplication* app = QCoreApplication::instance()) {
    FLogContext = new QObject;
    if (FLogContext->thread() != app->thread()) FLogContext->moveToThread(app->thread());
  }
}

TVxApi::~TVxApi() {
  {
    QMutexLocker lock(&FCallLock);
    try {
      Disconnect();
    } catch (const std::exception& e) {
      LogError(QStringLiteral("Disconnect"), e);
    } catch (...) {
      // Not a std::exception: no text to log, and a destructor must not throw.
    }
  }
  {
    QMutexLocker lock(&FLogSink->mutex);
    FLogSink->alive = false;
    FLogSink->onLogThr = nullptr;
  }
  if (FLogContext) {
    // Pending deliveries die with their context object.
    if (QThread::currentThread() == FLogContext->thread())
      delete FLogContext;
    else
      FLogContext->deleteLater();
  }
}

QString TVxApi::Version() const {
  QMutexLocker lock(&FStateLock);
  return fVersion;
}

void TVxApi::AbortPendingCall() {
  std::shared_ptr<vx::HttpsClient> client;
  {
    QMutexLocker lock(&FStateLock);
    client = FClient;
  }
  if (client) client->abort();
}

QString TVxApi::LostReason() const {
  QMutexLocker lock(&FStateLock);
  return FLostReason;
}

void TVxApi::SetVersion(const QString& v) {
  QMutexLocker lock(&FStateLock);
  fVersion = v;
}

TLogProc TVxApi::Onlog() const {
  QMutexLocker lock(&FStateLock);
  return fOnLog;
}

void TVxApi::SetOnlog(TLogProc proc) {
  QMutexLocker lock(&FStateLock);
  fOnLog = std::move(proc);
}

TLogProc TVxApi::OnlogThr() const {
  QMutexLocker lock(&FLogSink->mutex);
  return FLogSink->onLogThr;
}

void TVxApi::SetOnlogThr(TLogProc proc) {
  QMutexLocker lock(&FLogSink->mutex);
  FLogSink->onLogThr = std::move(proc);
}

// ---- log ---------------------------------------------------------------------

void TVxApi::Log(const QString& Text) {
  Deliver(trimControls(Text));
}

// The exception's message says what failed; a system error text is part of it
// when a system call was the cause (errno here would belong to whatever ran last).
void TVxApi::LogError(const QString& context, const std::exception& E) {
  ++FErrors;
  QString line;
  {
    QMutexLocker lock(&FStateLock);
    line = trimControls(withSubject(context + QLatin1Char(' ') + messageOf(E), FSubject));
    if (dynamic_cast<const ESoapTimeout*>(&E)) {
      if (!FLost) FLostReason = line;
      FLost = true;
    }
  }
  Deliver(QStringLiteral("Ошибка: ") + line);
}

void TVxApi::SetSubject(const QString& Subject) {
  QMutexLocker lock(&FStateLock);
  FSubject = Subject;
}

void TVxApi::Deliver(const QString& line) {
  bool queued = false;
  {
    QMutexLocker lock(&FLogSink->mutex);
    queued = FLogSink->alive && FLogSink->onLogThr;
  }
  if (queued) {
    if (isMainThread() || !FLogContext) {
      if (TLogProc f = OnlogThr()) f(line);
    } else {
      // The delivery holds its own copy of the line and reads OnlogThr when it
      // runs; once the wrapper is gone it does nothing.
      QMetaObject::invokeMethod(
          FLogContext,
          [sink = FLogSink, line] {
            TLogProc f;
            {
              QMutexLocker lock(&sink->mutex);
              if (!sink->alive) return;
              f = sink->onLogThr;
            }
            if (f) f(line);
          },
          Qt::QueuedConnection);
    }
  }
  if (TLogProc direct = Onlog()) direct(line);
}

// ---- session -----------------------------------------------------------------

bool TVxApi::CheckInit(const QString& Operation) {
  if (Version().isEmpty()) {
    ++FErrors;
    Log(QStringLiteral("Не инициализировано TVxApi"));
    return false;
  }
  // Each call to a service that left one unanswered would wait its whole
  // time-out again.
  if (FLost) {
    ++FErrors;
    Log(QStringLiteral("Ошибка: ") + Operation +
        QStringLiteral(" не выполнено: сервер не ответил на предыдущий вызов"));
    return false;
  }
  return true;
}

void TVxApi::SetTimeouts(THTTPRIO& stub, int connect, int send, int receive) {
  if (connect > 0) stub.ConnectTimeout = connect;
  if (send > 0) stub.SendTimeout = send;
  if (receive > 0) stub.ReceiveTimeout = receive;
}

void TVxApi::RefreshHeader(THTTPRIO& stub) {
  FHdr->SetTimes(vx::currentLocalStamp());
  stub.AddHeader(FHdr.get());
}

bool TVxApi::Disconnect() {
  struct Release {
    TVxApi* api;
    ~Release() {
      api->FConnectId.clear();
      api->FKeysAhead.clear();
      api->FIostrel.reset();
      api->FIostrelConfiguration.reset();
      api->FhttpRio1.reset();
      api->FhttpRio2.reset();
      api->FHdr.reset();
      QMutexLocker state(&api->FStateLock);
      api->FClient.reset();
    }
  } release{this};
  // A lost service would hold the caller for a whole time-out once more.
  if (!FLost && !FConnectId.isEmpty() && FIostrel && FhttpRio1 && FHdr) {
    RefreshHeader(*FhttpRio1);
    FIostrel->Disconnect(FConnectId);
  }
  return true;
}

bool TVxApi::Reopen(const QString& URL, const QString& Login, const QString& Paasword,
                    bool KeepLost) {
  QMutexLocker lock(&FCallLock);
  if (!Version().isEmpty() && !FLost) return true;
  if (KeepLost && FLost) return false;
  return Init(URL, Login, Paasword);
}

bool TVxApi::Init(const QString& URL, const QString& Login, const QString& Paasword) {
  QMutexLocker lock(&FCallLock);
  SetVersion(QString());
  try {
    Disconnect();
  } catch (const std::exception& e) {
    // The old session is gone locally; a new one can still be opened.
    LogError(QStringLiteral("Disconnect"), e);
  }
  {
    QMutexLocker state(&FStateLock);
    FLost = false;
    FLostReason.clear();
  }
  if (URL.isEmpty()) {
    Log(QStringLiteral("Адрес сервера не может быть пустым"));
    return false;
  }
  const QString login = Login.trimmed();
  if (login.isEmpty()) {
    Log(QStringLiteral("Логин не может быть пустым"));
    return false;
  }
  // The password goes as typed: blanks may belong to it.
  FHdr = NewSecurityHeader(login, Paasword, vx::currentLocalStamp());
  auto client = std::make_shared<vx::HttpsClient>(FSettings);
  {
    QMutexLocker state(&FStateLock);
    FClient = client;
  }
  FhttpRio1 = std::make_shared<THTTPRIO>(client, FSettings.Namespace);
  FhttpRio2 = std::make_shared<THTTPRIO>(client, FSettings.Namespace);
  SetTimeouts(*FhttpRio1, FSettings.ConnectTimeout, FSettings.SendTimeout,
              FSettings.ReceiveTimeout);
  SetTimeouts(*FhttpRio2, FSettings.ConnectTimeout, FSettings.SendTimeout,
              FSettings.ReceiveTimeout);

  bool result = false;
  try {
    const QString addr = QStringLiteral("https://") + URL.trimmed() + vx::soap::kServicePath;
    FIostrel = GetIOstrelService(false, addr, FhttpRio1, FSettings);
    FIostrelConfiguration = GetIOstrelConfigurationService(false, addr, FhttpRio2, FSettings);
    RefreshHeader(*FhttpRio1);
    FConnectId = FIostrel->Connect();
    try {
      // Same times as the Connect just before.
      FhttpRio1->AddHeader(FHdr.get());
      const TXSString name(QStringLiteral("Version"));
      const std::unique_ptr<VariableInfo> var = FIostrel->GetVariable(&name);
      if (!var) throw Exception(QStringLiteral("Сервер не вернул переменную Version"));
      // A session without a version would refuse every later call.
      if (!var->Value() || var->Value()->Text.trimmed().isEmpty())
        throw Exception(QStringLiteral("Переменная Version не содержит значения"));
      SetVersion(QStringLiteral("Vexmora ") + var->Value()->Text);
      result = true;
    } catch (const std::exception& e) {
      LogError(QStringLiteral("GetVariable"), e);
      result = false;
    }
  } catch (const std::exception& e) {
    LogError(QStringLiteral("Connect"), e);
    result = false;
  }
  return result;
}

// ---- operations ----------------------------------------------------------------

std::unique_ptr<TXSDateTime> TVxApi::DateToXS(TDate d) {
  QDate date;
  QTime time;
  if (!vx::decodeDateTime(d, date, time)) return std::make_unique<TXSDateTime>();
  // Never through local midnight, which the clocks skip on some days.
  return std::make_unique<TXSDateTime>(time == QTime(0, 0) ? vx::startOfLocalDay(date)
                                                           : vx::localDateTime(date, time));
}

bool TVxApi::SameDate(const TXSDateTime* a, const TXSDateTime* b) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  // The days as written, without converting to any zone: a date-only field.
  return a->AsDateTime.date() == b->AsDateTime.date();
}

bool TVxApi::AssignAcsKeyForEmployee(const QString& EmployeeId, qint64 key, int index,
                                     TDate DateStart, TDate DateEnd, bool ExsistingEmp,
                                     bool Force) {
  const auto keyData = std::make_unique<AcsKeySaveData>();
  QMutexLocker lock(&FCallLock);
  if (!CheckInit(Force ? QStringLiteral("ForceAssignAcsKeyForEmployee")
                       : QStringLiteral("AssignAcsKeyForEmployee")))
    return false;
  if (key < 0) {
    Log(QStringLiteral("Недопустимый номер ключа %1").arg(key));
    return false;
  }
  try {
    qint64 used = key;
    if (key > 0) {
      keyData->SetKeyNumber(key);
    } else if (FWritesHeld) {
      return true;  // a generated number is always new to the employee
    } else {
      RefreshHeader(*FhttpRio1);
      try {
        ++FWritesSent;
        used = FIostrel->GenerateKey();
        // A reply without a number must not become key 0, forced on the employee.
        if (used <= 0) throw Exception(QStringLiteral("Сервер не вернул номер ключа"));
      } catch (const std::exception& e) {
        LogError(QStringLiteral("GenerateKey"), e);
        return false;
      }
      keyData->SetKeyNumber(used);
    }
    if (DateStart != 0) keyData->SetStartDate(DateToXS(DateStart));
    if (DateEnd != 0) keyData->SetEndDate(DateToXS(DateEnd));
    if (ExsistingEmp) {
      ArrayOfAcsKeyInfo keys;
      try {
        keys = KeysOf(EmployeeId);
      } catch (const std::exception& e) {
        // Nothing was assigned: the read failed, not the assignment.
        LogError(QStringLiteral("GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees"), e);
        return false;
      }
      for (const auto& k : keys) {
        if (k && k->KeyNumber() == used && SameDate(k->StartDate(), keyData->StartDate()) &&
            SameDate(k->EndDate(), keyData->EndDate())) {
          return false;  // already assigned as it stands
        }
      }
    }
    if (FWritesHeld) return true;
    RefreshHeader(*FhttpRio2);
    if (Force) {
      ++FWritesSent;
      FIostrelConfiguration->ForceAssignAcsKeyForEmployee(EmployeeId, index, keyData.get(), false);
    } else {
      try {
        ++FWritesSent;
        FIostrelConfiguration->AssignAcsKeyForEmployee(EmployeeId, index, keyData.get(), false);
      } catch (const std::exception& e) {
        LogError(QStringLiteral("AssignAcsKeyForEmployee"), e);
        return false;
      }
    }
    try {
      RefreshHeader(*FhttpRio2);
      ++FWritesSent;
      FIostrelConfiguration->ReindexKeys(EmployeeId);
    } catch (const std::exception& e) {
      // The key is assigned; only the re-indexing failed.
      LogError(QStringLiteral("ReindexKeys"), e);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("ForceAssignAcsKeyForEmployee"), e);
    return false;
  }
}

ArrayOfAcsKeyInfo TVxApi::KeysOf(const QString& EmployeeId) {
  if (!FKeysAhead.isEmpty() && FKeysAhead == EmployeeId) {
    FKeysAhead.clear();
    return FIostrel->TakeGetAcsKeysForEmployeeWithLostIncludeRemovedEmployees();
  }
  RefreshHeader(*FhttpRio1);
  return FIostrel->GetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(EmployeeId, false, false);
}

void TVxApi::SendKeysAhead(const QString& EmployeeId) {
  QMutexLocker lock(&FCallLock);
  DropKeysAhead();
  if (Version().isEmpty() || FLost || !FIostrel || !FhttpRio1 || !FHdr) return;
  RefreshHeader(*FhttpRio1);
  // A failure is kept with the read, for the call that takes it.
  FIostrel->SendGetAcsKeysForEmployeeWithLostIncludeRemovedEmployees(EmployeeId, false, false);
  FKeysAhead = EmployeeId;
}

void TVxApi::DropKeysAhead() {
  QMutexLocker lock(&FCallLock);
  if (FKeysAhead.isEmpty()) return;
  FKeysAhead.clear();
  try {
    if (FLost) {
      // A service that has stopped answering would hold the caller once more.
      if (FhttpRio1) FhttpRio1->Discard();
    } else {
      (void)FIostrel->TakeGetAcsKeysForEmployeeWithLostIncludeRemovedEmployees();
    }
  } catch (...) {
    // Nobody asked for the keys: a failure of the read is nobody's, and the
    // connection it failed on is gone with it.
  }
}

bool TVxApi::MoveEmployeeToGroup(const QString& GroupId, const QString& EmpId) {
  QMutexLocker lock(&FCallLock);
  if (!CheckInit(QStringLiteral("MoveEmployeeToGroup"))) return false;
  if (FWritesHeld) return true;
  try {
    const ArrayOfguid ids{EmpId};
    RefreshHeader(*FhttpRio2);
    ++FWritesSent;
    FIostrelConfiguration->MoveEmployeesToGroup(GroupId, &ids);
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("MoveEmployeeToGroup"), e);
    return false;
  }
}

bool TVxApi::LockAcsEmployee(const QStringList& ids, bool IsLocked) {
  const ArrayOfguid arr(ids);
  return LockAcsEmployeeIds(arr, IsLocked);
}

bool TVxApi::LockAcsEmployeeIds(const ArrayOfguid& ids, bool IsLocked) {
  QMutexLocker lock(&FCallLock);
  if (!CheckInit(QStringLiteral("LockAcsEmployee"))) return false;
  if (FWritesHeld) return true;
  try {
    RefreshHeader(*FhttpRio2);
    ++FWritesSent;
    FIostrelConfiguration->LockAcsEmployee(&ids, IsLocked);
    return true;
  } catch (const std::exception& e) {
    LogError(QStringLiteral("LockAcsEmployee"), e);
    return false;
  }
}
