#pragma once

#include <QString>

namespace vx {

// Deepest nesting of elements the program's XML readers take: far beyond any
// document they read, and shallow enough for the code that walks or frees
// what they read, recursively, on any thread's stack.
inline constexpr int kMaxXmlDepth = 2000;

// The error of a document nested deeper.
inline QString xmlTooDeepMessage() {
  return QStringLiteral("The elements are nested too deeply");
}

}  // namespace vx
