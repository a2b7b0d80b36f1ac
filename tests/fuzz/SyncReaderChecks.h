#pragma once

// The invariants of the synchronisation's readers of outside input, shared by
// their fuzz targets and the regression test that replays what they found:
// Config.vxf (TConf::FromJson), server.config (TBdDriver::ReadServerConfig and
// the connection string in it), key codes (KeyConvert) and telephone numbers
// (TryParsePhoneNumber). Each check returns an empty string when the
// invariants hold, else what broke.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>

#include "platform/Exception.h"
#include "sync/BdDriver.h"
#include "sync/BdDriverTypes.h"
#include "sync/Conf.h"
#include "sync/KeyConvert.h"
#include "sync/PhoneNumber.h"

namespace vxfuzz {

inline QString confDifference(const TConf& a, const TConf& b) {
#define VX_SAME(f) \
  if (a.f != b.f) return QStringLiteral(#f);
  VX_SAME(SqlServerInstance)
  VX_SAME(SqlServerLogin)
  VX_SAME(SqlServerPassword)
  VX_SAME(SQLConnectionString)
  VX_SAME(RootEmpGr)
  VX_SAME(EnRootGroups)
  VX_SAME(LastDir)
  VX_SAME(LastFile)
  VX_SAME(RowHide)
  VX_SAME(TabCheck)
  VX_SAME(SyncByTab)
  VX_SAME(KeyFrmt)
  VX_SAME(PhotoFrmt)
  VX_SAME(PhotoDir)
  VX_SAME(PhotoMask)
  VX_SAME(Pass)
  VX_SAME(Login)
  VX_SAME(Tags)
  VX_SAME(AddTags)
  VX_SAME(NotUpdatePhoto)
  VX_SAME(UserBlockFlag)
  VX_SAME(NoFirstStart)
#undef VX_SAME
  return {};
}

// The settings file: a damaged text raises Exception only; an accepted one
// is written and read back to the same members (secrets protected with the
// key of XDG_DATA_HOME on the way).
inline QString checkConfInput(const QByteArray& data) {
  TConf conf;
  try {
    conf.FromJson(data, [](const QString&) {});
  } catch (const Exception&) {
    return {};
  } catch (...) {
    return QStringLiteral("unexpected exception");
  }
  QByteArray text;
  try {
    text = conf.AsJson();
  } catch (const Exception& e) {
    return QStringLiteral("accepted settings cannot be written: ") + e.Message;
  }
  TConf again;
  try {
    again.FromJson(text);
  } catch (const Exception& e) {
    return QStringLiteral("written settings do not read back: ") + e.Message;
  }
  const QString diff = confDifference(conf, again);
  if (!diff.isEmpty()) return QStringLiteral("member differs after writing: ") + diff;
  return {};
}

// server.config, from a file in `dir`: a damaged file raises Exception only;
// the connection string in it is taken apart without raising, a port only
// when it is one.
inline QString checkServerConfigInput(const QByteArray& data, const QString& dir) {
  const QString path = dir + QStringLiteral("/server.config");
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
      return QStringLiteral("cannot write ") + path;
  }
  TServConf c;
  try {
    c = TBdDriver::ReadServerConfig(path);
  } catch (const Exception&) {
    return {};
  } catch (...) {
    return QStringLiteral("unexpected exception");
  }
  for (const QString& s : {c.SQLConnectionString, QString::fromUtf8(data)}) {
    const TPgConnParams p = TBdDriver::ParsePgConnectionString(s);
    if (p.Port < 0 || p.Port > 65535) return QStringLiteral("port out of range");
  }
  return {};
}

// Key codes: every format but the pass-through ones (0 and unknown ids) gives
// an empty text or a key number of decimal digits. The first byte picks the
// format, the text after a zero byte is the site code.
inline QString checkKeyInput(const QByteArray& data) {
  if (data.isEmpty()) return {};
  const QString format = QString::number(quint8(data[0]) % 18);
  const QString text = QString::fromUtf8(data.mid(1));
  const qsizetype cut = text.indexOf(QChar(0));
  const QString key = cut < 0 ? text : text.left(cut);
  const QString site = cut < 0 ? QString() : text.mid(cut + 1);
  QString out;
  try {
    out = KeyConvert(key, format, site);
  } catch (const std::exception& e) {
    return QStringLiteral("exception: ") + QString::fromUtf8(e.what());
  }
  static const QStringList verbatim{"0", "16", "17"};
  if (verbatim.contains(format)) return {};
  static const QRegularExpression digits(QStringLiteral("^\\d+$"));
  if (!out.isEmpty() && !digits.match(out).hasMatch())
    return QStringLiteral("format %1 gave \"%2\"").arg(format, out);
  return {};
}

// Telephone numbers: a number that parses is valid, and its text parses to
// the same number.
inline QString checkPhoneInput(const QByteArray& data) {
  const QString text = QString::fromUtf8(data);
  TPhoneNumber p;
  if (!TryParsePhoneNumber(text, p)) return {};
  if (!p.IsValid()) return QStringLiteral("a parsed number is not valid");
  TPhoneNumber again;
  if (!TryParsePhoneNumber(p.AsText(), again))
    return QStringLiteral("the text of a number does not parse: ") + p.AsText();
  if (!again.Equals(p) || again.CountryCode != p.CountryCode || again.CityCode != p.CityCode ||
      again.PhoneNumber != p.PhoneNumber)
    return QStringLiteral("the text of a number parses to another: ") + p.AsText();
  return {};
}

}  // namespace vxfuzz
