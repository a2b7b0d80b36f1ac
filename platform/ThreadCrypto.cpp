#include "platform/ThreadCrypto.h"

#include <openssl/crypto.h>

#include <QThread>

namespace vx {

void ReleaseCryptoWhenFinished(QThread* thread) {
  // Direct: finished() is emitted on the ending thread, before its waiters wake.
  QObject::connect(thread, &QThread::finished, thread, [] { OPENSSL_thread_stop(); },
                   Qt::DirectConnection);
}

}  // namespace vx
