/* Preloaded into the wlroots portal back-end by scripts/with-wayland, in that test session only.
 *
 * The headless compositor draws in software, so it offers screen copies in shared memory only: each
 * copy announces a shared-memory buffer and no GPU (dma-buf) buffer. Debian 12's portal back-end
 * (xdg-desktop-portal-wlr 0.7) insists on a GPU buffer format as well and refuses every screen cast
 * ("unable to receive a valid format from wlr_screencopy"; Start answers 2). Desktops with a GPU
 * announce that format and never need this. Here the announcement is supplied, with the
 * shared-memory buffer's format and size, just before the copy's buffer list ends; the back-end,
 * which finds no GPU to allocate such buffers on, still takes its frames through shared memory from
 * the real compositor. Nothing of the program depends on it.
 * Built by scripts/with-wayland: cc -shared -fPIC screencopy-dmabuf.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

struct frame;

/* zwlr_screencopy_frame_v1's events, in protocol order (version 3). */
struct frame_listener {
    void (*buffer)(void *, struct frame *, uint32_t format, uint32_t width, uint32_t height, uint32_t stride);
    void (*flags)(void *, struct frame *, uint32_t flags);
    void (*ready)(void *, struct frame *, uint32_t sec_hi, uint32_t sec_lo, uint32_t nsec);
    void (*failed)(void *, struct frame *);
    void (*damage)(void *, struct frame *, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void (*linux_dmabuf)(void *, struct frame *, uint32_t format, uint32_t width, uint32_t height);
    void (*buffer_done)(void *, struct frame *);
};

/* The back-end's own listener (one for all its frames), and what the current copy announced. */
static const struct frame_listener *original;
static struct frame *current;
static uint32_t shm_format, shm_width, shm_height;
static int dmabuf_seen;

/* wl_shm's two formats of their own numbers; every other one is its DRM fourcc already. */
static uint32_t drm_format(uint32_t shm) {
    if (shm == 0)
        return 0x34325241; /* AR24 */
    if (shm == 1)
        return 0x34325258; /* XR24 */
    return shm;
}

static void on_buffer(void *data, struct frame *f, uint32_t format, uint32_t width, uint32_t height, uint32_t stride) {
    current = f;
    shm_format = format;
    shm_width = width;
    shm_height = height;
    dmabuf_seen = 0;
    if (original->buffer)
        original->buffer(data, f, format, width, height, stride);
}
static void on_flags(void *data, struct frame *f, uint32_t flags) {
    if (original->flags)
        original->flags(data, f, flags);
}
static void on_ready(void *data, struct frame *f, uint32_t a, uint32_t b, uint32_t c) {
    if (original->ready)
        original->ready(data, f, a, b, c);
}
static void on_failed(void *data, struct frame *f) {
    if (original->failed)
        original->failed(data, f);
}
static void on_damage(void *data, struct frame *f, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (original->damage)
        original->damage(data, f, x, y, w, h);
}
static void on_linux_dmabuf(void *data, struct frame *f, uint32_t format, uint32_t width, uint32_t height) {
    dmabuf_seen = 1;
    if (original->linux_dmabuf)
        original->linux_dmabuf(data, f, format, width, height);
}
static void on_buffer_done(void *data, struct frame *f) {
    if (f == current && !dmabuf_seen && original->linux_dmabuf)
        original->linux_dmabuf(data, f, drm_format(shm_format), shm_width, shm_height);
    if (original->buffer_done)
        original->buffer_done(data, f);
}

static const struct frame_listener wrapper = {on_buffer, on_flags, on_ready, on_failed,
                                              on_damage, on_linux_dmabuf, on_buffer_done};

int wl_proxy_add_listener(struct wl_proxy *proxy, void (**implementation)(void), void *data) {
    static int (*real)(struct wl_proxy *, void (**)(void), void *);
    if (!real)
        real = (int (*)(struct wl_proxy *, void (**)(void), void *))dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        original = (const struct frame_listener *)implementation;
        return real(proxy, (void (**)(void))&wrapper, data);
    }
    return real(proxy, implementation, data);
}
