#pragma once

// The statements of the access-control database driver, built apart from the
// connection so that the text and the bound values can be checked for both
// databases (MS SQL Server: identifier type "uniqueidentifier", PostgreSQL: "uuid").
// Every value is a bound parameter; identifiers are bound as text and cast in SQL.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "sync/BdDriverTypes.h"
#include "sync/PhoneNumber.h"

struct TBdStatement {
  QString Sql;
  QList<QPair<QString, QVariant>> Params;  // names without the colon, in binding order
  // Names the text among the builders' texts: two statements of one Form have
  // the same text, so a connection finds what it prepared for it without
  // reading the text. Null: known by its text alone.
  const void* Form = nullptr;
  // PostgreSQL: the result may come in binary form, where the connection reads
  // every column's type in it (sync/BdConnection.h). The text and the values
  // sent stay the same either way.
  bool Binary = false;

  TBdStatement& bind(const QString& name, const QVariant& value) {
    Params.append({name, value});
    return *this;
  }
  QVariant param(const QString& name) const;  // invalid when not bound
};

// Typed NULLs, so that the driver binds the right SQL type.
QVariant BdNullText();
QVariant BdNullInt64();
QVariant BdNullInt32();
QVariant BdNullDateTime();
QVariant BdNullBytes();

namespace BdSql {

// Settings of the statements: the identifier type, the optional group columns
// and whether employees carry the directory's GUID (adid).
struct TBdDialect {
  QString UuidType = QStringLiteral("uuid");
  TEmpGrVer GrVer;
  bool AdSync = true;
};

TBdStatement GetBdVersion();
TBdStatement AddEmployeeAdIdColumn(bool pg);

TBdStatement GetEmployeeGroupDict(const TBdDialect& d);
TBdStatement GetEmployeeGroups(const TBdDialect& d, const QString& ParentId);
TBdStatement GetEmployeeGroup(const TBdDialect& d, const QString& Id);
TBdStatement AddEmployeeGroup(const TBdDialect& d, const temployeegroup& g);

// Throws Exception when `Val` is no table number (EscTab).
TBdStatement GetEmployee(const TBdDialect& d, const QString& Val, TEmpSerchCond SerchCond);
TBdStatement AddEmployee(const TBdDialect& d, const temployee& e);
// The employees that carry a directory id, not removed: id, names, islocked, adid.
TBdStatement GetDirectoryEmployees(const TBdDialect& d);
TBdStatement SaveEmployee(const TBdDialect& d, const temployee& e);

TBdStatement GetEmployeePositionDict(const TBdDialect& d);
TBdStatement AddEmployeePosition(const TBdDialect& d, const temployeeposition& p);

TBdStatement GetEmployeePhoto(const TBdDialect& d, const QString& EmployeeId, int PhotoNumber);
TBdStatement SaveEmployeePhoto(const TBdDialect& d, const temployeephoto& p);
TBdStatement CheckEmployeePhoto(const TBdDialect& d, const QString& EmployeeId, int PhotoNumber);
TBdStatement AddEmployeePhoto(const TBdDialect& d, const temployeephoto& p);

TBdStatement GetEmployeeEmail(const TBdDialect& d, const QString& EmployeeId);
TBdStatement UpdateEmployeeEmail(const TBdDialect& d, const QString& Id, const QString& Email,
                                 const QString& Description);
TBdStatement AddEmployeeEmail(const TBdDialect& d, const QString& EmployeeId, const QString& Email,
                              const QString& Description);

TBdStatement GetEmployeePhone(const TBdDialect& d, const QString& EmployeeId);
TBdStatement UpdateEmployeePhone(const TBdDialect& d, const QString& Id, const TPhoneNumber& p);
TBdStatement AddEmployeePhone(const TBdDialect& d, const QString& EmployeeId,
                              const TPhoneNumber& p);

}  // namespace BdSql
