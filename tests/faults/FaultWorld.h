#pragma once

// One world of the fault suite: a directory subtree, an access-control
// database, a service double and the program's folders, filled with the same
// directory every time, so that the state after a run can be compared with
// the state after one clean run in another world.

#include <QElapsedTimer>
#include <QProcess>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

#include "support/AutoProgram.h"
#include "support/ProgramSetup.h"
#include "support/ServiceDouble.h"
#include "support/SilentListener.h"
#include "support/TestServers.h"
#include "support/TrickleProxy.h"
#include "support/VexmoraTestDb.h"

namespace vxfaults {

using vxtest::TestServers;

// Peers that a fault stops, kills or restarts belong to the world alone; the
// others are the fixture's, shared with every test.
struct PeerChoice {
  bool ownSlapd = false;
  bool ownPostgres = false;
};

// How one run of the program ended.
struct Outcome {
  int code = -1;  // -1: killed at the time-out, or crashed
  qint64 ms = 0;  // from the start to the end of the process
  bool struck = false;
  qint64 afterStrikeMs = -1;  // from the strike to the end; -1 without one
};

class World {
 public:
  explicit World(PeerChoice peers = {});
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Creates the peers, the database, the directory and the program's setup;
  // false with the reason in error().
  bool build();
  const QString& error() const { return error_; }

  vxtest::AutoProgram& program() { return program_; }
  vxtest::VexmoraTestDb& db() { return db_; }
  vxtest::ServiceDouble& service() { return *service_; }
  const TestServers& ldap() const { return ldap_; }
  const TestServers& pg() const { return pg_; }
  // The world's own slapd ("" for the fixture's) and PostgreSQL folder.
  const QString& slapdName() const { return slapdName_; }
  const QString& pgDir() const { return pgDir_; }
  // The base DN of the directory the program walks.
  const QString& base() const { return base_; }
  // The setup as written; after a change, writeAccount() writes the account again.
  vxtest::ProgramSetup& setup() { return setup_; }
  bool writeAccount();
  // Every password of the world: none may appear in what the program writes.
  QStringList passwords() const;

  // The n-th request (from 1) of `operation` waits at the service while
  // `strike` runs on the test's thread; then it is answered.
  void strikeAtServiceCall(const QString& operation, int nth, std::function<void()> strike);
  // The service stops answering at the n-th request of `operation`: it takes
  // no connection and answers nothing until thawService(). `strike` runs on
  // the test's thread once it has stopped.
  void freezeServiceAt(const QString& operation, int nth, std::function<void()> strike = {});
  void thawService();
  // A listener of the world's own on loopback that never answers.
  vxtest::SilentListener& silentListener(vxtest::SilentListener::Mode mode);
  // A relay of the world's own to a server, which can be made to trickle its
  // replies (made at the first call, to the port given then).
  vxtest::TrickleProxy& trickleProxy(int port = 0);
  // The n-th insert (from 1) into `table` sleeps for `seconds` inside the
  // database, and `strike` runs on the test's thread meanwhile.
  bool strikeInsideInsert(const QString& table, int nth, int seconds,
                          std::function<void()> strike);

  // Runs the program once; strikes when its hook is reached.
  Outcome run(int timeoutMs);
  // Starts the program; the strike is run by finish().
  void start(QProcess& p);
  Outcome finish(QProcess& p, int timeoutMs);
  // The process id of the program last started.
  qint64 pid() const { return pid_; }

  // The service's state lands in the database, as the real service would
  // have done it.
  void applyServiceEffects();
  // The state without its generated ids: groups by path, positions by name,
  // employees with their photo, e-mail and telephone by directory id, the
  // keys and lock states the service holds, and whether each user holds its
  // employee's id in the directory. Sorted.
  QStringList dump();

 private:
  bool buildDirectory();
  void pollStrike();

  PeerChoice peers_;
  QString error_;
  TestServers ldap_;
  TestServers pg_;
  QString slapdName_;
  QString pgDir_;
  vxtest::AutoProgram program_;
  vxtest::VexmoraTestDb db_;
  std::unique_ptr<vxtest::ServiceDouble> service_;
  QString base_;
  vxtest::ProgramSetup setup_;
  qint64 pid_ = 0;

  // The strike: due() is asked on the test's thread while the program runs.
  std::function<bool()> due_;
  std::function<void()> strike_;
  bool struck_ = false;
  QElapsedTimer struckAt_;
  std::atomic<bool> serviceWaits_{false};
  QSemaphore serviceGo_;
  QSemaphore serviceThaw_;
  std::unique_ptr<vxtest::SilentListener> listener_;
  std::unique_ptr<vxtest::TrickleProxy> proxy_;
};

// The dump of one clean run over the world's directory, made once per build of
// the program and kept in the state folder; empty with the reason in `error`.
QStringList referenceDump(QString* error);

}  // namespace vxfaults
