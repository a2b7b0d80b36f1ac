#pragma once

// What a run left in the Vexmora database and asked of the service, read back
// alike by the tests that run the program against slapd and against the DC.

#include <QString>
#include <QStringList>
#include <optional>

#include "support/ServiceDouble.h"
#include "support/VexmoraTestDb.h"

namespace vxtest {

// Every row of the tables a run writes, in a stable order.
inline QString syncedRows(VexmoraTestDb& db) {
  return db.rows("SELECT * FROM employee ORDER BY _id").join('\n') +
         db.rows("SELECT * FROM employeegroup ORDER BY _id").join('\n') +
         db.rows("SELECT employeeid, photonumber, photo FROM employeephoto").join('\n') +
         db.rows("SELECT * FROM emailaddresses ORDER BY _id").join('\n') +
         db.rows("SELECT * FROM phonenumbers ORDER BY _id").join('\n');
}

// The service calls of a run without its session's own.
inline QStringList runOperations(const ServiceDouble& service) {
  QStringList o = service.operations();
  o.removeAll("Connect");
  o.removeAll("GetVariable");
  o.removeAll("Disconnect");
  return o;
}

// The `nth` request of `op`, counted from 0.
inline std::optional<ServiceRequest> nthRequest(const ServiceDouble& service, const QString& op,
                                                int nth = 0) {
  for (const auto& r : service.requests())
    if (r.operation == op && nth-- == 0) return r;
  return std::nullopt;
}

}  // namespace vxtest
