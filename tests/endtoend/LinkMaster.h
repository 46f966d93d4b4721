#pragma once
// The master copy the program follows over the network link, as its backup: the test's own,
// sending for each of its operator's commands what a master copy sends (its clock's transport
// commands, which a backup leaves alone, and the cue commands). Its show runs on the test's clock
// along the program's own line: a playing master follows on from cue to cue and stops by itself
// at the end of a cue that stops at its end; a stopped one stands where it stopped.

#include "EndToEndShow.h"

#include "Clock/QVTClock.h"
#include "Controller/KavioVideoItemManager.h"
#include "Cue/KavioVideoItem.h"
#include "NMCPacket.h"
#include "QVTNMCMaster.h"
#include "Remote/KavioNMCManager.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class LinkMaster {
public:
    explicit LinkMaster(KavioVideoItemManager& backup) : backup_(backup) {}
    bool listening() const { return master_.isListening(); }
    // The cue the master stands on or plays now.
    int cue() { return where().cue; }
    bool playing() { return playing_ && !where().atPause; }
    // The time it stands at (its clock's, on the show's line); none while it plays.
    std::optional<double> standsAt()
    {
        if (playing())
            return std::nullopt;
        const Place place = where();
        return startOf(place.cue) + place.into;
    }

    // The program follows this master: found on the network and chosen in the masters menu.
    // Check HasFatalFailure() after it.
    void beFollowed()
    {
        KavioNMCManager& link = KavioNMCManager::sharedManager();
        const QString local = QStringLiteral("127.0.0.1"), title = QStringLiteral("Kavio : 127.0.0.1");
        link.servicesChanged({{QStringLiteral("Kavio : master"), local, nmclink::kDefaultPort, {{AF_INET, local}}}});
        ASSERT_TRUE(waitFor([&] { return link.menu().titles.contains(title); }, 10)) << "the master is not listed";
        link.selectServer(title);
        ASSERT_TRUE(link.isKavioBackup());
        ASSERT_TRUE(waitFor([&] { return master_.subscriberCount() == 1; }, 10)) << "the program does not follow the master";
    }
    // The program follows no master any more.
    static void leave()
    {
        KavioNMCManager& link = KavioNMCManager::sharedManager();
        link.servicesChanged({});
        link.selectServer(KavioNMCMenu::kDisabled);
    }

    // Where the master stands or plays from, sending nothing: as its operator left it.
    void standAt(int cue, double into, bool playing)
    {
        cue_ = cue;
        into_ = into;
        playing_ = playing;
        playedNs_ = nowNs();
    }
    // "/kavio/playCueAtIndex": the jump and play to the cue, then its play from its start.
    void playCue(int cue)
    {
        sendCue(KavioNetworkLinkCommandJumpToCueAndPlay, 0.0, cue);
        standAt(cue, 0.0, false);
        play();
    }
    // A jump to the cue: the master stands at its start.
    void jumpTo(int cue)
    {
        sendCue(KavioNetworkLinkCommandJumpToCue, 0.0, cue);
        standAt(cue, 0.0, false);
    }
    // GO: the cue plays on from where it stands. False, nothing sent, while it plays or stands
    // at the end of a cue that stops there (where this master's line ends).
    bool play()
    {
        const Place place = where();
        if (playing_ || place.atPause)
            return false;
        standAt(place.cue, place.into, true);
        sendLine(KavioNetworkLinkCommandPlay);
        sendCue(KavioNetworkLinkCommandBackupPlay, into_, cue_);
        return true;
    }
    // The playing show located `into` seconds into `cue`: only the clock's locate is sent.
    void locate(int cue, double into)
    {
        standAt(cue, into, playing_);
        sendLine(KavioNetworkLinkCommandLocate);
    }
    // The clock's stop, then the cue's with where it stands; answers that time into the cue.
    // A stopped master sends nothing.
    double stop()
    {
        const Place place = where();
        if (!playing())
            return place.into;
        standAt(place.cue, place.into, false);
        sendLine(KavioNetworkLinkCommandStop);
        sendCue(KavioNetworkLinkCommandBackupStop, into_, cue_);
        return into_;
    }

private:
    struct Place {
        int cue;
        double into;
        bool atPause;  // stopped by itself at the end of a cue that stops there
    };

    static std::int64_t nowNs()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    double startOf(int cue) const
    {
        const auto item = backup_.itemWithIndex(std::uint64_t(cue));
        return item ? backup_.masterClock()->secondsForSMPTEString(item->originalItemStartSMPTETime()) : 0.0;
    }
    // The place the master's line has reached: from where it played, on along the program's cues.
    Place where()
    {
        if (!playing_)
            return {cue_, into_, false};
        double line = startOf(cue_) + into_ + double(nowNs() - playedNs_) * 1e-9;
        int cue = cue_;
        for (;;) {
            const auto item = backup_.itemWithIndex(std::uint64_t(cue));
            const auto next = backup_.itemWithIndex(std::uint64_t(cue + 1));
            if (item && item->shouldStopAtEnd() && line >= startOf(cue) + double(item->itemDuration()))
                return {cue, double(item->itemDuration()), true};
            if (!next || line < startOf(cue + 1))
                return {cue, line - startOf(cue), false};
            ++cue;
        }
    }
    // Both copies run the same show: the backup's clock gives the master's times their text.
    std::string smpte(double seconds) const
    {
        return backup_.masterClock()->smpteRepresentationOfTime(seconds).toStdString();
    }
    void sendLine(KavioNetworkLinkCommand command)
    {
        master_.sendCommand(command, smpte(startOf(cue_) + into_), 25, 0);
    }
    void sendCue(KavioNetworkLinkCommand command, double into, int cue)
    {
        master_.sendCommand(command, smpte(into), 25, std::uint8_t(cue));
    }

    KavioVideoItemManager& backup_;
    QVTNMCMaster master_{"Kavio", nmclink::kDefaultPort};
    int cue_ = 1;
    double into_ = 0.0;
    bool playing_ = false;
    std::int64_t playedNs_ = 0;
};
