#include "sync/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace vx {

namespace {
const QByteArray kActivate = "activate\n";
const QByteArray kAnswer = "ok\n";
}  // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent) : QObject(parent) {
  QString n = name;
  if (n.isEmpty()) n = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  fPath = socketPath(n);
}

SingleInstance::~SingleInstance() {
  // close() removes the socket file, so the next start is a first one again.
  if (fServer) fServer->close();
}

QString SingleInstance::socketPath(const QString& name) {
  QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (dir.isEmpty() || !QFileInfo(dir).isDir())
    dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // A file name cannot hold "/", but the guard must not follow one either.
  QString safe = name;
  safe.replace('/', '_');
  return QDir(dir).filePath(safe + ".instance");
}

bool SingleInstance::listen() {
  if (!fServer) {
    fServer = new QLocalServer(this);
    // No socket options: with them the server binds elsewhere and renames the
    // socket over an existing one, which would take the name from a running
    // first instance. The runtime folder is private to the user anyway.
    connect(fServer, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
  }
  return fServer->listen(fPath);
}

bool SingleInstance::tellFirstInstance(bool activate) {
  QLocalSocket socket;
  socket.connectToServer(fPath);
  if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
  if (!activate) {
    // Someone answers on the name: that is all a start without a window asks.
    socket.disconnectFromServer();
    return true;
  }
  socket.write(kActivate);
  socket.waitForBytesWritten(kConnectTimeoutMs);
  // The answer only confirms delivery; a first instance that is busy still
  // counts as running.
  socket.waitForReadyRead(kConnectTimeoutMs);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::anotherInstanceRunning(bool activate) {
  if (isListening()) return false;
  // Two starts at the same moment must not both decide the socket is stale.
  QLockFile lock(fPath + ".lock");
  lock.setStaleLockTime(10000);
  const bool locked = lock.tryLock(3 * kConnectTimeoutMs);
  Q_UNUSED(locked);  // without the lock we still try; the guard never blocks a start
  if (listen()) return false;
  if (fServer->serverError() != QAbstractSocket::AddressInUseError) return false;
  if (tellFirstInstance(activate)) return true;
  // Nobody answers on the name: a socket left behind by a crash. Only now may
  // it be removed and taken over.
  QLocalServer::removeServer(fPath);
  if (listen()) return false;
  // Someone took the name between our attempts: that one is the first.
  return tellFirstInstance(activate);
}

bool SingleInstance::activateRunning(const QString& name) {
  return SingleInstance(name).tellFirstInstance(true);
}

void SingleInstance::onNewConnection() {
  while (QLocalSocket* s = fServer->nextPendingConnection()) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      while (s->canReadLine()) {
        if (s->readLine() == kActivate) {
          s->write(kAnswer);
          s->flush();
          emit activationRequested();
        }
      }
      // A peer that sends junk without a line end is cut off.
      if (s->bytesAvailable() > 256) s->abort();
    });
  }
}

}  // namespace vx

bool CheckSingleInstance(vx::SingleInstance*& guard, bool activate) {
  guard = new vx::SingleInstance(QString(), QCoreApplication::instance());
  return guard->anotherInstanceRunning(activate);
}
