// The wait window's surface on an X server: a window of a private xcb connection, opened and
// used by the window thread.

#include "WaitSurface.h"

#include "WindowThread.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Written into WM_CLASS as the class name, after the title as the instance name.
const char kWindowClass[] = "Class Window of TThreadWindow (new)";

// The X surface: a window of a private xcb connection, opened and used by the window thread.
class TX11WaitSurface final : public TWaitSurface {
public:
    // Only stores the display name; connecting waits for Open, which runs on the window thread.
    explicit TX11WaitSurface(QByteArray display) : display_(std::move(display)) {}
    // Close makes destroying an open surface also destroy its window and disconnect.
    ~TX11WaitSurface() override { Close(); }

    bool Open() override {
        int screenNo = 0;
        // xcb_connect reports failure through xcb_connection_has_error on the connection it
        // returns, and that connection must still be disconnected.
        conn_ = xcb_connect(display_.isEmpty() ? nullptr : display_.constData(), &screenNo);
        if (!conn_ || xcb_connection_has_error(conn_)) {
            if (conn_)
                xcb_disconnect(conn_);
            conn_ = nullptr;
            return false;
        }
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        // Steps through the root screens to the screen number that the display name selected.
        for (int i = 0; i < screenNo && it.rem; ++i)
            xcb_screen_next(&it);
        screen_ = it.data;
        depth_ = screen_->root_depth;
        // The pixmap format matching the root depth gives the bits per pixel and scanline pad that
        // Present lays its rows out with.
        for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
            if (f.data->depth == depth_) {
                bpp_ = f.data->bits_per_pixel;
                pad_ = f.data->scanline_pad;
            }
        }
        msbFirst_ = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
        // Only 32-bit pixels of depth 24 or 32 and 16-bit pixels of depth 16 are accepted: Present
        // copies QImage RGB32 or RGB16 rows straight into the request. For any other screen the
        // connection is closed before raising.
        const bool truecolor32 = bpp_ == 32 && (depth_ == 24 || depth_ == 32);
        const bool truecolor16 = bpp_ == 16 && depth_ == 16;
        if (!truecolor32 && !truecolor16) {
            Close();
            throw EThreadWindow(
                QStringLiteral("Unsupported X screen: depth %1, %2 bits per pixel").arg(depth_).arg(bpp_));
        }
        // The server states its maximum request length in 4-byte units.
        maxRequestBytes_ = std::size_t(xcb_get_maximum_request_length(conn_)) * 4;
        const char* names[] = {"_NET_WM_WINDOW_OPACITY",
                               "_NET_WM_NAME",
                               "UTF8_STRING",
                               "_NET_WM_WINDOW_TYPE",
                               "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                               "_NET_WM_STATE",
                               "_NET_WM_STATE_ABOVE",
                               "_NET_WM_STATE_SKIP_TASKBAR"};
        // Every intern request is sent before any reply is awaited, so the eight lookups cost one
        // round trip instead of eight. The names must stay in the order of the atom enum.
        xcb_intern_atom_cookie_t cookies[kAtoms];
        for (int i = 0; i < kAtoms; ++i)
            cookies[i] = xcb_intern_atom(conn_, 0, std::uint16_t(std::strlen(names[i])), names[i]);
        for (int i = 0; i < kAtoms; ++i) {
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookies[i], nullptr);
            // An atom the server does not know stays XCB_ATOM_NONE; SetOpacity checks for this.
            atoms_[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
        }
        return true;
    }

    // Does nothing when not connected, so Close may be called again, as the destructor does.
    void Close() override {
        if (!conn_)
            return;
        DestroyWindow();
        xcb_disconnect(conn_);
        conn_ = nullptr;
    }

    int EventFd() const override { return conn_ ? xcb_get_file_descriptor(conn_) : -1; }

    // Skipped events go round the loop, so false means the queue is empty. A broken connection
    // raises instead of returning false forever.
    bool PollEvent(TSurfaceEvent& e) override {
        for (;;) {
            xcb_generic_event_t* raw = xcb_poll_for_event(conn_);
            if (!raw) {
                if (xcb_connection_has_error(conn_))
                    throw EThreadWindow(QStringLiteral("The connection to the X display was lost"));
                return false;
            }
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> ev(raw, &std::free);
            // Masking with 0x7F clears the X protocol flag that marks events sent with SendEvent,
            // so those events are handled like the server's own.
            switch (raw->response_type & 0x7F) {
            case XCB_EXPOSE: {
                auto* x = reinterpret_cast<xcb_expose_event_t*>(raw);
                e = {TSurfaceEvent::Expose, x->window, QRect(x->x, x->y, x->width, x->height), {}, {}};
                return true;
            }
            case XCB_BUTTON_PRESS:
            case XCB_BUTTON_RELEASE: {
                auto* b = reinterpret_cast<xcb_button_press_event_t*>(raw);
                // Only the first (left) button is reported; other buttons and the wheel are
                // skipped.
                if (b->detail != XCB_BUTTON_INDEX_1)
                    continue;
                e = {(raw->response_type & 0x7F) == XCB_BUTTON_PRESS ? TSurfaceEvent::ButtonPress
                                                                     : TSurfaceEvent::ButtonRelease,
                     b->event,
                     {},
                     QPoint(b->event_x, b->event_y),
                     QPoint(b->root_x, b->root_y)};
                return true;
            }
            case XCB_MAP_NOTIFY:
                e = {TSurfaceEvent::Mapped,
                     reinterpret_cast<xcb_map_notify_event_t*>(raw)->window,
                     {},
                     {},
                     {}};
                return true;
            case XCB_UNMAP_NOTIFY:
                e = {TSurfaceEvent::Unmapped,
                     reinterpret_cast<xcb_unmap_notify_event_t*>(raw)->window,
                     {},
                     {},
                     {}};
                return true;
            // Partly and fully obscured states both become Obscured; becoming unobscured is not
            // reported.
            case XCB_VISIBILITY_NOTIFY: {
                auto* v = reinterpret_cast<xcb_visibility_notify_event_t*>(raw);
                if (v->state == XCB_VISIBILITY_UNOBSCURED)
                    continue;
                e = {TSurfaceEvent::Obscured, v->window, {}, {}, {}};
                return true;
            }
            default:
                continue; // errors of requests on a window already gone, and the rest
            }
        }
    }

    void Flush() override {
        if (conn_)
            xcb_flush(conn_);
    }

    // screen_ is set only by a successful Open, so this must come after it.
    QSize ScreenSize() const override { return QSize(screen_->width_in_pixels, screen_->height_in_pixels); }

    // Override-redirect keeps the window manager from framing or moving the window. A background
    // of None keeps the server from clearing exposed parts before Present repaints them. Sizes are
    // at least 1 because X takes no zero width or height.
    std::uint32_t CreateWindow(const TRect& r, bool input, const QString& title) override {
        win_ = xcb_generate_id(conn_);
        const std::uint32_t mask =
            XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_SAVE_UNDER | XCB_CW_EVENT_MASK;
        const std::uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1, 1, EventMask(input)};
        xcb_create_window(conn_, XCB_COPY_FROM_PARENT, win_, screen_->root, std::int16_t(r.Left),
                          std::int16_t(r.Top), std::uint16_t(std::max(1, r.Width())),
                          std::uint16_t(std::max(1, r.Height())), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen_->root_visual, mask, values);
        const QByteArray latin = title.toLatin1();
        const QByteArray utf8 = title.toUtf8();
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            std::uint32_t(latin.size()), latin.constData());
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, atoms_[aNetWmName], atoms_[aUtf8String], 8,
                            std::uint32_t(utf8.size()), utf8.constData());
        // WM_CLASS holds two NUL-terminated strings: the instance name, which is the title, and
        // the class name.
        const QByteArray wmClass = latin + '\0' + QByteArray(kWindowClass) + '\0';
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            std::uint32_t(wmClass.size()), wmClass.constData());
        const xcb_atom_t type = atoms_[aTypeNotification];
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, atoms_[aWindowType], XCB_ATOM_ATOM, 32, 1,
                            &type);
        const xcb_atom_t state[] = {atoms_[aStateAbove], atoms_[aStateSkipTaskbar]};
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, atoms_[aState], XCB_ATOM_ATOM, 32, 2, state);
        gc_ = xcb_generate_id(conn_);
        const std::uint32_t gcValues[] = {0};
        // The drawing context is made with graphics exposures off, so drawing with it asks for no
        // exposure events.
        xcb_create_gc(conn_, gc_, win_, XCB_GC_GRAPHICS_EXPOSURES, gcValues);
        return win_;
    }

    // Flushing makes the window disappear at once even if the thread then waits. Clearing the ids
    // makes a second call do nothing.
    void DestroyWindow() override {
        if (!conn_ || !win_)
            return;
        xcb_free_gc(conn_, gc_);
        xcb_destroy_window(conn_, win_);
        xcb_flush(conn_);
        win_ = 0;
        gc_ = 0;
    }

    // The window is override-redirect, so mapping it does not go through the window manager, which
    // therefore does not focus it; Raise then puts it above its siblings.
    void ShowNoActivate() override {
        xcb_map_window(conn_, win_);
        Raise();
    }

    void Raise() override {
        const std::uint32_t above[] = {XCB_STACK_MODE_ABOVE};
        xcb_configure_window(conn_, win_, XCB_CONFIG_WINDOW_STACK_MODE, above);
    }

    void MoveWindow(const TRect& r) override {
        const std::uint32_t values[] = {
            std::uint32_t(std::int32_t(r.Left)), std::uint32_t(std::int32_t(r.Top)),
            std::uint32_t(std::max(1, r.Width())), std::uint32_t(std::max(1, r.Height()))};
        xcb_configure_window(conn_, win_,
                             XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                                 XCB_CONFIG_WINDOW_HEIGHT,
                             values);
    }

    // At 255 or more the property is removed, which leaves the window fully opaque. Lower values
    // are scaled to the full 32-bit range, with negatives taken as 0: alpha 128 gives 128 ×
    // 4294967295 / 255 = 2155905152. Nothing happens when the server lacks the atom.
    void SetOpacity(int alpha) override {
        if (atoms_[aOpacity] == XCB_ATOM_NONE)
            return;
        if (alpha >= 255) {
            xcb_delete_property(conn_, win_, atoms_[aOpacity]);
            return;
        }
        const std::uint32_t value = std::uint32_t(std::uint64_t(std::max(0, alpha)) * 0xFFFFFFFFull / 255);
        xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, win_, atoms_[aOpacity], XCB_ATOM_CARDINAL, 32, 1,
                            &value);
    }

    // Without the button masks this connection receives no press or release events for the window.
    void SetInputEnabled(bool enabled) override {
        const std::uint32_t values[] = {EventMask(enabled)};
        xcb_change_window_attributes(conn_, win_, XCB_CW_EVENT_MASK, values);
    }

    // On 16-bit screens the image is first converted to RGB16. Each rectangle of the region is
    // clipped to the image and sent in bands of rows small enough for one request.
    void Present(const QImage& image, const QRegion& region) override {
        const QImage source = bpp_ == 16 ? image.convertToFormat(QImage::Format_RGB16) : image;
        const int bytesPerPixel = bpp_ / 8;
        for (const QRect& part : region) {
            const QRect r = part & source.rect();
            if (r.isEmpty())
                continue;
            // Row bytes are rounded up to the scanline pad. With 32 bits and a pad of 32, a width
            // of 101 gives 404 bytes. With 16 bits it gives 204 bytes for 202 bytes of pixels, and
            // the 2 padding bytes stay zero.
            const int stride = ((r.width() * bpp_ + pad_ - 1) / pad_) * pad_ / 8;
            // 64 bytes are left for the request header. With a maximum of 262140 bytes and a
            // stride of 404, (262140 − 64) / 404 gives 648 rows per request. At least one row is
            // always sent.
            const int rowsPerRequest = std::max<int>(1, int((maxRequestBytes_ - 64) / std::size_t(stride)));
            for (int y = r.top(); y <= r.bottom(); y += rowsPerRequest) {
                const int rows = std::min(rowsPerRequest, r.bottom() + 1 - y);
                QByteArray data(stride * rows, '\0');
                for (int i = 0; i < rows; ++i) {
                    const uchar* from = source.constScanLine(y + i) + r.left() * bytesPerPixel;
                    char* to = data.data() + i * stride;
                    std::memcpy(to, from, std::size_t(r.width() * bytesPerPixel));
                    // For a server that wants the most significant byte first, each pixel's bytes
                    // are reversed in place.
                    if (msbFirst_)
                        SwapPixels(to, r.width());
                }
                xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, win_, gc_, std::uint16_t(r.width()),
                              std::uint16_t(rows), std::int16_t(r.left()), std::int16_t(y), 0, depth_,
                              std::uint32_t(data.size()),
                              reinterpret_cast<const std::uint8_t*>(data.constData()));
            }
        }
    }

    // This is a round trip to the server; a missing reply gives (0, 0).
    QPoint CursorPos() override {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(conn_, xcb_query_pointer(conn_, screen_->root), nullptr);
        QPoint p = reply ? QPoint(reply->root_x, reply->root_y) : QPoint();
        std::free(reply);
        return p;
    }

private:
    // Indexes into atoms_, in the same order as the names interned in Open; kAtoms is the number
    // of atoms.
    enum {
        aOpacity,
        aNetWmName,
        aUtf8String,
        aWindowType,
        aTypeNotification,
        aState,
        aStateAbove,
        aStateSkipTaskbar,
        kAtoms
    };

    // Exposure, structure (map and unmap) and visibility changes are always selected; button
    // events only while the window takes input.
    static std::uint32_t EventMask(bool input) {
        std::uint32_t mask =
            XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_VISIBILITY_CHANGE;
        if (input)
            mask |= XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE;
        return mask;
    }

    // Reverses the bytes of each of count pixels in the row.
    void SwapPixels(char* row, int count) const {
        const int n = bpp_ / 8;
        for (int i = 0; i < count; ++i)
            std::reverse(row + i * n, row + (i + 1) * n);
    }

    QByteArray display_;
    xcb_connection_t* conn_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    xcb_window_t win_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::uint8_t depth_ = 0;
    int bpp_ = 0;
    int pad_ = 32;
    bool msbFirst_ = false;
    std::size_t maxRequestBytes_ = 0;
    xcb_atom_t atoms_[kAtoms] = {};
};

} // namespace

// Creating the surface does not connect; Open does.
std::shared_ptr<TWaitSurface> MakeX11WaitSurface(const QByteArray& Display) {
    return std::make_shared<TX11WaitSurface>(Display);
}
