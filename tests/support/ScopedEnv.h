#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <ctime>
#include <memory>
#include <vector>

namespace vxtest {

// Sets an environment variable for the life of the object; then it is as it
// was, unset when it was not set.
class ScopedEnv {
 public:
  ScopedEnv(const QByteArray& name, const QByteArray& value)
      : name_(name),
        wasSet_(qEnvironmentVariableIsSet(name.constData())),
        old_(qgetenv(name.constData())) {
    qputenv(name.constData(), value);
  }
  ~ScopedEnv() {
    if (wasSet_)
      qputenv(name_.constData(), old_);
    else
      qunsetenv(name_.constData());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  QByteArray name_;
  bool wasSet_;
  QByteArray old_;
};

// Variables set one after another for the life of the object, put back in
// the reverse order (a name set twice ends as it was before the first).
class ScopedEnvs {
 public:
  ScopedEnvs() = default;
  ~ScopedEnvs() { clear(); }
  ScopedEnvs(const ScopedEnvs&) = delete;
  ScopedEnvs& operator=(const ScopedEnvs&) = delete;

  void set(const QByteArray& name, const QByteArray& value) {
    envs_.push_back(std::make_unique<ScopedEnv>(name, value));
  }
  // Puts everything back now.
  void clear() {
    while (!envs_.empty()) envs_.pop_back();
  }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> envs_;
};

// Switches the process's local time zone (TZ, read again by the C library)
// for the life of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : env_(std::make_unique<ScopedEnv>("TZ", tz)) { tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::unique_ptr<ScopedEnv> env_;
};

}  // namespace vxtest
