#pragma once

// What a window manager does with and knows of a window, done and read
// through the X server: the close request its title bar button sends
// (WM_DELETE_WINDOW), the owner a window is transient for, whether a window
// manager runs, and the stacking order of the screen's windows.

#include <xcb/xcb.h>

#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QThread>
#include <QWidget>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tests/gui/XPointer.h"

namespace vxtest {

inline xcb_atom_t xAtom(const char* name) {
  xcb_connection_t* c = xConnection();
  if (!c) return XCB_ATOM_NONE;
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr),
      &std::free);
  return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The request to close that a window manager sends when its title bar's close
// button is clicked; the window gets it from the server.
inline bool requestClose(const QWidget* w) {
  xcb_connection_t* c = xConnection();
  if (!c || !w->windowHandle()) return false;
  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = xcb_window_t(w->window()->winId());
  ev.type = xAtom("WM_PROTOCOLS");
  ev.data.data32[0] = xAtom("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, ev.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
  return true;
}

// The window the server holds as WM_TRANSIENT_FOR of `w`; 0 for none.
inline xcb_window_t transientFor(const QWidget* w) {
  xcb_connection_t* c = xConnection();
  if (!c || !w->windowHandle()) return 0;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(c,
                             xcb_get_property(c, 0, xcb_window_t(w->window()->winId()),
                                              XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
                             nullptr),
      &std::free);
  if (!r || xcb_get_property_value_length(r.get()) < 4) return 0;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(r.get()));
}

// Whether a window manager manages the screen (_NET_SUPPORTING_WM_CHECK on
// the root window).
inline bool windowManagerRuns() {
  xcb_connection_t* c = xConnection();
  if (!c) return false;
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
      xcb_get_property_reply(
          c,
          xcb_get_property(c, 0, xRoot(), xAtom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
          nullptr),
      &std::free);
  return r && xcb_get_property_value_length(r.get()) >= 4;
}

// Where the server has the window of `w` with its frame (the child of the
// root that holds it), in the root's coordinates; empty when not mapped.
inline QRect serverFrame(const QWidget* w) {
  xcb_connection_t* c = xConnection();
  const xcb_window_t top = xTopLevel(w);
  if (!c || !top) return {};
  std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, top), nullptr), &std::free);
  if (!g) return {};
  const int border = g->border_width;
  return QRect(g->x, g->y, g->width + 2 * border, g->height + 2 * border);
}

// The window that has the keyboard focus on the server.
inline xcb_window_t inputFocus() {
  xcb_connection_t* c = xConnection();
  if (!c) return 0;
  std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> r(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
  return r ? r->focus : 0;
}

// Holds the window manager that tests/fixtures/xvfb.sh started back while it
// lives, as a machine under load does: what the program asks of it waits.
class WindowManagerPause {
 public:
  WindowManagerPause() : pid_(qEnvironmentVariableIntValue("VX_WM_PID")) {
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
    // The signal takes effect when the process next runs: until it shows as
    // stopped it may still handle what it has been sent.
    QElapsedTimer waited;
    waited.start();
    while (pid_ > 0 && !stopped()) {
      if (waited.elapsed() > 20000) {
        ::kill(pid_, SIGCONT);
        pid_ = 0;
      }
      QThread::yieldCurrentThread();
    }
  }
  ~WindowManagerPause() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  WindowManagerPause(const WindowManagerPause&) = delete;
  WindowManagerPause& operator=(const WindowManagerPause&) = delete;
  [[nodiscard]] bool holds() const { return pid_ > 0; }

 private:
  // The state in /proc/PID/stat, after the name in parentheses: 'T' stopped.
  bool stopped() const {
    QFile stat(QString("/proc/%1/stat").arg(pid_));
    if (!stat.open(QIODevice::ReadOnly)) return true;  // gone
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end < 0 || line.mid(end + 2, 1) == "T";
  }

  pid_t pid_;
};

// The children of the root from the bottom of the stack to the top.
inline QList<xcb_window_t> stackingOrder() {
  xcb_connection_t* c = xConnection();
  QList<xcb_window_t> out;
  if (!c) return out;
  std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> t(
      xcb_query_tree_reply(c, xcb_query_tree(c, xRoot()), nullptr), &std::free);
  if (!t) return out;
  const xcb_window_t* kids = xcb_query_tree_children(t.get());
  for (int i = 0; i < xcb_query_tree_children_length(t.get()); ++i) out << kids[i];
  return out;
}

// Whether `upper` is stacked above `lower` on the screen (their frames, when
// a window manager put them in one).
inline bool stackedAbove(const QWidget* upper, const QWidget* lower) {
  const QList<xcb_window_t> order = stackingOrder();
  return order.indexOf(xTopLevel(upper)) > order.indexOf(xTopLevel(lower));
}

}  // namespace vxtest
