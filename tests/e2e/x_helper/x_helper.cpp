// What the windowed checks need from the X server that xdotool does not do:
//
//   vumo-x-helper drop <window> <x> <y> <path>...
//       drags the files onto the window at (x, y) of the window and drops
//       them there, as a file manager does (XDND, text/uri-list);
//   vumo-x-helper cursor
//       prints the pointer's current image: "<w>x<h>+<hot x>+<hot y> <hash>";
//   vumo-x-helper unfocus
//       leaves no window with the keyboard, so keys pressed then reach the
//       server's state but no program.
//
// Exits 0 when done, 1 with a line on stderr otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <sys/select.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int fail(const std::string& why) {
  std::fprintf(stderr, "vumo-x-helper: %s\n", why.c_str());
  return 1;
}

// file:// URIs, one per line, with the bytes a URI may not hold escaped.
std::string uri_list(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& path : paths) {
    out += "file://";
    for (unsigned char c : path) {
      if (std::isalnum(c) || std::strchr("/-_.~", c) != nullptr) {
        out += static_cast<char>(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    out += "\r\n";
  }
  return out;
}

struct Dnd {
  Display* dpy;
  Window source, target;
  Atom enter, position, status, drop, finished, selection, action_copy, uri_type;
};

void send_client(const Dnd& d, Atom type, long l1, long l2, long l3, long l4) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.display = d.dpy;
  ev.xclient.window = d.target;
  ev.xclient.message_type = type;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(d.source);
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = l3;
  ev.xclient.data.l[4] = l4;
  XSendEvent(d.dpy, d.target, False, NoEventMask, &ev);
  XFlush(d.dpy);
}

// Answers the target's request for the dragged data.
void answer_request(const Dnd& d, const XSelectionRequestEvent& req, const std::string& data) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = d.dpy;
  reply.xselection.requestor = req.requestor;
  reply.xselection.selection = req.selection;
  reply.xselection.target = req.target;
  reply.xselection.time = req.time;
  reply.xselection.property = None;
  if (req.selection == d.selection && req.target == d.uri_type && req.property != None) {
    XChangeProperty(d.dpy, req.requestor, req.property, d.uri_type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    reply.xselection.property = req.property;
  }
  XSendEvent(d.dpy, req.requestor, False, NoEventMask, &reply);
  XFlush(d.dpy);
}

// Handles events until a client message of `type` arrives (true) or 10 s pass.
bool wait_for(const Dnd& d, Atom type, const std::string& data, XClientMessageEvent* got) {
  const auto end = Clock::now() + std::chrono::seconds(10);
  const int fd = ConnectionNumber(d.dpy);
  while (Clock::now() < end) {
    while (XPending(d.dpy) > 0) {
      XEvent ev;
      XNextEvent(d.dpy, &ev);
      if (ev.type == SelectionRequest) answer_request(d, ev.xselectionrequest, data);
      if (ev.type == ClientMessage && ev.xclient.message_type == type) {
        if (got != nullptr) *got = ev.xclient;
        return true;
      }
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    timeval tv{0, 50 * 1000};
    select(fd + 1, &fds, nullptr, nullptr, &tv);
  }
  return false;
}

int drop(Display* dpy, Window target, int x, int y, const std::vector<std::string>& paths) {
  Dnd d{dpy,
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0),
        target,
        XInternAtom(dpy, "XdndEnter", False),
        XInternAtom(dpy, "XdndPosition", False),
        XInternAtom(dpy, "XdndStatus", False),
        XInternAtom(dpy, "XdndDrop", False),
        XInternAtom(dpy, "XdndFinished", False),
        XInternAtom(dpy, "XdndSelection", False),
        XInternAtom(dpy, "XdndActionCopy", False),
        XInternAtom(dpy, "text/uri-list", False)};
  Atom aware_type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* aware = nullptr;
  XGetWindowProperty(dpy, target, XInternAtom(dpy, "XdndAware", False), 0, 1, False, AnyPropertyType, &aware_type,
                     &format, &count, &after, &aware);
  if (aware == nullptr || count == 0) return fail("the window takes no drops (no XdndAware)");
  const long version = std::min<long>(5, static_cast<long>(*reinterpret_cast<unsigned long*>(aware)));
  XFree(aware);
  const std::string data = uri_list(paths);
  XSetSelectionOwner(dpy, d.selection, d.source, CurrentTime);
  int root_x = 0, root_y = 0;
  Window child = 0;
  XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), x, y, &root_x, &root_y, &child);
  send_client(d, d.enter, version << 24, static_cast<long>(d.uri_type), None, None);
  send_client(d, d.position, 0, (static_cast<long>(root_x) << 16) | (root_y & 0xffff), CurrentTime,
              static_cast<long>(d.action_copy));
  XClientMessageEvent status{};
  if (!wait_for(d, d.status, data, &status)) return fail("the window did not answer the drag");
  if ((status.data.l[1] & 1) == 0) return fail("the window refused the files");
  send_client(d, d.drop, 0, CurrentTime, 0, 0);
  if (!wait_for(d, d.finished, data, nullptr)) return fail("the window did not finish the drop");
  XDestroyWindow(dpy, d.source);
  return 0;
}

int cursor(Display* dpy) {
  int event_base = 0, error_base = 0;
  if (!XFixesQueryExtension(dpy, &event_base, &error_base)) return fail("no XFIXES on this display");
  XFixesCursorImage* image = XFixesGetCursorImage(dpy);
  if (image == nullptr) return fail("no cursor image");
  uint64_t hash = 1469598103934665603ull;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  for (size_t i = 0; i < n; ++i) {
    hash ^= static_cast<uint32_t>(image->pixels[i]);
    hash *= 1099511628211ull;
  }
  std::printf("%ux%u+%u+%u %016llx\n", image->width, image->height, image->xhot, image->yhot,
              static_cast<unsigned long long>(hash));
  XFree(image);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return fail("cannot open the display");
  int rc = 1;
  if (argc >= 6 && std::strcmp(argv[1], "drop") == 0) {
    std::vector<std::string> paths(argv + 5, argv + argc);
    rc = drop(dpy, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)), std::atoi(argv[3]), std::atoi(argv[4]),
              paths);
  } else if (argc == 2 && std::strcmp(argv[1], "cursor") == 0) {
    rc = cursor(dpy);
  } else if (argc == 2 && std::strcmp(argv[1], "unfocus") == 0) {
    XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
    XSync(dpy, False);
    rc = 0;
  } else {
    rc = fail("usage: vumo-x-helper drop <window> <x> <y> <path>... | cursor | unfocus");
  }
  XCloseDisplay(dpy);
  return rc;
}
