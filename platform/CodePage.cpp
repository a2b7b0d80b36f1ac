#include "platform/CodePage.h"

#include <iconv.h>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <memory>

namespace vx {

namespace {

QMutex g_settingMutex;
int g_codePage = 0;  // 0: not set, use the environment or the locale
std::shared_ptr<CodePageConverter> g_converter;

const iconv_t kBadDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

QByteArray iconvCodePageName(int codePage) {
  if (codePage <= 0) return {};
  QByteArray name;
  switch (codePage) {
    case 1200:
      name = "UTF-16LE";
      break;
    case 1201:
      name = "UTF-16BE";
      break;
    case 20127:
      name = "ASCII";
      break;
    case 20866:
      name = "KOI8-R";
      break;
    case 21866:
      name = "KOI8-U";
      break;
    case 65001:
      name = "UTF-8";
      break;
    default:
      if (codePage >= 28591 && codePage <= 28599)
        name = "ISO-8859-" + QByteArray::number(codePage - 28590);
      else if (codePage == 28603)
        name = "ISO-8859-13";
      else if (codePage == 28605)
        name = "ISO-8859-15";
      else
        name = "CP" + QByteArray::number(codePage);
  }
  iconv_t cd = iconv_open("UTF-16LE", name.constData());
  if (cd == kBadDescriptor) return {};
  iconv_close(cd);
  return name;
}

int defaultAnsiCodePage() {
  return QLocale::system().language() == QLocale::Russian ? 1251 : 1252;
}

int ansiCodePage() {
  QMutexLocker lock(&g_settingMutex);
  if (g_codePage > 0) return g_codePage;
  bool ok = false;
  const int env = qEnvironmentVariableIntValue("VX_ANSI_CODEPAGE", &ok);
  if (ok && env > 0 && !iconvCodePageName(env).isEmpty()) return env;
  return defaultAnsiCodePage();
}

bool setAnsiCodePage(int codePage) {
  if (codePage != 0 && iconvCodePageName(codePage).isEmpty()) return false;
  QMutexLocker lock(&g_settingMutex);
  g_codePage = codePage;
  g_converter.reset();
  return true;
}

const CodePageConverter& ansiConverter() {
  const int cp = ansiCodePage();
  QMutexLocker lock(&g_settingMutex);
  if (!g_converter || g_converter->codePage() != cp) {
    // Converters handed out before stay alive for the process: callers keep
    // plain references, and the setting changes at most a few times.
    static QList<std::shared_ptr<CodePageConverter>> retired;
    if (g_converter) retired.append(g_converter);
    g_converter = std::make_shared<CodePageConverter>(cp);
  }
  return *g_converter;
}

struct CodePageConverter::Impl {
  iconv_t toUtf16 = kBadDescriptor;
  iconv_t fromUtf16 = kBadDescriptor;
  QMutex mutex;
};

CodePageConverter::CodePageConverter(int codePage) : codePage_(codePage), d_(new Impl) {
  const QByteArray name = iconvCodePageName(codePage);
  if (!name.isEmpty()) {
    d_->toUtf16 = iconv_open("UTF-16LE", name.constData());
    d_->fromUtf16 = iconv_open(name.constData(), "UTF-16LE");
  }
}

CodePageConverter::~CodePageConverter() {
  if (d_->toUtf16 != kBadDescriptor) iconv_close(d_->toUtf16);
  if (d_->fromUtf16 != kBadDescriptor) iconv_close(d_->fromUtf16);
  delete d_;
}

bool CodePageConverter::isValid() const {
  return d_->toUtf16 != kBadDescriptor && d_->fromUtf16 != kBadDescriptor;
}

QString CodePageConverter::toUnicode(const char* data, qsizetype size) const {
  QString result;
  if (size <= 0) return result;
  if (!isValid()) {
    // No converter: keep the ASCII part readable.
    result.reserve(size);
    for (qsizetype i = 0; i < size; ++i) {
      const auto c = static_cast<unsigned char>(data[i]);
      result.append(c < 0x80 ? QChar(c) : QChar(QChar::ReplacementCharacter));
    }
    return result;
  }
  QMutexLocker lock(&d_->mutex);
  iconv(d_->toUtf16, nullptr, nullptr, nullptr, nullptr);
  // A multi-byte code page gives at most one UTF-16 unit per byte (plus a
  // surrogate pair at worst for every two bytes), so 2 units per byte suffice.
  result.resize(size * 2 + 2);
  char* in = const_cast<char*>(data);
  size_t inLeft = static_cast<size_t>(size);
  char* outStart = reinterpret_cast<char*>(result.data());
  char* out = outStart;
  size_t outLeft = static_cast<size_t>(result.size()) * 2;
  while (inLeft > 0) {
    const size_t rc = iconv(d_->toUtf16, &in, &inLeft, &out, &outLeft);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == EILSEQ || errno == EINVAL) {
      // An undefined byte, or a multi-byte sequence cut off at the end.
      if (outLeft < 2) break;
      const char16_t repl = QChar::ReplacementCharacter;
      memcpy(out, &repl, 2);
      out += 2;
      outLeft -= 2;
      ++in;
      --inLeft;
      iconv(d_->toUtf16, nullptr, nullptr, nullptr, nullptr);
    } else {
      break;  // E2BIG cannot happen with the size reserved above
    }
  }
  result.resize((out - outStart) / 2);
  return result;
}

QByteArray CodePageConverter::fromUnicode(const QString& text) const {
  QByteArray result;
  if (text.isEmpty()) return result;
  if (!isValid()) {
    result.reserve(text.size());
    for (QChar c : text) result.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    return result;
  }
  QMutexLocker lock(&d_->mutex);
  iconv(d_->fromUtf16, nullptr, nullptr, nullptr, nullptr);
  // Up to 4 bytes per UTF-16 unit covers every code page iconv has, shift
  // sequences of the stateful ones included.
  result.resize(text.size() * 4 + 8);
  char* in = reinterpret_cast<char*>(const_cast<QChar*>(text.constData()));
  size_t inLeft = static_cast<size_t>(text.size()) * 2;
  char* out = result.data();
  size_t outLeft = static_cast<size_t>(result.size());
  auto grow = [&] {
    const qsizetype used = out - result.data();
    result.resize(result.size() * 2);
    out = result.data() + used;
    outLeft = static_cast<size_t>(result.size() - used);
  };
  while (inLeft > 0) {
    const size_t rc = iconv(d_->fromUtf16, &in, &inLeft, &out, &outLeft);
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG || outLeft == 0) {
      grow();
    } else if (errno == EILSEQ || errno == EINVAL) {
      // Skip the character the code page lacks: a whole surrogate pair, or
      // one unit (a lone surrogate included).
      const char16_t unit = *reinterpret_cast<const char16_t*>(in);
      size_t skip = 2;
      if (QChar::isHighSurrogate(unit) && inLeft >= 4 &&
          QChar::isLowSurrogate(*reinterpret_cast<const char16_t*>(in + 2)))
        skip = 4;
      *out++ = '?';
      --outLeft;
      in += skip;
      inLeft -= skip;
    } else {
      break;
    }
  }
  // Flush the shift state of stateful encodings.
  if (outLeft < 16) grow();
  iconv(d_->fromUtf16, nullptr, nullptr, &out, &outLeft);
  result.resize(out - result.data());
  return result;
}

}  // namespace vx
