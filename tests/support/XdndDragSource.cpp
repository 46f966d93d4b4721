// Drags files onto a window of another process with the X drag-and-drop protocol, as a file
// manager does: a program of its own, so the target gets the protocol's client messages and
// fetches the files through the X selection, and never the shortcut a toolkit takes within one
// process.
//
//   xdnd-drag-source X Y FILE...
//
// On $DISPLAY: owns "XdndSelection", finds the top-level window under the root point (X, Y) that
// takes drops ("XdndAware"), enters it, moves up to the point in a few steps (each answered by
// "XdndStatus" before the next), drops, and answers the target's requests for "text/uri-list"
// until "XdndFinished". Every wait is bounded. Exit status 0 when the target took the files;
// otherwise a line on the standard error says what went wrong.

#include <xcb/xcb.h>

#include <poll.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kVersion = 5;
constexpr std::chrono::seconds kAnswerTime{20};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&free)>;

[[noreturn]] void fail(int status, const std::string& why)
{
    std::fprintf(stderr, "xdnd-drag-source: %s\n", why.c_str());
    std::exit(status);
}

// A file path as a URI of text/uri-list: every byte but the unreserved ones and '/' escaped.
std::string fileUri(const std::string& path)
{
    std::string uri = "file://";
    for (const unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("-._~/", c))
            uri += char(c);
        else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        }
    }
    return uri;
}

class DragSource {
public:
    DragSource(int x, int y, std::string uriList) : x_(x), y_(y), uriList_(std::move(uriList))
    {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_))
            fail(2, "cannot open the display");
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        // Never mapped: it only sends and takes the protocol's messages.
        window_ = xcb_generate_id(c_);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        for (Atom& a : atoms_)
            a.cookie = xcb_intern_atom(c_, 0, uint16_t(std::strlen(a.name)), a.name);
        for (Atom& a : atoms_) {
            const Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, a.cookie, nullptr), &free);
            if (!r)
                fail(2, std::string("no atom ") + a.name);
            a.atom = r->atom;
        }
    }
    ~DragSource() { xcb_disconnect(c_); }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    int run()
    {
        time_ = serverTime();
        xcb_set_selection_owner(c_, window_, atom(kSelection), time_);
        const Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, atom(kSelection)), nullptr), &free);
        if (!owner || owner->owner != window_)
            fail(2, "cannot own XdndSelection");
        const auto [target, targetVersion] = targetUnderPoint();
        target_ = target;
        version_ = std::min(kVersion, targetVersion);
        send(kEnter, {window_, version_ << 24, atom(kUriList), 0, 0});
        // From a little to the left up to the point, as a pointer comes in.
        bool accepted = false;
        for (const int before : {20, 10, 0}) {
            send(kPosition, {window_, 0, uint32_t(((x_ - before) << 16) | (y_ & 0xffff)), time_, atom(kActionCopy)});
            const xcb_client_message_event_t status = awaitMessage(kStatus, "XdndStatus");
            accepted = status.data.data32[1] & 1;
        }
        if (!accepted) {
            send(kLeave, {window_, 0, 0, 0, 0});
            xcb_flush(c_);
            fail(3, "the window refused the drop");
        }
        send(kDrop, {window_, 0, time_, 0, 0});
        const xcb_client_message_event_t finished = awaitMessage(kFinished, "XdndFinished");
        if (version_ >= 5 && !(finished.data.data32[1] & 1))
            fail(4, "the window finished without taking the files");
        return 0;
    }

private:
    enum AtomName { kAware, kSelection, kEnter, kPosition, kStatus, kLeave, kDrop, kFinished, kActionCopy, kUriList, kTargets, kAtomCount };
    struct Atom {
        const char* name;
        xcb_intern_atom_cookie_t cookie{};
        xcb_atom_t atom = XCB_ATOM_NONE;
    };

    xcb_atom_t atom(AtomName n) const { return atoms_[n].atom; }

    // A server time stamp, as an event of this client's own carries one.
    xcb_timestamp_t serverTime()
    {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "Files");
        xcb_flush(c_);
        for (;;) {
            const Reply<xcb_generic_event_t> e(nextEvent("the server's time"), &free);
            if ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY)
                return reinterpret_cast<xcb_property_notify_event_t*>(e.get())->time;
        }
    }

    // The top-level window under the point that says it takes drops, down through a window
    // manager's frame; its protocol version.
    std::pair<xcb_window_t, uint32_t> targetUnderPoint()
    {
        xcb_window_t window = root_;
        for (;;) {
            const Reply<xcb_translate_coordinates_reply_t> t(
                xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, root_, window, int16_t(x_), int16_t(y_)),
                                                nullptr),
                &free);
            if (!t || t->child == XCB_WINDOW_NONE)
                fail(2, "no window under (" + std::to_string(x_) + ", " + std::to_string(y_) + ") takes drops");
            window = t->child;
            const Reply<xcb_get_property_reply_t> aware(
                xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(kAware), XCB_ATOM_ATOM, 0, 1), nullptr),
                &free);
            if (aware && aware->type == XCB_ATOM_ATOM && xcb_get_property_value_length(aware.get()) >= 4) {
                const uint32_t version = *static_cast<const uint32_t*>(xcb_get_property_value(aware.get()));
                if (version < 3)
                    fail(2, "the window under the point speaks version " + std::to_string(version) + " only");
                return {window, version};
            }
        }
    }

    void send(AtomName type, const std::array<uint32_t, 5>& data)
    {
        xcb_client_message_event_t m{};
        m.response_type = XCB_CLIENT_MESSAGE;
        m.format = 32;
        m.window = target_;
        m.type = atom(type);
        std::copy(data.begin(), data.end(), m.data.data32);
        xcb_send_event(c_, 0, target_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
        xcb_flush(c_);
    }

    // The target's next message of `type`, the selection requests before it answered.
    xcb_client_message_event_t awaitMessage(AtomName type, const char* what)
    {
        for (;;) {
            const Reply<xcb_generic_event_t> e(nextEvent(what), &free);
            const uint8_t kind = e->response_type & 0x7f;
            if (kind == XCB_SELECTION_REQUEST)
                answer(*reinterpret_cast<xcb_selection_request_event_t*>(e.get()));
            else if (kind == XCB_CLIENT_MESSAGE) {
                const auto& m = *reinterpret_cast<xcb_client_message_event_t*>(e.get());
                if (m.type == atom(type) && m.data.data32[0] == target_)
                    return m;
            }
        }
    }

    // Hands the files over as text/uri-list (or says which types there are); refuses the rest.
    void answer(const xcb_selection_request_event_t& request)
    {
        const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = XCB_ATOM_NONE;
        if (request.selection == atom(kSelection) && request.target == atom(kUriList)) {
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, atom(kUriList), 8,
                                uint32_t(uriList_.size()), uriList_.data());
            notify.property = property;
        } else if (request.selection == atom(kSelection) && request.target == atom(kTargets)) {
            const std::array<xcb_atom_t, 2> types{atom(kTargets), atom(kUriList)};
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(types.size()), types.data());
            notify.property = property;
        }
        xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
    }

    // The next event, waited for no longer than the bound.
    xcb_generic_event_t* nextEvent(const char* what)
    {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
        for (;;) {
            if (xcb_generic_event_t* e = xcb_poll_for_event(c_))
                return e;
            if (xcb_connection_has_error(c_))
                fail(2, "the display closed the connection");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                fail(5, std::string("no ") + what + " within " + std::to_string(kAnswerTime.count()) + " s");
            pollfd readable{xcb_get_file_descriptor(c_), POLLIN, 0};
            poll(&readable, 1, int(left.count()));
        }
    }

    int x_;
    int y_;
    std::string uriList_;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    xcb_window_t window_ = XCB_WINDOW_NONE;
    xcb_window_t target_ = XCB_WINDOW_NONE;
    uint32_t version_ = kVersion;
    xcb_timestamp_t time_ = XCB_CURRENT_TIME;
    std::array<Atom, kAtomCount> atoms_{{{"XdndAware"},
                                         {"XdndSelection"},
                                         {"XdndEnter"},
                                         {"XdndPosition"},
                                         {"XdndStatus"},
                                         {"XdndLeave"},
                                         {"XdndDrop"},
                                         {"XdndFinished"},
                                         {"XdndActionCopy"},
                                         {"text/uri-list"},
                                         {"TARGETS"}}};
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: xdnd-drag-source X Y FILE...\n");
        return 2;
    }
    std::string uriList;
    for (int n = 3; n < argc; ++n)
        uriList += fileUri(argv[n]) + "\r\n";
    DragSource source(std::atoi(argv[1]), std::atoi(argv[2]), uriList);
    return source.run();
}
