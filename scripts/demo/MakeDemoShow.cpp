// kavio-make-demo <show.kavio2> <media>...: writes a project file whose cue list holds one cue
// per media file, in order, each made by the cue list controller as the program makes a cue from
// a chosen file, and the controller's playlist archive under "playlistData". A file no cue can
// be made of is left out with a warning; no cue at all is a failure. Its preferences have new cues
// start with their sound on.
//
// The cues are made with the program's audio set-up on a stereo device of a sound server of its
// own (the null backend), so they get their sound, lengths and levels as the program gives them,
// whether or not a server runs where the demo is made.

#include "Audio/KavioAudioOutputManager.h"
#include "Audio/KavioAudioOutputPanel.h"
#include "Audio/KavioWaveformManager.h"
#include "AudioBackend.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "DispatchQueue.h"
#include "KeyedArchive.h"
#include "NullAudioBackend.h"
#include "Support/KavioPlainButton.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    // The helper's own settings, so the operator's are left alone: the audio set-up reads and
    // writes the standard ones, which follow this folder.
    QTemporaryDir settings;
    qputenv("XDG_CONFIG_HOME", settings.path().toLocal8Bit());
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: kavio-make-demo <show.kavio2> <media>...\n");
        return 2;
    }
    DispatchQueue::main();
    const auto server = std::make_shared<NullAudioBackend>();
    server->setDefaultOutputDevice(server->addDevice("demo", "Demo", 0, 2));
    AudioBackend::setShared(server);
    const auto audio = std::make_shared<KavioAudioOutputManager>();
    audio->startManager();
    // Its queue measures the cues' sound, as the program's does.
    const auto waveforms = std::make_shared<KavioWaveformManager>();
    KavioPlainButton soundOn;
    soundOn.setButtonType(KavioButtonType::OnOff);
    soundOn.setState(1);

    const auto controller = KavioVideoItemManager::init(UserDefaults::standardUserDefaults());
    KavioVideoItemManagerOutlets outlets;
    outlets.audioOutputManager = audio;
    outlets.waveformManager = waveforms;
    outlets.defaultToggleAudio = &soundOn;
    controller->setOutlets(outlets);

    for (int i = 2; i < arguments.size(); ++i) {
        const QString path = QFileInfo(arguments.at(i)).absoluteFilePath();
        const auto cue = controller->createItemWithPath(path);
        // Ready, and its sound measured (the level the program sets from it is saved).
        const bool made = cue && DispatchQueue::runMainUntil(
                                     [&cue] {
                                         return cue->isMissing() || (cue->isReady() && !cue->isBuildingAudioWaveform());
                                     },
                                     60) &&
                          !cue->isMissing();
        if (made)
            continue;
        std::fprintf(stderr, "kavio-make-demo: warning: no cue can be made of %s; left out\n", qPrintable(path));
        if (!cue)
            continue;
        bool removed = false;
        controller->removeItems({cue}, [&removed] { removed = true; });
        DispatchQueue::runMainUntil([&removed] { return removed; }, 60);
    }
    const QVariantMap playlist = controller->saveData();
    if (playlist.isEmpty())
        return 1;

    // The show's preferences: a project without them starts new cues silent, so a sound file a
    // newcomer adds to the demo would play unheard. The rest keep what a project without them has.
    const QVariantMap preferences{{"defaultToggleAudio", true}};
    QString error;
    const QByteArray archive = KeyedArchive::archive(
        QVariantMap{{"QLData", QVariantMap()}, {"playlistData", playlist}, {"preferences", preferences}}, &error);
    QSaveFile file(arguments.at(1));
    if (archive.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(archive) != archive.size() || !file.commit()) {
        std::fprintf(stderr, "kavio-make-demo: %s\n", qPrintable(archive.isEmpty() ? error : file.errorString()));
        return 1;
    }
    return 0;
}
