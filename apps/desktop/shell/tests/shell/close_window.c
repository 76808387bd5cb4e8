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

static Window find_titled(Display* display, Window window, const char* title) {
  char* name = NULL;
  XWindowAttributes attributes;
  const int shown = XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
  if (shown && XFetchName(display, window, &name) && name) {
    const int match = strcmp(name, title) == 0;
    XFree(name);
    if (match) return window;
  }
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
