#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace vx {

// Keeps a second copy of the program from starting. The first process listens
// on a per-user local socket named after the executable's file name; a later
// start connects to it, asks it to bring its window forward, and ends.
class SingleInstance : public QObject {
  Q_OBJECT
 public:
  // `name` is the executable's file name (no folder); empty takes the running one.
  explicit SingleInstance(const QString& name = QString(), QObject* parent = nullptr);
  ~SingleInstance() override;

  // True when another instance is running (and, with `activate`, was asked to
  // show itself): this process should end. False when this process is the first
  // one, or when the guard could not be set up at all (the program then starts
  // normally).
  bool anotherInstanceRunning(bool activate = true);

  // True once this process holds the name.
  bool isListening() const { return fServer && fServer->isListening(); }

  // Asks the running instance of `name` to bring its window forward, without
  // ever taking the name itself; false when none answers on it.
  [[nodiscard]] static bool activateRunning(const QString& name);

  // The socket path used for `name`: the user's runtime folder and the name.
  static QString socketPath(const QString& name);

  // Time a second start waits for the first to answer.
  static constexpr int kConnectTimeoutMs = 2000;

 signals:
  // A second start asked this (first) instance to restore and raise its window.
  void activationRequested();

 private:
  bool tellFirstInstance(bool activate);
  bool listen();
  void onNewConnection();

  QString fPath;
  QLocalServer* fServer = nullptr;
};

}  // namespace vx

// The program's guard by executable file name. True: another instance runs
// (brought forward when `activate`) and this process must end. The guard is
// created as a child of the application object; connect to its
// activationRequested().
bool CheckSingleInstance(vx::SingleInstance*& guard, bool activate = true);
