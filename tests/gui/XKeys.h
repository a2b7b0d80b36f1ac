#pragma once

// The keyboard as a user presses it: key presses and releases made by the X
// server itself (XTEST), so that the server sends them to the window that has
// its input focus, as it does with a real keyboard. Only the keys of the
// server's own map are reached (Xvfb: a US keyboard).

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QList>
#include <QString>
#include <cstdlib>
#include <memory>

#include "tests/gui/XPointer.h"

namespace vxtest {

// Keysyms (X11/keysymdef.h) of the keys the tests press.
enum XKey : xcb_keysym_t {
  xkTab = 0xff09,
  xkReturn = 0xff0d,
  xkEscape = 0xff1b,
  xkDelete = 0xffff,
  xkF4 = 0xffc1,
  xkF5 = 0xffc2,
  xkShift = 0xffe1,
  xkControl = 0xffe3,
  xkAlt = 0xffe9,
};

// The key code that gives `sym` and whether Shift is needed for it; 0 for none.
inline xcb_keycode_t keyCodeOf(xcb_keysym_t sym, bool* shifted = nullptr) {
  xcb_connection_t* c = xConnection();
  if (!c) return 0;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - setup->min_keycode + 1;
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
      xcb_get_keyboard_mapping_reply(
          c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), uint8_t(count)), nullptr),
      &std::free);
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  for (int level = 0; level < std::min(per, 2); ++level)
    for (int k = 0; k < count; ++k)
      if (syms[k * per + level] == sym) {
        if (shifted) *shifted = level == 1;
        return xcb_keycode_t(first + k);
      }
  return 0;
}

inline bool xKey(uint8_t type, xcb_keycode_t code) {
  return code != 0 && xFake(type, code);
}

// Presses `sym` with the modifiers held (keysyms of Shift, Control, Alt).
inline bool pressSym(xcb_keysym_t sym, const QList<xcb_keysym_t>& modifiers = {}) {
  bool shifted = false;
  const xcb_keycode_t code = keyCodeOf(sym, &shifted);
  if (!code) return false;
  QList<xcb_keycode_t> held;
  for (xcb_keysym_t m : modifiers) held << keyCodeOf(m);
  if (shifted && !modifiers.contains(xkShift)) held << keyCodeOf(xkShift);
  bool ok = true;
  for (xcb_keycode_t m : held) ok = xKey(XCB_KEY_PRESS, m) && ok;
  ok = xKey(XCB_KEY_PRESS, code) && xKey(XCB_KEY_RELEASE, code) && ok;
  for (auto it = held.crbegin(); it != held.crend(); ++it) ok = xKey(XCB_KEY_RELEASE, *it) && ok;
  return ok;
}

// Types Latin-1 text key by key.
inline bool typeText(const QString& text) {
  for (QChar ch : text)
    if (!pressSym(xcb_keysym_t(ch.unicode()))) return false;
  return true;
}

}  // namespace vxtest
