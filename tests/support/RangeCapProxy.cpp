/*
 * Relays LDAP messages between clients and an upstream server and rewrites searches and their
 * entries, so that long attributes arrive in ranged parts. The listener's thread runs serve(),
 * which gives each accepted client a relay() thread with an upstream connection of its own.
 * relay() cuts both byte streams into whole BER messages, strips range options from requests and
 * remembers them by message id; capEntry() applies them to the entries that come back. searched_
 * and the swapped base are shared with the caller's thread under lock_.
 */
#include "support/RangeCapProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <vector>

namespace vxtest {

namespace {

// BER as LDAP uses it: one-byte tags, definite lengths.
struct Tlv {
  unsigned char tag = 0;
  QByteArray body;
};

// One TLV from `at`; false while it has not arrived whole (`at` unchanged).
bool readTlv(const QByteArray& d, qsizetype& at, Tlv& out) {
  qsizetype p = at;
  if (d.size() - p < 2) return false;
  out.tag = static_cast<unsigned char>(d[p++]);
  qsizetype length = static_cast<unsigned char>(d[p++]);
  // The high bit marks the long form, whose low seven bits count the length bytes that follow. 82
  // 01 2C gives (1 << 8) | 0x2C = 300, whereas 7F is the length 127 by itself.
  if (length & 0x80) {
    const int bytes = int(length & 0x7f);
    if (bytes > 4 || d.size() - p < bytes) return false;
    length = 0;
    for (int i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(d[p++]);
  }
  if (d.size() - p < length) return false;
  out.body = d.mid(p, length);
  at = p + length;
  return true;
}

// Uses the shortest length form: 300 bytes give 82 01 2C. A relayed message may thus differ from
// the received one in its length bytes, though not in meaning.
QByteArray tlv(unsigned char tag, const QByteArray& body) {
  QByteArray out(1, char(tag));
  const qsizetype n = body.size();
  if (n < 0x80) {
    out += char(n);
  } else {
    QByteArray len;
    for (qsizetype v = n; v > 0; v >>= 8) len.prepend(char(v & 0xff));
    out += char(0x80 | len.size());
    out += len;
  }
  return out + body;
}

QList<Tlv> children(const QByteArray& body) {
  QList<Tlv> list;
  qsizetype at = 0;
  Tlv t;
  while (readTlv(body, at, t)) list << t;
  return list;
}

QByteArray join(const QList<Tlv>& list) {
  QByteArray out;
  for (const Tlv& t : list) out += tlv(t.tag, t.body);
  return out;
}

// LDAP operations carry application tags: 0x60 plus the operation's number, so 3, 4 and 5 for a
// search, an entry and the end of a search.
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSearchRequest = 0x63;
constexpr unsigned char kSearchEntry = 0x64;
constexpr unsigned char kSearchDone = 0x65;

// The default, from the first value to the end, serves attributes over the cap that were asked for
// without a range.
struct Range {
  qint64 low = 0;
  qint64 high = -1;  // -1: "*"
};

const QRegularExpression& rangeOption() {
  // "member;range=1500-*" gives "member", "1500" and "*". The greedy first group keeps other
  // options with the name, as in "cert;binary;range=0-*".
  static const QRegularExpression re(QStringLiteral("^(.+);range=(\\d+)-(\\d+|\\*)$"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// The ranges one search asked for, by lower-case attribute name.
using Ranges = QHash<QString, Range>;

// With a cap of 1500 and 3200 values, a plain request gives 0-1499, one from 1500 gives min(3199,
// 2999), so 1500-2999, and one from 3000 reaches value 3199, the last, so 3000-*.
QByteArray capEntry(const QByteArray& body, const Ranges& asked, int cap,
                    RangeCapProxy::Fault fault) {
  using Fault = RangeCapProxy::Fault;
  QList<Tlv> parts = children(body);
  if (parts.size() < 2) return body;
  QList<Tlv> attrs = children(parts[1].body);
  for (Tlv& attr : attrs) {
    QList<Tlv> pair = children(attr.body);
    if (pair.size() < 2) continue;
    const QString type = QString::fromUtf8(pair[0].body);
    const QList<Tlv> values = children(pair[1].body);
    const qint64 n = values.size();
    const auto wanted = asked.constFind(type.toLower());
    // An attribute asked for by range is renamed even when it is within the cap.
    if (wanted == asked.constEnd() && n <= cap) continue;
    Range r = wanted == asked.constEnd() ? Range{} : *wanted;
    // Faults touch only attributes that the client asked for by range, so the first, plain answer
    // is in order.
    const bool continued = wanted != asked.constEnd();
    if (continued && fault == Fault::Skip) r.low += 100;
    if (continued && fault == Fault::Overlap) r.low = std::max<qint64>(0, r.low - 100);
    const int size = continued && fault == Fault::OneValue ? 1 : cap;
    qint64 end = std::min<qint64>(n - 1, r.low + size - 1);
    if (r.high >= 0) end = std::min(end, r.high);
    // A start past the end also counts as last: 5000 of 3200 values gives an empty part named
    // 5000-*.
    const bool last = end >= n - 1;
    QList<Tlv> part;
    if (!(continued && fault == Fault::Empty))
      for (qint64 i = r.low; i <= end && i < n; ++i) part << values[i];
    pair[0].body = QStringLiteral("%1;range=%2-%3")
                       .arg(type)
                       .arg(r.low)
                       .arg(last ? QStringLiteral("*") : QString::number(end))
                       .toUtf8();
    pair[1].body = join(part);
    attr.body = join(pair);
  }
  parts[1].body = join(attrs);
  return join(parts);
}

}  // namespace

RangeCapProxy::RangeCapProxy(const QString& host, int port, int cap, Fault fault)
    : host_(host), upstreamPort_(port), cap_(cap), fault_(fault) {
  // Started in the body, when the members that serve() reads are initialised.
  listener_.start([this] { serve(); });
}

// The relays poll the same stop descriptor as serve(), so this waits for them too.
RangeCapProxy::~RangeCapProxy() { listener_.stop(); }

void RangeCapProxy::answerFor(const QString& asked, const QString& instead) {
  std::lock_guard l(lock_);
  // An empty `asked` switches the swap off.
  swapFrom_ = asked.toUtf8();
  swapTo_ = instead.toUtf8();
}

QStringList RangeCapProxy::searchedAttributes() const {
  std::lock_guard l(lock_);
  return searched_;
}

void RangeCapProxy::clear() {
  std::lock_guard l(lock_);
  searched_.clear();
}

void RangeCapProxy::serve() {
  std::vector<std::thread> relays;
  for (;;) {
    pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {listener_.stopFd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // The byte stays unread, because the relays have to see it as well.
    if (fds[1].revents) break;
    const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) relays.emplace_back([this, client] { relay(client); });
  }
  for (std::thread& t : relays) t.join();
}

void RangeCapProxy::relay(int client) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(upstreamPort_));
  ::inet_pton(AF_INET, host_.toLatin1().constData(), &a.sin_addr);
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (server >= 0) ::close(server);
    ::close(client);
    return;
  }
  QHash<QByteArray, Ranges> pending;  // by the bytes of the message id
  QByteArray fromClient, fromServer;
  auto sendAll = [](int fd, const QByteArray& bytes) {
    for (qsizetype sent = 0; sent < bytes.size();) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal that would
      // end the process.
      const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent),
                               MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += n;
    }
    return true;
  };
  // The request as the server is to see it: no range options.
  auto request = [&](const Tlv& message) {
    QList<Tlv> parts = children(message.body);
    if (parts.size() < 2 || parts[1].tag != kSearchRequest) return tlv(message.tag, message.body);
    QList<Tlv> search = children(parts[1].body);
    if (search.size() < 8) return tlv(message.tag, message.body);
    // A search request has eight fields: the base is the first, the attribute list the last.
    QList<Tlv> attrs = children(search[7].body);
    QStringList names;
    Ranges ranges;
    for (Tlv& attr : attrs) {
      const QString name = QString::fromUtf8(attr.body);
      // Noted before the option is cut off, so that searchedAttributes() shows the ranges.
      names << name;
      const QRegularExpressionMatch m = rangeOption().match(name);
      if (!m.hasMatch()) continue;
      ranges.insert(m.captured(1).toLower(),
                    {m.captured(2).toLongLong(),
                     m.captured(3) == "*" ? -1 : m.captured(3).toLongLong()});
      attr.body = m.captured(1).toUtf8();
    }
    {
      std::lock_guard l(lock_);
      searched_ << names.join(',');
      if (!swapFrom_.isEmpty() && search[0].body == swapFrom_) search[0].body = swapTo_;
    }
    // Stored even when empty, which replaces whatever an unfinished search left under this id.
    pending.insert(parts[0].body, ranges);
    search[7].body = join(attrs);
    parts[1].body = join(search);
    return tlv(message.tag, join(parts));
  };
  auto reply = [&](const Tlv& message) {
    QList<Tlv> parts = children(message.body);
    if (parts.size() < 2) return tlv(message.tag, message.body);
    if (parts[1].tag == kSearchDone) pending.remove(parts[0].body);
    if (parts[1].tag != kSearchEntry) return tlv(message.tag, message.body);
    // An id without stored ranges yields an empty set, and the cap still applies.
    parts[1].body = capEntry(parts[1].body, pending.value(parts[0].body), cap_, fault_);
    return tlv(message.tag, join(parts));
  };
  bool open = true;
  while (open) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {listener_.stopFd(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents) break;
    for (int i = 0; i < 2 && open; ++i) {
      if (!fds[i].revents) continue;
      char buf[65536];
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        open = false;
        break;
      }
      QByteArray& in = i == 0 ? fromClient : fromServer;
      in.append(buf, n);
      qsizetype at = 0;
      Tlv message;
      QByteArray out;
      // One read may hold several messages or end inside one. The whole ones are passed on, and
      // the rest stays in `in` until more bytes arrive.
      while (readTlv(in, at, message))
        out += message.tag == kSequence ? (i == 0 ? request(message) : reply(message))
                                        : tlv(message.tag, message.body);
      in.remove(0, at);
      if (!out.isEmpty() && !sendAll(i == 0 ? server : client, out)) open = false;
    }
  }
  ::close(server);
  ::close(client);
}

}  // namespace vxtest
