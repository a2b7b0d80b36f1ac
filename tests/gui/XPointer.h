#pragma once

// The pointer and the keyboard as a user works them: motion, clicks and keys
// made by the X server itself (XTEST), so that the server decides which window
// they reach, and what the server knows of a window (mapped or not).

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <QPoint>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "tests/gui/XGrab.h"

namespace vxtest {

inline xcb_window_t xRoot() {
  xcb_connection_t* c = xConnection();
  return c ? xcb_setup_roots_iterator(xcb_get_setup(c)).data->root : 0;
}

inline bool xFake(uint8_t type, uint8_t detail, const QPoint& at = {}) {
  xcb_connection_t* c = xConnection();
  if (!c) return false;
  const xcb_void_cookie_t ck = xcb_test_fake_input_checked(c, type, detail, XCB_CURRENT_TIME,
                                                           type == XCB_MOTION_NOTIFY ? xRoot() : 0,
                                                           int16_t(at.x()), int16_t(at.y()), 0);
  std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c, ck),
                                                                   &std::free);
  return !error;
}

// Puts the pointer at `global` (screen coordinates).
inline bool movePointer(const QPoint& global) {
  return xFake(XCB_MOTION_NOTIFY, 0, global);
}

// A left click where the pointer is.
inline bool clickPointer() {
  return xFake(XCB_BUTTON_PRESS, 1) && xFake(XCB_BUTTON_RELEASE, 1);
}

// The key the server's keyboard map gives the keysym (XK_Tab 0xff09,
// XK_Control_L 0xffe3, ...); 0 for none.
inline xcb_keycode_t keycodeOf(xcb_keysym_t sym) {
  xcb_connection_t* c = xConnection();
  if (!c) return 0;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
      xcb_get_keyboard_mapping_reply(
          c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(count)), nullptr),
      &std::free);
  if (!map) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  for (int k = 0; k < count; ++k)
    for (int j = 0; j < per; ++j)
      if (syms[k * per + j] == sym) return xcb_keycode_t(setup->min_keycode + k);
  return 0;
}

// A key pressed and released while `modifier` (a key too, 0 for none) is held.
inline bool pressKey(xcb_keycode_t key, xcb_keycode_t modifier = 0) {
  if (!key) return false;
  if (modifier && !xFake(XCB_KEY_PRESS, modifier)) return false;
  const bool pressed = xFake(XCB_KEY_PRESS, key) && xFake(XCB_KEY_RELEASE, key);
  return (!modifier || xFake(XCB_KEY_RELEASE, modifier)) && pressed;
}

// The child of the root that holds `w`'s window: the window itself, or the
// frame a window manager put around it.
inline xcb_window_t xTopLevel(const QWidget* w) {
  xcb_connection_t* c = xConnection();
  if (!c) return 0;
  xcb_window_t win = xcb_window_t(w->window()->winId());
  for (;;) {
    std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> t(
        xcb_query_tree_reply(c, xcb_query_tree(c, win), nullptr), &std::free);
    if (!t || t->parent == t->root || t->parent == 0) return win;
    win = t->parent;
  }
}

// The child of the root the server finds the pointer in (the one that gets a
// click); 0 for none.
inline xcb_window_t windowUnderPointer() {
  xcb_connection_t* c = xConnection();
  if (!c) return 0;
  std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> r(
      xcb_query_pointer_reply(c, xcb_query_pointer(c, xRoot()), nullptr), &std::free);
  return r ? r->child : 0;
}

// Whether the server shows the widget's window: it is mapped, and its parents
// are too.
inline bool xViewable(const QWidget* w) {
  xcb_connection_t* c = xConnection();
  if (!c || !w->windowHandle()) return false;
  std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> a(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xcb_window_t(w->winId())),
                                      nullptr),
      &std::free);
  return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
}

}  // namespace vxtest
