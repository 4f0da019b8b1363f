/*
 * Draws the recording frame by speaking the layer shell protocol directly over a private Wayland
 * connection. show() collects the globals, finds the output under the screen, creates the layer
 * surface and commits it empty, waits for the configure event, then paints the bars into shared
 * memory and commits them. The listeners only store what arrives in Parts or its outputs, so each
 * step in show() is followed by a roundtrip before its results are read. Parts owns every Wayland
 * object, and its destructor cleans up after an early return as well as after a finished frame.
 */
#include "capture/layer_frame.h"

#include "capture/recording_frame.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>

#include <wayland-client.h>

#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <list>

namespace vexmira {

namespace {

// The layer shell and the output names of wlroots compositors, written out here: their protocol files
// are not packaged on every system that builds the program. Only what the frame uses is sent; every
// message is listed, since a request's number is its place in the list.
extern const wl_interface layer_surface_interface;
extern const wl_interface xdg_output_interface;

// One entry for each argument of "no?ous": the new layer surface, the wl_surface, the nullable
// output, then nulls for the layer number and the namespace string, which are not objects.
const wl_interface *layer_shell_types[] = {&layer_surface_interface, &wl_surface_interface, &wl_output_interface,
                                                 nullptr, nullptr};
const wl_message layer_shell_requests[] = {
    {"get_layer_surface", "no?ous", layer_shell_types},
    {"destroy", "3", layer_shell_types + 3},
};
const wl_interface layer_shell_interface = {"zwlr_layer_shell_v1", 4, 2, layer_shell_requests, 0, nullptr};

// Shared by the messages that name no interface; four nulls cover the longest of their signatures,
// "iiii". A longer signature would need a longer array.
const wl_interface *no_types[] = {nullptr, nullptr, nullptr, nullptr};
const wl_message layer_surface_requests[] = {
    {"set_size", "uu", no_types},
    {"set_anchor", "u", no_types},
    {"set_exclusive_zone", "i", no_types},
    {"set_margin", "iiii", no_types},
    {"set_keyboard_interactivity", "u", no_types},
    {"get_popup", "o", no_types},
    {"ack_configure", "u", no_types},
    {"destroy", "", no_types},
    {"set_layer", "2u", no_types},
};
const wl_message layer_surface_events[] = {
    {"configure", "uuu", no_types},
    {"closed", "", no_types},
};
// The counts 9 and 2 must match the lengths of the request and event lists, since libwayland uses
// them as the bounds.
const wl_interface layer_surface_interface = {"zwlr_layer_surface_v1", 4, 9, layer_surface_requests, 2,
                                              layer_surface_events};

const wl_interface *output_manager_types[] = {&xdg_output_interface, &wl_output_interface};
const wl_message output_manager_requests[] = {
    {"destroy", "", no_types},
    {"get_xdg_output", "no", output_manager_types},
};
const wl_interface output_manager_interface = {"zxdg_output_manager_v1", 3, 2, output_manager_requests, 0, nullptr};

const wl_message xdg_output_requests[] = {{"destroy", "", no_types}};
const wl_message xdg_output_events[] = {
    {"logical_position", "ii", no_types}, {"logical_size", "ii", no_types}, {"done", "", no_types},
    {"name", "2s", no_types},             {"description", "2s", no_types},
};
const wl_interface xdg_output_interface = {"zxdg_output_v1", 3, 1, xdg_output_requests, 5, xdg_output_events};

// Request numbers and values of the layer shell.
enum : uint32_t {
    // Request numbers count from zero within each interface, so the same value recurs: 0 is
    // get_layer_surface on the shell but set_size on the layer surface.
    GET_LAYER_SURFACE = 0,
    SET_SIZE = 0,
    SET_ANCHOR = 1,
    SET_EXCLUSIVE_ZONE = 2,
    SET_MARGIN = 3,
    SET_KEYBOARD_INTERACTIVITY = 4,
    ACK_CONFIGURE = 6,
    LAYER_SURFACE_DESTROY = 7,
    GET_XDG_OUTPUT = 1,
    XDG_DESTROY = 0,
    LAYER_OVERLAY = 3,
    // Anchors are bits that can be combined: top and left together make 5.
    ANCHOR_TOP = 1,
    ANCHOR_LEFT = 4,
};

struct Output {
    wl_output *output = nullptr;
    wl_proxy *xdg = nullptr;
    QRect logical;
};

} // namespace

// Sits on the heap and keeps its address when the owning pointer moves into the LayerFrame, which
// matters because the listeners and the notifier hold raw pointers to it.
struct LayerFrame::Parts {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_compositor *compositor = nullptr;
    wl_shm *shm = nullptr;
    wl_proxy *layer_shell = nullptr;
    wl_proxy *output_manager = nullptr;
    // A list, because each element's address is handed to its xdg output listener and must stay
    // valid while others are added.
    std::list<Output> outputs;
    wl_surface *surface = nullptr;
    wl_proxy *layer_surface = nullptr;
    wl_buffer *buffer = nullptr;
    // MAP_FAILED rather than null marks "not mapped", the value mmap itself returns on failure, so
    // the destructor needs a single test.
    void *pixels = MAP_FAILED;
    size_t bytes = 0;
    // The number of the latest configure event, which has to be acknowledged before the commit
    // that answers it.
    uint32_t serial = 0;
    bool configured = false;
    bool closed = false;
    std::unique_ptr<QSocketNotifier> notifier;

    // Takes things down in reverse dependency: the notifier first, so that nothing watches the
    // connection's descriptor once it closes, the layer surface before the wl_surface it gives a
    // role to, and all proxies before the display they belong to. Every member may still be unset,
    // since show() can give up at any step.
    ~Parts() {
        notifier.reset();
        if (layer_surface) {
            wl_proxy_marshal_flags(layer_surface, LAYER_SURFACE_DESTROY, nullptr, wl_proxy_get_version(layer_surface),
                                   WL_MARSHAL_FLAG_DESTROY);
        }
        if (surface)
            wl_surface_destroy(surface);
        if (buffer)
            wl_buffer_destroy(buffer);
        if (pixels != MAP_FAILED)
            munmap(pixels, bytes);
        for (Output &o : outputs) {
            if (o.xdg)
                wl_proxy_marshal_flags(o.xdg, XDG_DESTROY, nullptr, wl_proxy_get_version(o.xdg), WL_MARSHAL_FLAG_DESTROY);
            wl_output_destroy(o.output);
        }
        if (output_manager)
            wl_proxy_marshal_flags(output_manager, 0, nullptr, wl_proxy_get_version(output_manager),
                                   WL_MARSHAL_FLAG_DESTROY);
        // Bound at version 1, while the shell's destroy request exists only from version 3, so
        // just the client's proxy is freed and nothing is sent.
        if (layer_shell)
            wl_proxy_destroy(layer_shell);
        if (shm)
            wl_shm_destroy(shm);
        if (compositor)
            wl_compositor_destroy(compositor);
        if (registry)
            wl_registry_destroy(registry);
        if (display) {
            // The destroy requests above are only queued; this sends them before the connection
            // closes.
            wl_display_flush(display);
            wl_display_disconnect(display);
        }
    }
};

namespace {

// Runs once per global during the first roundtrip and binds those the frame needs. A global that
// is not offered leaves its member null, which show() checks afterwards.
void on_global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    auto *p = static_cast<LayerFrame::Parts *>(data);
    const QByteArray which(interface);
    // Version 3 is the first whose surfaces accept a buffer scale, which show() sets; an older
    // compositor counts as absent.
    if (which == wl_compositor_interface.name && version >= 3) {
        p->compositor = static_cast<wl_compositor *>(wl_registry_bind(registry, name, &wl_compositor_interface, 3));
    } else if (which == wl_shm_interface.name) {
        p->shm = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (which == layer_shell_interface.name) {
        p->layer_shell = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &layer_shell_interface, 1));
    } else if (which == output_manager_interface.name) {
        p->output_manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &output_manager_interface, 1));
    } else if (which == wl_output_interface.name) {
        p->outputs.push_back({static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, 1)),
                              nullptr, {}});
    }
}

void on_global_remove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

// libwayland treats a listener as an array of function pointers indexed by event number, so the
// members must keep the order of xdg_output_events. The events of no interest still get an empty
// handler, because libwayland aborts on a null one.
struct XdgOutputListener {
    void (*logical_position)(void *, wl_proxy *, int32_t, int32_t);
    void (*logical_size)(void *, wl_proxy *, int32_t, int32_t);
    void (*done)(void *, wl_proxy *);
    void (*name)(void *, wl_proxy *, const char *);
    void (*description)(void *, wl_proxy *, const char *);
};
const XdgOutputListener xdg_output_listener = {
    [](void *data, wl_proxy *, int32_t x, int32_t y) { static_cast<Output *>(data)->logical.moveTopLeft({x, y}); },
    [](void *data, wl_proxy *, int32_t w, int32_t h) { static_cast<Output *>(data)->logical.setSize({w, h}); },
    [](void *, wl_proxy *) {},
    [](void *, wl_proxy *, const char *) {},
    [](void *, wl_proxy *, const char *) {},
};

// Same rule as above: the order follows layer_surface_events.
struct LayerSurfaceListener {
    void (*configure)(void *, wl_proxy *, uint32_t, uint32_t, uint32_t);
    void (*closed)(void *, wl_proxy *);
};
const LayerSurfaceListener layer_surface_listener = {
    [](void *data, wl_proxy *layer_surface, uint32_t serial, uint32_t, uint32_t) {
        auto *p = static_cast<LayerFrame::Parts *>(data);
        // The first configure arrives while there is no buffer, so only the serial is kept here
        // and show() acknowledges it once the picture is ready.
        p->serial = serial;
        p->configured = true;
        // A later configure (the output changed) is answered with the same picture.
        if (p->buffer) {
            wl_proxy_marshal_flags(layer_surface, ACK_CONFIGURE, nullptr, wl_proxy_get_version(layer_surface), 0,
                                   serial);
            wl_surface_commit(p->surface);
        }
    },
    [](void *data, wl_proxy *) { static_cast<LayerFrame::Parts *>(data)->closed = true; },
};

} // namespace

LayerFrame::LayerFrame(std::unique_ptr<Parts> parts_) : parts(std::move(parts_)) {}

LayerFrame::~LayerFrame() = default;

// Works through blocking roundtrips on its own connection, so the toolkit's Wayland events are not
// touched. Any failure returns null and lets Parts release what was made so far.
std::unique_ptr<LayerFrame> LayerFrame::show(QScreen *screen, const QRect &r, const QColor &color, int t) {
    if (!screen)
        return nullptr;
    auto p = std::make_unique<Parts>();
    p->display = wl_display_connect(nullptr);
    if (!p->display)
        return nullptr;
    p->registry = wl_display_get_registry(p->display);
    wl_registry_add_listener(p->registry, &registry_listener, p.get());
    // The compositor announces its globals before it answers the roundtrip, so after it the
    // members are either bound or not offered. Only the output manager may be missing.
    if (wl_display_roundtrip(p->display) < 0 || !p->compositor || !p->shm || !p->layer_shell)
        return nullptr;

    // The output of the region's screen: the one laid out where the screen is.
    wl_output *output = nullptr;
    if (p->output_manager) {
        for (Output &o : p->outputs) {
            o.xdg = wl_proxy_marshal_flags(p->output_manager, GET_XDG_OUTPUT, &xdg_output_interface,
                                           wl_proxy_get_version(p->output_manager), 0, nullptr, o.output);
            wl_proxy_add_listener(o.xdg, reinterpret_cast<void (**)(void)>(const_cast<XdgOutputListener *>(&xdg_output_listener)),
                                  &o);
        }
        // Brings in the logical positions requested in the loop above; before this the rectangles
        // are still empty.
        if (wl_display_roundtrip(p->display) < 0)
            return nullptr;
        for (const Output &o : p->outputs)
            if (o.logical.topLeft() == screen->geometry().topLeft())
                output = o.output;
    }
    // Without a position match a single output is still unambiguous. With several the frame is not
    // made, since a guess could put it on the wrong monitor.
    if (!output && p->outputs.size() == 1)
        output = p->outputs.front().output;
    if (!output)
        return nullptr;

    // The surface covers the frame's bars on that screen, and nothing else.
    const QRect bounds = r.adjusted(-t, -t, t, t).intersected(screen->geometry());
    if (bounds.isEmpty())
        return nullptr;
    // Margins are measured from the output's corner, not the global origin. With the screen at
    // (1920, 0), a region at (2000, 50) and t of 4, bounds start at (1996, 46) and local at (76,
    // 46).
    const QRect local = bounds.translated(-screen->geometry().topLeft());
    // Buffer scales are whole numbers, so a ratio of 1.5 becomes 2 and the compositor shrinks the
    // result. Bounds of 408 by 308 then need 816 by 616 pixels, a stride of 3264 and 2010624
    // bytes.
    const int scale = std::max(1, int(std::ceil(screen->devicePixelRatio())));
    const QSize pixels = bounds.size() * scale;
    const int stride = pixels.width() * 4;
    p->bytes = size_t(stride) * size_t(pixels.height());

    p->surface = wl_compositor_create_surface(p->compositor);
    // An empty input region: the pointer goes to whatever lies below.
    wl_region *nothing = wl_compositor_create_region(p->compositor);
    wl_surface_set_input_region(p->surface, nothing);
    // The surface has taken a copy of the region, so the object can go at once.
    wl_region_destroy(nothing);
    static const char NAMESPACE[] = "vexmira-recording-frame";
    // The null after the flags holds the place of the new object's id, which libwayland fills in;
    // the remaining arguments follow "o?ous" without that id. The role has to be given before any
    // buffer is attached.
    p->layer_surface = wl_proxy_marshal_flags(p->layer_shell, GET_LAYER_SURFACE, &layer_surface_interface,
                                              wl_proxy_get_version(p->layer_shell), 0, nullptr, p->surface, output,
                                              uint32_t(LAYER_OVERLAY), NAMESPACE);
    wl_proxy_add_listener(p->layer_surface,
                          reinterpret_cast<void (**)(void)>(const_cast<LayerSurfaceListener *>(&layer_surface_listener)),
                          p.get());
    const uint32_t version = wl_proxy_get_version(p->layer_surface);
    // The arguments pass through a variable argument list, so the casts must give exactly the
    // 32-bit types that the signature names.
    wl_proxy_marshal_flags(p->layer_surface, SET_SIZE, nullptr, version, 0, uint32_t(bounds.width()),
                           uint32_t(bounds.height()));
    // A margin counts only towards an anchored edge, so with top and left anchored the two zeros
    // sent below for right and bottom have no effect.
    wl_proxy_marshal_flags(p->layer_surface, SET_ANCHOR, nullptr, version, 0, uint32_t(ANCHOR_TOP | ANCHOR_LEFT));
    // Placed against the output's own edges, not moved aside by panels.
    wl_proxy_marshal_flags(p->layer_surface, SET_EXCLUSIVE_ZONE, nullptr, version, 0, int32_t(-1));
    wl_proxy_marshal_flags(p->layer_surface, SET_MARGIN, nullptr, version, 0, int32_t(local.top()), int32_t(0),
                           int32_t(0), int32_t(local.left()));
    wl_proxy_marshal_flags(p->layer_surface, SET_KEYBOARD_INTERACTIVITY, nullptr, version, 0, uint32_t(0));
    // This first commit must carry no buffer: it asks for the configure event, and attaching a
    // picture before that event is a protocol error.
    wl_surface_commit(p->surface);
    if (wl_display_roundtrip(p->display) < 0 || !p->configured || p->closed)
        return nullptr;

    // The picture: the bars on transparency.
    const int fd = memfd_create("vexmira-frame", MFD_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A new memfd is empty; without a size, touching the mapping would raise SIGBUS.
    if (ftruncate(fd, off_t(p->bytes)) != 0) {
        close(fd);
        return nullptr;
    }
    // Shared, so that what is painted here is visible to the compositor through the same
    // descriptor.
    p->pixels = mmap(nullptr, p->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p->pixels == MAP_FAILED) {
        close(fd);
        return nullptr;
    }
    {
        // The image wraps the mapping without copying, so painting writes straight into the shared
        // memory. Its premultiplied format matches ARGB8888 on little-endian machines. The block
        // ends the painter before the buffer is handed over.
        QImage image(static_cast<uchar *>(p->pixels), pixels.width(), pixels.height(), stride,
                     QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Lets the bars be drawn in logical units: at scale 2 a bar 4 thick fills 8 pixels.
        painter.scale(scale, scale);
        for (const QRect &bar : frame_bars(r, t))
            painter.fillRect(bar.translated(-bounds.topLeft()), color);
    }
    wl_shm_pool *pool = wl_shm_create_pool(p->shm, fd, int32_t(p->bytes));
    p->buffer = wl_shm_pool_create_buffer(pool, 0, pixels.width(), pixels.height(), stride, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
    // request was queued, so both can be let go here.
    wl_shm_pool_destroy(pool);
    close(fd);

    // The acknowledgement must come before the commit that shows the picture, and the scale
    // belongs to that same commit: 816 by 616 pixels at scale 2 give the 408 by 308 surface asked
    // for.
    wl_proxy_marshal_flags(p->layer_surface, ACK_CONFIGURE, nullptr, version, 0, p->serial);
    wl_surface_set_buffer_scale(p->surface, scale);
    wl_surface_attach(p->surface, p->buffer, 0, 0);
    // Damage is given in surface units and clipped to the surface, so the largest value simply
    // means everything.
    wl_surface_damage(p->surface, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(p->surface);
    // Makes sure the compositor has handled the commit, and catches a protocol error or a close
    // before success is reported.
    if (wl_display_roundtrip(p->display) < 0 || p->closed)
        return nullptr;

    // Later events (a new configure, the buffer's release) are read as they come.
    Parts *raw = p.get();
    p->notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(p->display), QSocketNotifier::Read);
    // The raw pointer is good for as long as the notifier lives, because Parts owns the notifier
    // and destroys it first.
    QObject::connect(p->notifier.get(), &QSocketNotifier::activated, p->notifier.get(), [raw] {
        // A negative result means the connection is lost. Its descriptor would stay readable and
        // fire without end, so the notifier is switched off.
        if (wl_display_dispatch(raw->display) < 0)
            raw->notifier->setEnabled(false);
        else
            wl_display_flush(raw->display);
    });
    return std::unique_ptr<LayerFrame>(new LayerFrame(std::move(p)));
}

} // namespace vexmira
