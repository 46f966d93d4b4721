// Fuzzes what the program does with the commands its surfaces have decoded, against a list of
// three still cues: OSC messages to cues (every cue setter and toggle, by index, cue ID or role,
// with any argument type), HyperDeck clip numbers and timecodes, plays and stops, and network-link
// packets as the clock takes them (following a master, or as a backup). The script's commands are
// then brought into effect; every one must be in effect within the transport's own bound, every
// value of every cue must stay a number, the clock must stand at a time of the show, and the list
// must save.
//
// Input: steps until the end, each an operation byte and its fields:
//   0 OSC datagram [n][n bytes], decoded by liblo as the OSC input decodes it;
//   1 HyperDeck "goto: clip id:" [8 bytes, big-endian];
//   2 HyperDeck "goto: timecode:" [n][n bytes of text];
//   3 network-link packet [backup?][n][n bytes];
//   4 HyperDeck play (odd flag byte) or stop [flag].

#include "CueListFuzzSupport.h"
#include "Clock/QVTClock.h"
#include "Cue/KavioVideoItem.h"
#include "KeyedArchive.h"
#include "OSCFuzzServer.h"
#include "QVTOSCDatagram.h"
#include "QVTOSCManager.h"
#include "Remote/KavioNMCManager.h"
#include "Remote/KavioOSCCueAddressing.h"

#include <QDir>
#include <QImage>

#include <algorithm>
#include <cmath>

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

// Runs the main queue until what was posted to it before now has run.
void drainMain()
{
    bool reached = false;
    DispatchQueue::main().async([&reached] { reached = true; });
    if (!DispatchQueue::runMainUntil([&reached] { return reached; }, 20))
        fuzz::brokenPromise();
}

bool isNumber(float value) { return std::isfinite(value); }

bool cueValuesAreNumbers(const KavioVideoItem& cue)
{
    const KavioGeometryCrop crop = cue.geometryCrop();
    for (const float value : {cue.opacity(), cue.brightness(), cue.contrast(), cue.hue(), cue.saturation(),
                              cue.vibrance(), cue.volume(), cue.geometryScaleH(), cue.geometryScaleV(),
                              cue.geometryRotate(), cue.geometryPosX(), cue.geometryPosY(), crop.top, crop.right,
                              crop.bottom, crop.left})
        if (!isNumber(value))
            return false;
    return true;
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
        const int operation = input.byte() % 5;
        if (operation != 4)
            lastWord = 0;
        switch (operation) {
        case 0: {
            const auto datagram = input.take(input.byte());
            QVTOSCDatagram::dispatch(fuzz::oscServer(libloRefused, onMessage), reinterpret_cast<const char*>(datagram.data()), datagram.size());
            break;
        }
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
        }
    }

    // The cues' own steps first, then whatever they and the surfaces put on the ordered path.
    drainMain();
    bool answered = false;
    controller.performWhenTransportCommandsInEffect([&answered](bool) { answered = true; });
    if (!DispatchQueue::runMainUntil([&answered] { return answered; }, 30))
        fuzz::brokenPromise();
    drainMain();
    for (const auto& cue : *controller.items())
        if (!cueValuesAreNumbers(*cue))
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
