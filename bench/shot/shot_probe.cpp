// Starts `BINARY --shot` and watches the X server from outside: when the client process ends (the
// hand-off to the running instance), when a window covering the whole screen is mapped (the selection
// overlay), and when the overlay's hint label first shows on screen (its first paint). Prints the three
// times in milliseconds from the process start, tab-separated. Exits 1 when the overlay does not come
// within 10 s.
//   bench_shot_probe BINARY [ARGS...]    (ARGS default to --shot)
// SHOT_PROBE_AREA=X,Y,W,H names the screen area whose first bright pixel counts as painted (another
// program's overlay shows its text elsewhere); by default it is the hint's place.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// True when the screen shows a bright pixel inside `x, y, w, h` (the hint label's white text).
bool bright_in(xcb_connection_t *c, xcb_window_t root, int x, int y, int w, int h) {
    xcb_get_image_reply_t *img =
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y),
                                          uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    if (!img)
        return false;
    const uint8_t *p = xcb_get_image_data(img);
    const int n = xcb_get_image_data_length(img);
    bool found = false;
    for (int i = 0; i + 3 < n && !found; i += 4)
        found = p[i] > 200 && p[i + 1] > 200 && p[i + 2] > 200;
    std::free(img);
    return found;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_shot_probe BINARY [ARGS...]\n");
        return 2;
    }
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_shot_probe: no X display\n");
        return 2;
    }
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    const Clock::time_point t0 = Clock::now();
    char shot[] = "--shot";
    char *default_args[] = {argv[1], shot, nullptr};
    char **args = argc > 2 ? argv + 1 : default_args;
    // The client's output goes nowhere: a client that outlives this probe must not hold its pipe open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[1], &actions, nullptr, args, environ) != 0) {
        std::perror("bench_shot_probe: spawn");
        return 2;
    }

    double handoff = -1, mapped = -1, painted = -1;
    xcb_window_t overlay = 0;
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    // A client that stays until the capture is over (another program's) shows no hand-off: -1.
    const auto check_client = [&] {
        int status = 0;
        if (handoff < 0 && waitpid(pid, &status, WNOHANG) == pid)
            handoff = ms_since(t0);
    };
    while (ms_since(t0) < 10000 && overlay == 0) {
        check_client();
        poll(&pfd, 1, 1);
        while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && overlay == 0) {
                const xcb_window_t w = reinterpret_cast<xcb_map_notify_event_t *>(e)->window;
                const double at = ms_since(t0);
                xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
                if (g && g->width == screen->width_in_pixels && g->height == screen->height_in_pixels) {
                    overlay = w;
                    mapped = at;
                }
                std::free(g);
            }
            std::free(e);
        }
    }
    if (overlay == 0) {
        std::fprintf(stderr, "bench_shot_probe: no overlay within 10 s\n");
        return 1;
    }
    // The hint label sits centred 40 px below the top of the primary screen.
    int area[4] = {screen->width_in_pixels / 2 - 200, 24, 400, 32};
    if (const char *spec = std::getenv("SHOT_PROBE_AREA"))
        std::sscanf(spec, "%d,%d,%d,%d", &area[0], &area[1], &area[2], &area[3]);
    while (ms_since(t0) < 10000) {
        check_client();
        if (bright_in(c, root, area[0], area[1], area[2], area[3])) {
            painted = ms_since(t0);
            break;
        }
    }
    // Our client has normally ended long before; give a slow one a second more.
    const Clock::time_point painted_at = Clock::now();
    while (handoff < 0 && ms_since(painted_at) < 1000) {
        check_client();
        poll(nullptr, 0, 1);
    }
    std::printf("%.1f\t%.1f\t%.1f\n", handoff, mapped, painted);
    xcb_disconnect(c);
    return painted < 0 ? 1 : 0;
}
