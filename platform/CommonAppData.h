#pragma once

#include <QString>

namespace vx {

// The all-users application-data folder: $VX_COMMON_APPDATA when set and not
// empty, else /var/lib. The synchronisation keeps "VxLdapIntegration/Config.vxf"
// below it and reads the access-control server's "Quellmark/Vexmora/server.config".
QString commonAppDataDir();

}  // namespace vx
