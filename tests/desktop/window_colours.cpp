// Watches a window from the moment it maps: prints the colour of one of its pixels (counted from
// its lower right corner) every 20 ms for the given time, one "#rrggbb" a line. For tests of what a
// window shows before its content is drawn.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

namespace {

struct Found {
    Window window;
    XWindowAttributes attributes;
};

std::optional<Found> find_viewable(Display* display, Window parent, std::string_view title) {
    Window root = 0, ignored = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &ignored, &children, &count)) return std::nullopt;
    std::optional<Found> found;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attributes{};
        if (XFetchName(display, children[i], &name) && name && title == name &&
            XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable)
            found = Found{children[i], attributes};
        if (name) XFree(name);
        if (!found) found = find_viewable(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

// The tree is walked while other clients create and destroy windows: a window that vanished
// between listing and asking is no failure, where Xlib's default handler would exit.
int ignore_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: window_colours <title> <seconds> <x from the right> <y from the bottom>\n", stderr);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    XSetErrorHandler(ignore_error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::optional<Found> found;
    while (!(found = find_viewable(display, DefaultRootWindow(display), argv[1]))) {
        if (std::chrono::steady_clock::now() > deadline) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int x = found->attributes.width - std::atoi(argv[3]);
    const int y = found->attributes.height - std::atoi(argv[4]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    while (std::chrono::steady_clock::now() < end) {
        if (XImage* image = XGetImage(display, found->window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            const unsigned long pixel = XGetPixel(image, 0, 0);
            std::printf("#%06lx\n", pixel & 0xffffff);
            std::fflush(stdout);
            XDestroyImage(image);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XCloseDisplay(display);
    return 0;
}
