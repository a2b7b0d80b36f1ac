// Calendar dates (the employee's date, key start and end) in local time zones
// whose clocks skip or repeat midnight on some days: they are carried as the
// day they name from the directory's text to the database and the service.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "platform/DateTime.h"
#include "service/Soap.h"
#include "service/VxSoapApi.h"
#include "support/ScopedEnv.h"
#include "support/VexmoraTestDb.h"
#include "sync/BdDriver.h"
#include "sync/BdSql.h"

using vxtest::ScopedTimeZone;

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
inline void PrintTo(const QDate& d, std::ostream* os) {
  *os << d.toString(Qt::ISODate).toStdString();
}
inline void PrintTo(const QDateTime& t, std::ostream* os) {
  *os << (t.isValid() ? t.toString(Qt::ISODateWithMs).toStdString() : "invalid");
}

namespace {

struct Day {
  const char* zone;
  QDate date;
  const char* soap;  // the date as the service's dateTime
};

const Day kDays[] = {
    // Midnight skipped: the clocks go from 23:59:59 to 01:00.
    {"Europe/Moscow", QDate(1981, 4, 1), "1981-04-01T01:00:00.000+04:00"},
    {"Europe/Moscow", QDate(1982, 4, 1), "1982-04-01T01:00:00.000+04:00"},
    {"Europe/Moscow", QDate(1983, 4, 1), "1983-04-01T01:00:00.000+04:00"},
    {"America/Sao_Paulo", QDate(2018, 11, 4), "2018-11-04T01:00:00.000-02:00"},
    {"Asia/Tehran", QDate(2022, 3, 22), "2022-03-22T01:00:00.000+04:30"},
    {"America/Havana", QDate(2019, 3, 10), "2019-03-10T01:00:00.000-04:00"},
    // Midnight twice (00:59:59 back to 00:00): the first one.
    {"America/Havana", QDate(2019, 11, 3), "2019-11-03T00:00:00.000-04:00"},
    // The whole day skipped.
    {"Pacific/Apia", QDate(2011, 12, 30), "2011-12-30T00:00:00.000+14:00"},
    // Ordinary days.
    {"Europe/Moscow", QDate(2024, 1, 15), "2024-01-15T00:00:00.000+03:00"},
    {"America/Sao_Paulo", QDate(2018, 11, 5), "2018-11-05T00:00:00.000-02:00"},
    {"UTC", QDate(1990, 5, 17), "1990-05-17T00:00:00.000Z"},
};

std::string nameOf(const Day& d) {
  return std::string(d.zone) + " " + d.date.toString(Qt::ISODate).toStdString();
}

TDate dayNumber(const QDate& d) {
  return vx::encodeDate(d.year(), d.month(), d.day());
}

TEST(CalendarDate, CarriedAsTheDayItNames) {
  const BdSql::TBdDialect dialect;
  for (const Day& day : kDays) {
    SCOPED_TRACE(nameOf(day));
    ScopedTimeZone tz(day.zone);

    // The directory's text, in both orders.
    QDate parsed;
    ASSERT_TRUE(TBdDriver::TryStrToDate(day.date.toString("dd.MM.yyyy"), parsed));
    EXPECT_EQ(parsed, day.date);
    ASSERT_TRUE(TBdDriver::TryStrToDate(day.date.toString(Qt::ISODate), parsed));
    EXPECT_EQ(parsed, day.date);

    // The database gets the midnight of that day, whatever the local clocks do.
    temployee e("G");
    e.setdateofissue(parsed);
    for (const TBdStatement& st : {BdSql::AddEmployee(dialect, e), BdSql::SaveEmployee(dialect, e)})
      EXPECT_EQ(st.param("dateofissue").toDateTime(), QDateTime(day.date, QTime(0, 0), Qt::UTC));

    // The service gets the first local time of the day, and reads it back as
    // that day.
    const auto sent = TVxApi::DateToXS(dayNumber(parsed));
    EXPECT_EQ(sent->NativeToXS(), QString::fromLatin1(day.soap));
    const TXSDateTime echoed(vx::soap::parseDateTime(QString::fromLatin1(day.soap)));
    EXPECT_TRUE(TVxApi::SameDate(sent.get(), &echoed));
    // A reply may name the day as a local midnight without an offset, which
    // the clocks may have skipped.
    const TXSDateTime plain(
        vx::soap::parseDateTime(day.date.toString(Qt::ISODate) + QStringLiteral("T00:00:00")));
    EXPECT_TRUE(plain.AsDateTime.isValid()) << plain.NativeToXS().toStdString();
    EXPECT_TRUE(TVxApi::SameDate(sent.get(), &plain));
    for (int other : {-1, 1}) {
      const auto next = TVxApi::DateToXS(dayNumber(day.date.addDays(other)));
      EXPECT_EQ(next->AsDateTime.date(), day.date.addDays(other));
      EXPECT_FALSE(TVxApi::SameDate(sent.get(), next.get())) << other;
    }
  }
}

// The employee's date is stored, read back on the day it names and, unchanged,
// not written again.
TEST(CalendarDatePg, EmployeeDateReadsBackAsStored) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  vxtest::ScopedEnv appData("VX_COMMON_APPDATA", tmp.path().toLocal8Bit());
  vxtest::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() + "/xdg").toLocal8Bit());
  vxtest::VexmoraTestDb db;
  ASSERT_TRUE(db.create("vxdate")) << db.error().toStdString();
  ASSERT_TRUE(db.writeServerConfig(tmp.path()));
  const QString group = "a0000000-0000-0000-0000-000000000001";
  ASSERT_TRUE(db.sql("INSERT INTO employeegroup (_id, name) VALUES ('" + group + "', 'Staff')"));
  ASSERT_TRUE(db.auditWrites("employee")) << db.error().toStdString();
  QStringList errors;
  TConf conf;
  TBdDriver driver(conf, "VxLdapIntegration", "v.1.0", true);
  driver.SetOnlog([&](const QString& l) {
    if (l.startsWith(QString::fromUtf8("Ошибка"))) errors << l;
  });
  ASSERT_TRUE(driver.Init()) << errors.join('\n').toStdString();

  for (const Day& day : kDays) {
    SCOPED_TRACE(nameOf(day));
    ScopedTimeZone tz(day.zone);
    temployee e(group);
    e.setlastname(QString::fromLatin1(day.zone));
    e.setdateofissue(day.date);
    ASSERT_TRUE(driver.AddEmployee(e)) << errors.join('\n').toStdString();
    EXPECT_EQ(
        db.scalar("SELECT dateofissue::text FROM employee WHERE _id = '" + e.Id() + "'").toString(),
        day.date.toString(Qt::ISODate) + " 00:00:00");

    temployee f;
    ASSERT_EQ(driver.GetEmployee(e.Id(), EscId, f), TBdFind::Found);
    EXPECT_EQ(f.dateofissue(), day.date);
    f.setdateofissue(day.date);
    EXPECT_FALSE(f.Changed());
    EXPECT_FALSE(driver.SaveEmployee(f));
    EXPECT_EQ(db.audit(), QStringList{"INSERT " + e.Id()});
    ASSERT_TRUE(db.sql("DELETE FROM vxtest_audit"));
  }
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

}  // namespace
