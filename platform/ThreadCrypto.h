#pragma once

class QThread;

namespace vx {

// libcrypto keeps state per thread that uses TLS and frees it from the
// thread's own exit handler. QThread::wait() returns before that handler has
// run, so a process that ends right after it can free the same state from its
// exit handlers while the thread still frees it too. Hands the state back on
// the thread itself as it finishes, before any wait() returns.
void ReleaseCryptoWhenFinished(QThread* thread);

}  // namespace vx
