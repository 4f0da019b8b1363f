/* Gives the compositor's seat a pointer and drives it: a virtual pointer device
 * (wlr-virtual-pointer-unstable-v1) that stays while this program runs. A headless compositor has no
 * input devices, so without one its clients get no pointer events at all; and the compositor's own
 * cursor commands only warp the cursor, which sends no motion to the window holding a pressed button.
 *
 *   wayland-pointer FIFO WIDTH HEIGHT
 *
 * Prints "ready" once the device exists, then reads commands from FIFO, one a line: "move X Y" (in the
 * layout's logical coordinates, WIDTH x HEIGHT), "press", "release". After each command has reached the
 * compositor it appends "done" to FIFO.ack. Ends when the compositor goes away or on a signal.
 * Built by scripts/with-wayland: cc wayland-pointer.c -lwayland-client */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

extern const struct wl_interface wl_seat_interface;
extern const struct wl_interface wl_output_interface;

/* The two interfaces of the protocol, written out (the protocol's XML is not packaged here). */
static const struct wl_interface zwlr_virtual_pointer_v1_interface;
static const struct wl_interface *manager_types[] = {
    &wl_seat_interface, &zwlr_virtual_pointer_v1_interface,
    &wl_seat_interface, &wl_output_interface, &zwlr_virtual_pointer_v1_interface,
};
static const struct wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", manager_types + 0},
    {"destroy", "", manager_types + 0},
    {"create_virtual_pointer_with_output", "2?o?on", manager_types + 2},
};
static const struct wl_interface zwlr_virtual_pointer_manager_v1_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 3, manager_requests, 0, NULL,
};
static const struct wl_interface *no_types[] = {NULL, NULL, NULL, NULL, NULL};
static const struct wl_message pointer_requests[] = {
    {"motion", "uff", no_types},      {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},      {"axis", "uuf", no_types},
    {"frame", "", no_types},          {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types},    {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};
static const struct wl_interface zwlr_virtual_pointer_v1_interface = {
    "zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, NULL,
};

static struct wl_seat *seat;
static struct wl_proxy *manager;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, "wl_seat") == 0 && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (strcmp(interface, "zwlr_virtual_pointer_manager_v1") == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {global, global_remove};

static uint32_t now_ms(void) {
    static uint32_t t = 0;
    return t += 10;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: wayland-pointer FIFO WIDTH HEIGHT\n");
        return 2;
    }
    const uint32_t width = (uint32_t)atoi(argv[2]);
    const uint32_t height = (uint32_t)atoi(argv[3]);
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wayland-pointer: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "wayland-pointer: the compositor offers no virtual pointers\n");
        return 1;
    }
    struct wl_proxy *pointer =
        wl_proxy_marshal_constructor(manager, 0, &zwlr_virtual_pointer_v1_interface, seat, NULL);
    if (!pointer || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "wayland-pointer: the virtual pointer was not made\n");
        return 1;
    }
    /* Opened for reading and writing, so the FIFO never reports its end between two writers. */
    FILE *commands = fdopen(open(argv[1], O_RDWR), "r");
    char ack_path[4096];
    snprintf(ack_path, sizeof ack_path, "%s.ack", argv[1]);
    if (!commands) {
        fprintf(stderr, "wayland-pointer: cannot open %s\n", argv[1]);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    char line[256];
    while (fgets(line, sizeof line, commands)) {
        unsigned x, y;
        if (sscanf(line, "move %u %u", &x, &y) == 2) {
            wl_proxy_marshal(pointer, 1, now_ms(), x, y, width, height); /* motion_absolute */
        } else if (strncmp(line, "press", 5) == 0) {
            wl_proxy_marshal(pointer, 2, now_ms(), 0x110u, 1u); /* button BTN_LEFT pressed */
        } else if (strncmp(line, "release", 7) == 0) {
            wl_proxy_marshal(pointer, 2, now_ms(), 0x110u, 0u);
        } else {
            continue;
        }
        wl_proxy_marshal(pointer, 4); /* frame */
        if (wl_display_roundtrip(display) < 0)
            return 1;
        FILE *ack = fopen(ack_path, "a");
        if (ack) {
            fputs("done\n", ack);
            fclose(ack);
        }
    }
    return 0;
}
