/* Asks a top-level window to close the way a window manager does: a
 * WM_DELETE_WINDOW client message. Waits up to TIMEOUT seconds for a window
 * with the given title to appear first. Like a window manager it sees only
 * windows on the screen: GTK's hidden group leader window carries the
 * program's name as its title too.
 *   close-window TITLE [TIMEOUT]   exit 0 when the message was sent */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The title as a window manager reads it: _NET_WM_NAME (UTF-8, EWMH) when the
 * window sets it, else WM_NAME; a title beyond Latin-1 (such as one holding an
 * em dash) is only whole in the first. */
static int titled(Display* display, Window window, const char* title) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* value = NULL;
  const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (XGetWindowProperty(display, window, net_wm_name, 0, 4096, False, utf8, &type, &format, &count, &after,
                         &value) == Success && value) {
    const int match = type == utf8 && format == 8 && strlen(title) == count && memcmp(value, title, count) == 0;
    const int found = type == utf8;
    XFree(value);
    if (found) return match;
  }
  char* name = NULL;
  if (!XFetchName(display, window, &name) || !name) return 0;
  const int match = strcmp(name, title) == 0;
  XFree(name);
  return match;
}

static Window find_titled(Display* display, Window window, const char* title) {
  XWindowAttributes attributes;
  const int shown = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  if (shown && titled(display, window, title)) return window;
  Window root, parent, *children = NULL;
  unsigned int count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title);
  if (children) XFree(children);
  return found;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: close-window TITLE [TIMEOUT]\n");
    return 2;
  }
  const int timeout = argc > 2 ? atoi(argv[2]) : 10;
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "close-window: cannot open display\n");
    return 1;
  }
  Window target = 0;
  for (int waited = 0; !target && waited < timeout * 10; ++waited) {
    target = find_titled(display, DefaultRootWindow(display), argv[1]);
    if (!target) usleep(100000);
  }
  if (!target) {
    fprintf(stderr, "close-window: no window titled \"%s\"\n", argv[1]);
    return 1;
  }
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = target;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, target, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
