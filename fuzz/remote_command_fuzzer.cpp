// Fuzzes what the program does with the commands its surfaces have decoded, against a list of
// three still cues: OSC messages to cues (every cue setter and toggle, by index, cue ID or role,
// with any argument type), HyperDeck clip numbers and timecodes, plays and stops, and network-link
// packets as the clock takes them (following a master, or as a backup). The script's commands are
// then brought into effect; every one must be in effect within the transport's own bound, every
// value of every cue must stay a number within its range (opacity 0..1, gain 0..2, speed 1..1200),
// no feedback skip a command set may be left waiting (a refused value must change nothing), the
// clock must stand at a time of the show, and the list must save.
//
// Input: steps until the end, each an operation byte and its fields:
//   0 OSC datagram [n][n bytes], decoded by liblo as the OSC input decodes it;
//   1 HyperDeck "goto: clip id:" [8 bytes, big-endian];
//   2 HyperDeck "goto: timecode:" [n][n bytes of text];
//   3 network-link packet [backup?][n][n bytes];
//   4 HyperDeck play (odd flag byte) or stop [flag];
//   5 a cue's own command [cue: 0 none, 1-3][command][type][value], the command one of the
//     addresses the cue registers in the query server, the argument by type: 0 f [4 bytes],
//     1 d [8], 2 h [8], 3 i [4] (big-endian), 4 s [n][n bytes], 5 T, 6 F, 7 none.

#include "CueListFuzzSupport.h"
#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "KeyedArchive.h"
#include "OSCFuzzServer.h"
#include "QVTOSCDatagram.h"
#include "QVTOSCManager.h"
#include "QVTOSCQueryServer.h"
#include "Remote/KavioNMCManager.h"
#include "Remote/KavioOSCCueAddressing.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace {

KavioVideoItemManager* controllerInUse = nullptr;

void libloRefused(int, const char*, const char*) {}

// A cue's message as the application hands it on: a role is resolved against the list first.
int onMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message, void*)
{
    const QVariantMap info = QVTOSCDatagram::userInfoForMessage(path, types, argv, argc);
    const QString address = QString::fromUtf8(path);
    NotificationCenter& center = QVTOSCManager::sharedManager().oscKitNotificationCenter();
    if (!kavioAddressHasCueRole(address)) {
        center.post(address, nullptr, info);
        return 0;
    }
    for (const QString& cueAddress : kavioRewrittenCueAddresses(address, kavioCueListStateOf(*controllerInUse)))
        center.post(cueAddress, nullptr, info);
    return 0;
}

// As the OSC input takes a datagram.
void dispatch(std::span<const std::uint8_t> datagram)
{
    QVTOSCDatagram::dispatch(fuzz::oscServer(libloRefused, onMessage), reinterpret_cast<const char*>(datagram.data()), datagram.size());
}

QString text(fuzz::Input& input)
{
    const auto bytes = input.take(input.byte());
    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

std::uint64_t u64(fuzz::Input& input)
{
    std::uint64_t value = 0;
    for (int k = 0; k < 8; ++k)
        value = value << 8 | input.byte();
    return value;
}

// A cue's own command with one argument of the type the script names, serialised by liblo as a
// surface sends it.
std::vector<std::uint8_t> cueCommand(fuzz::Input& input, const std::vector<std::string>& commands)
{
    const int cue = input.byte() % 4;
    const std::string path = "/kavio/" + std::to_string(cue) + '/' + commands[input.byte() % commands.size()];
    lo_message message = lo_message_new();
    switch (input.byte() % 8) {
    case 0: lo_message_add_float(message, std::bit_cast<float>(std::uint32_t(u64(input) >> 32))); break;
    case 1: lo_message_add_double(message, std::bit_cast<double>(u64(input))); break;
    case 2: lo_message_add_int64(message, std::int64_t(u64(input))); break;
    case 3: lo_message_add_int32(message, std::int32_t(u64(input) >> 32)); break;
    case 4: lo_message_add_string(message, text(input).toUtf8().constData()); break;
    case 5: lo_message_add_true(message); break;
    case 6: lo_message_add_false(message); break;
    default: break;
    }
    std::vector<std::uint8_t> bytes(lo_message_length(message, path.c_str()));
    std::size_t size = bytes.size();
    lo_message_serialise(message, path.c_str(), bytes.data(), &size);
    lo_message_free(message);
    return bytes;
}

bool cueValuesAreInRange(const KavioVideoItem& cue)
{
    const KavioGeometryCrop crop = cue.geometryCrop();
    for (const float value : {cue.opacity(), cue.brightness(), cue.contrast(), cue.hue(), cue.saturation(),
                              cue.vibrance(), cue.volume(), cue.geometryScaleH(), cue.geometryScaleV(),
                              cue.geometryRotate(), cue.geometryPosX(), cue.geometryPosY(), crop.top, crop.right,
                              crop.bottom, crop.left})
        if (!std::isfinite(value))
            return false;
    return cue.opacity() >= 0 && cue.opacity() <= 1 && cue.volume() >= 0 && cue.volume() <= 2 &&
           cue.playbackRateAsPercent() >= 1 && cue.playbackRateAsPercent() <= 1200 &&
           !cue.opacityFeedbackShouldSkip() && !cue.brightnessFeedbackShouldSkip();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    fuzz::startCueListApplication(*argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static fuzz::CueList list;
    // The cues register their addresses here: what they answer to is the commands' list.
    static QVTOSCQueryServer query(QStringLiteral("Fuzz"), 0, QStringLiteral("/"), nullptr);
    list.controller->setOSCQueryServer(&query);
    static const QString pictures = [] {
        const QString folder = list.settings.filePath(QStringLiteral("pictures"));
        QDir().mkpath(folder);
        for (const auto colour : {Qt::red, Qt::green, Qt::blue}) {
            QImage picture(16, 9, QImage::Format_RGB32);
            picture.fill(colour);
            if (!picture.save(QDir(folder).filePath(QStringLiteral("%1.png").arg(int(colour)))))
                fuzz::brokenPromise();
        }
        return folder;
    }();
    KavioVideoItemManager& controller = *list.controller;
    controllerInUse = &controller;
    QStringList paths;
    for (const QString& name : QDir(pictures).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
        paths << QDir(pictures).filePath(name);
    // Every cue ready first: a goto to a cue still reading its picture is refused, as it should be.
    const auto listReady = [&controller] {
        if (controller.isLoadingCues())
            return false;
        const auto cues = controller.items();
        return std::all_of(cues->begin(), cues->end(), [](const auto& cue) { return cue->isReady(); });
    };
    if (!controller.createItemsWithPathes(paths) || !DispatchQueue::runMainUntil(listReady, 20))
        fuzz::brokenPromise();
    static const std::vector<std::string> commands = [] {
        std::vector<std::string> names;
        const nlohmann::json cue = nlohmann::json::parse(query.jsonForPath(QStringLiteral("/kavio/1")));
        for (const auto& [name, node] : cue.at("CONTENTS").items())
            names.push_back(name);
        if (names.empty())
            fuzz::brokenPromise();
        return names;
    }();
    const auto clock = controller.masterClock();
    // The clock runs, and jumps are open, once the list is shown (here, once it is made).
    clock->runClockRenderer();  // once: a running clock's thread goes on
    controller.handleEndOfTemporaryPlaybackStopWithCompletedHandler({});

    // The cue a "goto: clip id:" of the list asked for, while no later command may have moved the
    // show: that goto is the last word, and a stopped show must stand at its cue's start (one
    // played before it plays on from there, as its behaviour says).
    std::uint64_t lastWord = 0;  // none
    fuzz::Input input(data, size);
    while (!input.atEnd()) {
        const int operation = input.byte() % 6;
        if (operation != 4)
            lastWord = 0;
        switch (operation) {
        case 0:
            dispatch(input.take(input.byte()));
            break;
        case 1: {
            const std::uint64_t clip = u64(input);
            controller.hyperdeck_gotoClip(clip);
            if (clip >= 1 && clip <= controller.items()->size())
                lastWord = clip;
            break;
        }
        case 2:
            controller.hyperdeck_gotoWithTimecode(text(input));
            break;
        case 3: {
            KavioNMCManager::sharedManager().setIsKavioBackup(input.byte() % 2 == 1);
            clock->receivedNMCMessage(input.take(input.byte()));
            break;
        }
        case 4:
            if (input.byte() % 2 == 1) {
                controller.hyperdeck_startPlayback();
                lastWord = 0;
            } else {
                controller.hyperdeck_stopPlayback();
            }
            break;
        case 5:
            dispatch(cueCommand(input, commands));
            break;
        }
    }

    // The cues' own steps first, then whatever they and the surfaces put on the ordered path.
    fuzz::drainMain();
    bool answered = false;
    controller.performWhenTransportCommandsInEffect([&answered](bool) { answered = true; });
    if (!DispatchQueue::runMainUntil([&answered] { return answered; }, 30))
        fuzz::brokenPromise();
    fuzz::drainMain();
    for (const auto& cue : *controller.items())
        if (!cueValuesAreInRange(*cue))
            fuzz::brokenPromise();
    const double time = clock->clockTime();
    if (!std::isfinite(time) || time < 0)
        fuzz::brokenPromise();
    if (lastWord != 0 && !controller.isPlaying()) {
        const auto current = controller.currentItem();
        if (!current || current->index() != lastWord ||
            std::abs(time - clock->secondsForSMPTEString(current->originalItemStartSMPTETime())) > 1e-6)
            fuzz::brokenPromise();
    }
    if (KeyedArchive::archive(controller.saveData()).isEmpty())
        fuzz::brokenPromise();

    KavioNMCManager::sharedManager().setIsKavioBackup(false);
    if (controller.isPlaying()) {
        bool stopped = false;
        controller.stopClockWithCompletedHandler([&stopped] { stopped = true; });
        if (!DispatchQueue::runMainUntil([&stopped] { return stopped; }, 20))
            fuzz::brokenPromise();
    }
    list.clear();
    return 0;
}
