// A clipboard manager as desktops run one, for the end-to-end tests: it owns CLIPBOARD_MANAGER, and when
// a quitting program asks it to SAVE_TARGETS it fetches the clipboard's TARGETS and then every target,
// one by one (INCR transfers included), writes the image/png bytes to <out-file>, answers the program,
// and from then on owns CLIPBOARD and serves the saved picture (TARGETS and image/png).
//
// The hand-over counts only when the program is still there at its end (a quitting program waits a few
// seconds at most): otherwise, or when a conversion stays unanswered for 10 s, it prints "abandoned"
// and keeps nothing.
//
// Usage: clipboard_manager_stand_in <out-file>
// Prints "ready" once it owns CLIPBOARD_MANAGER, one "target <name> <bytes>|refused" line per fetched
// target, and "saved <bytes>" once the program was answered. Runs until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

enum class State { Idle, WantTargets, WantData, IncrData, Serving };

struct Manager {
    Display *dpy = nullptr;
    Window win = 0;
    Atom manager = 0, save_targets = 0, clipboard = 0, targets = 0, multiple = 0, timestamp = 0, del = 0,
         incr = 0, png_type = 0, prop = 0;
    const char *out_path = nullptr;
    State state = State::Idle;

    // The request being served: who asked to save, and on which property.
    Window save_requestor = 0;
    Atom save_property = 0;
    Time save_time = 0;

    std::vector<Atom> queue;
    std::size_t queue_at = 0;
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> png;
    bool have_png = false;

    // Reads the whole property into `bytes` (appending) and deletes it; its type.
    Atom read_property() {
        Atom type = None;
        long offset = 0;
        for (;;) {
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *got = nullptr;
            if (XGetWindowProperty(dpy, win, prop, offset, 1 << 20, False, AnyPropertyType, &type, &format, &items,
                                   &after, &got) != Success)
                return None;
            // Xlib hands 32-bit items over as longs.
            const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format) / 8;
            if (got) {
                bytes.insert(bytes.end(), got, got + items * unit);
                XFree(got);
            }
            offset += long(format == 32 ? items : items * unit / 4);
            if (after == 0)
                break;
        }
        XDeleteProperty(dpy, win, prop);
        return type;
    }

    void answer(Window requestor, Atom selection, Atom target, Atom property, Time time) {
        XEvent reply;
        std::memset(&reply, 0, sizeof reply);
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = dpy;
        reply.xselection.requestor = requestor;
        reply.xselection.selection = selection;
        reply.xselection.target = target;
        reply.xselection.property = property;
        reply.xselection.time = time;
        XSendEvent(dpy, requestor, False, NoEventMask, &reply);
        XFlush(dpy);
    }

    void fetch_next() {
        if (queue_at < queue.size()) {
            bytes.clear();
            XConvertSelection(dpy, clipboard, queue[queue_at], prop, win, CurrentTime);
            XFlush(dpy);
            state = State::WantData;
            return;
        }
        // The program gave up waiting and ended before the manager had everything: the hand-over failed,
        // and the clipboard is empty now.
        if (XGetSelectionOwner(dpy, clipboard) == None) {
            std::printf("abandoned\n");
            std::fflush(stdout);
            state = State::Idle;
            return;
        }
        // Everything fetched: keep the picture, answer the program, own the clipboard.
        if (have_png) {
            if (FILE *f = std::fopen(out_path, "wb")) {
                std::fwrite(png.data(), 1, png.size(), f);
                std::fclose(f);
            }
        }
        answer(save_requestor, manager, save_targets, save_property, save_time);
        XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
        XFlush(dpy);
        std::printf("saved %zu\n", have_png ? png.size() : std::size_t(0));
        std::fflush(stdout);
        state = State::Serving;
    }

    void finish_target(bool refused) {
        char *name = XGetAtomName(dpy, queue[queue_at]);
        if (refused)
            std::printf("target %s refused\n", name);
        else
            std::printf("target %s %zu\n", name, bytes.size());
        std::fflush(stdout);
        XFree(name);
        if (!refused && queue[queue_at] == png_type) {
            png = bytes;
            have_png = true;
        }
        ++queue_at;
        fetch_next();
    }

    void on_request(const XSelectionRequestEvent &r) {
        Atom property = r.property != None ? r.property : r.target;
        if (r.selection == clipboard && state == State::Serving && r.target == targets) {
            const long list[] = {long(targets), long(png_type)};
            XChangeProperty(dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(list), 2);
        } else if (r.selection == clipboard && state == State::Serving && r.target == png_type && have_png) {
            XChangeProperty(dpy, r.requestor, property, png_type, 8, PropModeReplace, png.data(), int(png.size()));
        } else if (r.selection == manager && r.target == save_targets && state == State::Idle) {
            save_requestor = r.requestor;
            save_property = property;
            save_time = r.time;
            bytes.clear();
            XConvertSelection(dpy, clipboard, targets, prop, win, CurrentTime);
            XFlush(dpy);
            state = State::WantTargets;
            return; // answered once everything is fetched
        } else {
            property = None;
        }
        answer(r.requestor, r.selection, r.target, property, r.time);
    }

    void on_notify(const XSelectionEvent &e) {
        if (state == State::WantTargets && e.target == targets) {
            bytes.clear();
            if (e.property != None)
                read_property();
            queue.clear();
            queue_at = 0;
            const std::size_t n = bytes.size() / sizeof(long);
            for (std::size_t i = 0; i < n; ++i) {
                long value = 0;
                std::memcpy(&value, bytes.data() + i * sizeof(long), sizeof(long));
                const Atom a = Atom(value);
                if (a != targets && a != multiple && a != timestamp && a != save_targets && a != del)
                    queue.push_back(a);
            }
            fetch_next();
        } else if (state == State::WantData) {
            if (e.property == None) {
                finish_target(true);
                return;
            }
            if (read_property() == incr) {
                bytes.clear();
                state = State::IncrData; // the pieces follow as new values of the property
                return;
            }
            finish_target(false);
        }
    }

    void on_property(const XPropertyEvent &e) {
        if (state != State::IncrData || e.atom != prop || e.state != PropertyNewValue)
            return;
        const std::size_t before = bytes.size();
        read_property();
        if (bytes.size() == before)
            finish_target(false); // a piece of no bytes ends the transfer
    }
};

// Errors about windows of programs that ended meanwhile are expected here.
int ignore_error(Display *, XErrorEvent *) {
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <out-file>\n", argv[0]);
        return 2;
    }
    Manager m;
    m.out_path = argv[1];
    m.dpy = XOpenDisplay(nullptr);
    if (!m.dpy) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignore_error);
    m.win = XCreateSimpleWindow(m.dpy, DefaultRootWindow(m.dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(m.dpy, m.win, PropertyChangeMask);
    const auto atom = [&m](const char *name) { return XInternAtom(m.dpy, name, False); };
    m.manager = atom("CLIPBOARD_MANAGER");
    m.save_targets = atom("SAVE_TARGETS");
    m.clipboard = atom("CLIPBOARD");
    m.targets = atom("TARGETS");
    m.multiple = atom("MULTIPLE");
    m.timestamp = atom("TIMESTAMP");
    m.del = atom("DELETE");
    m.incr = atom("INCR");
    m.png_type = atom("image/png");
    m.prop = atom("VEXMIRA_TEST_MANAGER_DATA");
    XSetSelectionOwner(m.dpy, m.manager, m.win, CurrentTime);
    if (XGetSelectionOwner(m.dpy, m.manager) != m.win) {
        std::fprintf(stderr, "cannot own CLIPBOARD_MANAGER\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        // A conversion the program never answers (it ended while it was asked) ends the hand-over
        // after a while, as a desktop's manager gives up.
        if (XPending(m.dpy) == 0) {
            pollfd watch{ConnectionNumber(m.dpy), POLLIN, 0};
            if (::poll(&watch, 1, 10000) == 0 && m.state != State::Idle && m.state != State::Serving) {
                std::printf("abandoned (no answer)\n");
                std::fflush(stdout);
                m.state = State::Idle;
            }
            continue;
        }
        XEvent ev;
        XNextEvent(m.dpy, &ev);
        if (ev.type == SelectionRequest)
            m.on_request(ev.xselectionrequest);
        else if (ev.type == SelectionNotify)
            m.on_notify(ev.xselection);
        else if (ev.type == PropertyNotify)
            m.on_property(ev.xproperty);
    }
}
