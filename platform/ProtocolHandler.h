#pragma once

#include <QString>

// The handler of URL schemes on the freedesktop desktops: a .desktop file in
// the XDG applications folder and the default in mimeapps.list.
namespace vx {

// The .desktop file name the program registers under.
QString protocolDesktopFileName();

// The program (first word of Exec) of the current default handler of the
// scheme ("ldap"), from the mimeapps.list files in XDG order and the
// .desktop file they name; empty when there is none. Writes nothing.
QString protocolHandlerProgram(const QString& scheme);

// Makes `executable` the default handler of the scheme: writes the .desktop
// file (executable quoted, then %u) and the default in the user's
// mimeapps.list, keeping everything else in it. Throws Exception.
void registerProtocolHandler(const QString& scheme, const QString& executable);

// The Exec value of a command line: the program quoted and escaped as the
// Desktop Entry rules ask, then " %u".
QString desktopExecLine(const QString& executable);
// The first word of an Exec value, quotes and escapes removed.
QString desktopExecProgram(const QString& exec);

}  // namespace vx
