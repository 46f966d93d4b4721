/*
 * Lists Qt's screens and gives each a name and identity numbers read from its monitor's EDID.
 * displays() first makes sure the screens are watched, then takes each screen's EDID from a cache
 * or, on a miss, from the X server through edidForScreen(), and lets KavioEDID::parse() decode it.
 * Signals from Qt empty the whole cache when the set of screens or a geometry changes. Screens
 * without a readable EDID stay in the list under the name Qt gives them.
 */
#include "Outputs/KavioDisplayList.h"

#include "GpuDisplayLink.h"
#include "Log.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <QScreen>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace KavioEDID {

std::optional<Identity> parse(const QByteArray& edid)
{
    static const unsigned char header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (edid.size() < 128 || std::memcmp(edid.constData(), header, 8) != 0)
        return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(edid.constData());
    unsigned sum = 0;
    for (int i = 0; i < 128; ++i)
        sum += b[i];
    // The block's last byte is chosen so that all 128 add up to a multiple of 256: a sum of 0x1A00
    // passes, 0x1A01 does not.
    if ((sum & 0xff) != 0)
        return std::nullopt;
    Identity id;
    // The vendor has its high byte first, the model and serial their low byte first: bytes 12 34
    // (hex) read as 0x1234 for a vendor but 0x3412 for a model.
    id.vendor = std::uint32_t(b[8]) << 8 | b[9];
    id.model = std::uint32_t(b[10]) | std::uint32_t(b[11]) << 8;
    id.serial = std::uint32_t(b[12]) | std::uint32_t(b[13]) << 8 | std::uint32_t(b[14]) << 16 | std::uint32_t(b[15]) << 24;
    // Four descriptors of 18 bytes start at 54, 72, 90 and 108; the last ends at byte 125, within
    // the checked 128. Two leading zero bytes mark a descriptor that is not a timing, and 0xfc
    // marks the product name.
    for (int d = 54; d <= 108; d += 18) {
        if (b[d] == 0 && b[d + 1] == 0 && b[d + 3] == 0xfc) {
            // The text fills the 13 bytes after the 5-byte head. A shorter name ends in a newline,
            // and one of full length has none, so then all 13 are taken.
            QByteArray text(reinterpret_cast<const char*>(b + d + 5), 13);
            const int end = text.indexOf('\n');
            id.productName = QString::fromLatin1(end >= 0 ? text.left(end) : text).trimmed();
            break;
        }
    }
    return id;
}

}  // namespace KavioEDID

QByteArray KavioSystemDisplayList::edidForScreen(const QScreen* screen)
{
    // Null when Qt does not run on X11; the screen then simply has no EDID.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return {};
    const QByteArray outputName = screen->name().toUtf8();
    QByteArray edid;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    // The 1 asks for the atom only if it already exists. If it does not, no output can carry the
    // property and the search ends here. XCB replies are allocated with malloc, so each is
    // released with std::free.
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, 4, "EDID"), nullptr);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        std::free(atom);
        return {};
    }
    for (auto roots = xcb_setup_roots_iterator(setup); roots.rem && edid.isEmpty(); xcb_screen_next(&roots)) {
        auto* resources = xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, roots.data->root), nullptr);
        if (!resources)
            continue;
        const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(resources);
        for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources) && edid.isEmpty(); ++i) {
            auto* info = xcb_randr_get_output_info_reply(
                connection, xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp), nullptr);
            if (!info)
                continue;
            // The name is not null-terminated, so its length is passed along, and it is copied
            // because it lies inside `info`, which is freed next.
            const QByteArray name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                                  xcb_randr_get_output_info_name_length(info));
            std::free(info);
            if (name != outputName)
                continue;
            // The length counts 4-byte units: 256 of them allow 1024 bytes, a base block and up to
            // seven extensions.
            auto* property = xcb_randr_get_output_property_reply(
                connection,
                xcb_randr_get_output_property(connection, outputs[i], atom->atom, XCB_ATOM_ANY, 0, 256, 0, 0),
                nullptr);
            if (property) {
                edid = QByteArray(reinterpret_cast<const char*>(xcb_randr_get_output_property_data(property)),
                                  xcb_randr_get_output_property_data_length(property));
                std::free(property);
            }
        }
        // Freed only after the loop, since `outputs` points into this reply.
        std::free(resources);
    }
    std::free(atom);
    return edid;
}

KavioSystemDisplayList::KavioSystemDisplayList() = default;
KavioSystemDisplayList::~KavioSystemDisplayList() = default;

void KavioSystemDisplayList::watchScreens() const
{
    if (screenWatch_)
        return;
    // Serves as the context of the connections below: when it is destroyed with this list, Qt cuts
    // them, so no lambda runs with a dangling `this`.
    screenWatch_ = std::make_unique<QObject>();
    QObject* watch = screenWatch_.get();
    const auto forget = [this] { edids_.clear(); };
    const auto watchGeometry = [watch, forget](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, watch, forget);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchGeometry(screen);
    // The loop above reaches only the screens present now, so a later one gets its geometry
    // connection here.
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, watch, [forget, watchGeometry](QScreen* screen) {
        forget();
        watchGeometry(screen);
    });
    // The cache is keyed by address. Without this, a new screen allocated where a removed one was
    // could be given the old monitor's EDID.
    QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, watch, forget);
}

std::vector<KavioDisplay> KavioSystemDisplayList::displays() const
{
    std::vector<KavioDisplay> list;
    if (!qGuiApp)
        return list;
    watchScreens();
    QScreen* primary = QGuiApplication::primaryScreen();
    for (QScreen* screen : QGuiApplication::screens()) {
        KavioDisplay display;
        display.screen = screen;
        display.frame = screen->geometry();
        display.isMain = screen == primary;
        display.info.displayid = GpuDisplays::displayIdForScreen(screen);
        display.name = screen->model().isEmpty() ? screen->name() : screen->model();
        // An empty result is cached too, so a screen without an EDID does not cost X round trips
        // at each call.
        auto known = edids_.constFind(screen);
        if (known == edids_.constEnd())
            known = edids_.insert(screen, edidForScreen(screen));
        const QByteArray& edid = *known;
        // The name set above is replaced only by a product name that is not empty. An absent EDID
        // passes silently, while bytes that fail the parse are logged, at each call since only the
        // raw bytes are cached.
        if (const auto identity = KavioEDID::parse(edid)) {
            display.info.vendor = identity->vendor;
            display.info.model = identity->model;
            display.info.serial = identity->serial;
            if (!identity->productName.isEmpty())
                display.name = identity->productName;
        } else if (!edid.isEmpty()) {
            KLOG_ERROR("unreadable EDID of {} ({} bytes), ignored", screen->name().toStdString(), edid.size());
        }
        list.push_back(display);
    }
    return list;
}
