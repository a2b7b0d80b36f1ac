#pragma once

#include <QString>

// An assertion value of an LDAP string filter (RFC 4515) from a typed or
// stored text: "(", ")", "\" and NUL become \28, \29, \5c and \00, so the
// text cannot end the assertion or add operators of its own. With
// KeepWildcards a "*" stays the substring wildcard the operator typed;
// otherwise it becomes \2a and matches only itself.
[[nodiscard]] QString EscapeFilterValue(const QString& Value, bool KeepWildcards = false);
