// Every operation the main window offers, pressed as the operator presses it in the whole program
// (its own launch, under the test's X server): one row per control, menu item or key, each on a
// show opened from its file, checked by its effect on the cue list controller, the clipboard or
// the OSC messages a listener on 127.0.0.1 receives. A control that is missing or does nothing
// fails its row.

#include "MovieShow.h"
#include "NumberedPdf.h"

#include "../artnet/UdpTestPeer.h"
#include "LtcTestSignal.h"
#include "PulseAudioTestServer.h"
#include "AudioBackend.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioCuePasteboard.h"
#include "Inspector/KavioVideoItemPreferencesController.h"
#include "Interfaces/QVTMTKViewInterface.h"
#include "NotificationCenter.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "Outputs/KavioVideoOutputObject.h"
#include "QVTMIDIManager.h"
#include "QVTOSCManager.h"
#include "QVTOSCMessage.h"
#include "QVTOSCQueryServer.h"
#include "Rendering/QVTMTKView.h"
#include "Shell/KavioSingleInstance.h"
#include "Shell/KavioSyncSourceLists.h"
#include "SyphonServer.h"
#include "VirtualDeckLink.h"
#include "Views/KavioControllableTextField.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTextField.h"
#include "Views/KavioTimecodeTextField.h"
#include "Views/KavioVideoItemView.h"
#include "Views/KavioWaveformView.h"
#include "Views/QVTTimelineMarkerView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPageSize>
#include <QPainter>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <thread>
#include <typeinfo>
#include <utility>

namespace {

// --- Fixtures -------------------------------------------------------------------------------------

QString makePdf(const QString& folder, int pages)
{
    return writeNumberedPdf(folder + QStringLiteral("/pages.pdf"), pages, QPageSize::A6);
}

enum class Show { Movies, LongStills, TenSecondStills, FiveStills, Pdf, WithCard };

// A virtual DeckLink card, beside the screens, NDI and frame sharing, plugged in while this
// lives: unplugged on the way out, the next case of the process starts without it.
struct PluggedCard {
    decklink::VirtualDeckLinkBrowser* browser = virtualCardBrowser();
    const std::shared_ptr<decklink::VirtualDeckLinkDevice> card =
        std::make_shared<decklink::VirtualDeckLinkDevice>("Virtual DeckLink 1", 1);

    PluggedCard()
    {
        EXPECT_NE(browser, nullptr) << "the card browser was made without the virtual backend";
        if (browser) {
            browser->plugIn(card);
            browser->flush();
        }
    }
    ~PluggedCard()
    {
        if (browser) {
            browser->unplug(card);
            browser->flush();
        }
    }
    PluggedCard(const PluggedCard&) = delete;
    PluggedCard& operator=(const PluggedCard&) = delete;
};

std::unique_ptr<MovieShow> openShow(Show kind)
{
    switch (kind) {
    case Show::Movies:
        return std::make_unique<MovieShow>(3);
    case Show::LongStills:
        return std::make_unique<MovieShow>([](const QString& folder) { return makeStills(folder, 3); }, 40.0);
    case Show::TenSecondStills:
        return std::make_unique<MovieShow>([](const QString& folder) { return makeStills(folder, 2); }, 10.0);
    case Show::FiveStills:
        return std::make_unique<MovieShow>([](const QString& folder) { return makeStills(folder, 5); }, 2.0);
    case Show::WithCard:
        return std::make_unique<MovieShow>(1);
    case Show::Pdf:
        return std::make_unique<MovieShow>(
            [](const QString& folder) { return QStringList{makeStills(folder, 1).front(), makePdf(folder, 3)}; }, 2.0);
    }
    return nullptr;
}

// Kept beside the other shell pictures, for a look.
void keepScreenshot(const char* name, const QImage& picture)
{
    QDir().mkpath(QStringLiteral(KAVIO_SCREENSHOT_DIR));
    EXPECT_TRUE(picture.save(QStringLiteral(KAVIO_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name))));
}

// --- Reaching the controls --------------------------------------------------------------------------

template <typename Control>
Control* named(KavioWindow& window, const char* name)
{
    auto* control = window.findChild<Control*>(QLatin1String(name));
    EXPECT_NE(control, nullptr) << "no control named " << name;
    return control;
}

// The first widget of that class (classes without their own meta-object too).
template <typename View>
View* widgetOfClass(QWidget& root)
{
    for (QWidget* widget : root.findChildren<QWidget*>())
        if (auto* view = dynamic_cast<View*>(widget))
            return view;
    ADD_FAILURE() << "no " << typeid(View).name();
    return nullptr;
}

QAction* menuItem(KavioWindow& window, const QString& title)
{
    for (QAction* action : window.findChildren<QAction*>())
        if (action->text() == title)
            return action;
    ADD_FAILURE() << "no menu item " << title.toStdString();
    return nullptr;
}

// A key as the operator presses it on the active main window (shortcuts included).
void press(MovieShow& show, QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    KavioWindow& window = show.program.ui->window();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    target->setFocus();
    QTest::keyClick(target, Qt::Key(key), modifiers);
}

KavioItemsView* cueList(MovieShow& show)
{
    return widgetOfClass<KavioItemsView>(show.program.ui->window());
}

void selectOnly(MovieShow& show, std::size_t position)
{
    show.controller->selectItem((*show.cues)[position]);
    ASSERT_EQ(show.controller->selectedItems().size(), 1u);
}

// Right-clicks the cue's row and chooses `title` in the menu that opens.
void chooseInContextMenu(MovieShow& show, std::size_t position, const QString& title)
{
    KavioVideoItemView* row = KavioVideoItemView::rowOf((*show.cues)[position]);
    ASSERT_NE(row, nullptr);
    bool chosen = false;
    auto* chooser = new QTimer(row);
    QObject::connect(chooser, &QTimer::timeout, row, [&chosen, chooser, title] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        chooser->stop();
        for (QAction* action : menu->actions())
            if (action->text() == title && action->isEnabled()) {
                chosen = true;
                menu->setActiveAction(action);
            }
        if (chosen)
            QTest::keyClick(menu, Qt::Key_Return);
        else
            menu->close();
    });
    chooser->start(20);
    QTest::mouseClick(row, Qt::RightButton, Qt::NoModifier, QPoint(row->width() / 2, row->height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QApplication::activePopupWidget(); }, 5000));
    EXPECT_TRUE(chosen) << "no enabled item " << title.toStdString();
}

// Presses on `from` at `held` and, once a drag has started there (Qt's own drag loop running),
// moves over `onto` at `at` and lets go, as a hand drags; answers once the drag has ended.
bool dragOnto(QWidget* from, QPoint held, QWidget* onto, QPoint at, const std::function<bool()>& ended)
{
    int stage = 0;
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, [&] {
        if (stage == 0 && from->findChild<QDrag*>()) {
            stage = 1;
            QTest::mouseMove(onto, at);
        } else if (stage == 1) {
            stage = 2;
            QTest::mouseMove(onto, at + QPoint(0, 2));
        } else if (stage == 2) {
            stage = 3;
            QTest::mouseRelease(onto, Qt::LeftButton, {}, at + QPoint(0, 2));
        }
    });
    steps.start(50);
    QTest::mousePress(from, Qt::LeftButton, {}, held);
    const bool done = DispatchQueue::runMainUntil([&] { return stage == 3 && ended(); }, 60);
    steps.stop();
    return done;
}

QPoint middleOfName(const KavioVideoItemView* row)
{
    return row->nameField->mapTo(row, row->nameField->rect().center());
}

// Holds a press on the row `from` until the list's own reorder drag starts, then drags it onto
// the row `onto`.
bool dragRowOnto(KavioVideoItemView* from, KavioVideoItemView* onto)
{
    return dragOnto(from, middleOfName(from), onto, middleOfName(onto), [from] { return from->draggingItems().empty(); });
}

// Drags `files` from another program (a process of its own, as a file manager is) to the point
// `at` of `onto` with the X drag-and-drop protocol, and drops them there; answers once that program
// saw them taken.
bool dropFilesAt(const QStringList& files, const QWidget* onto, QPoint at)
{
    QProcess source;
    source.setProcessChannelMode(QProcess::ForwardedChannels);
    const QPoint point = onto->mapToGlobal(at);
    source.start(QStringLiteral(KAVIO_XDND_DRAG_SOURCE),
                 QStringList{QString::number(point.x()), QString::number(point.y())} + files);
    if (!source.waitForStarted(10000))
        return false;
    // The main queue runs meanwhile: the window answers the drag's messages from it.
    return DispatchQueue::runMainUntil([&] { return source.state() == QProcess::NotRunning; }, 60) &&
           source.exitStatus() == QProcess::NormalExit && source.exitCode() == 0;
}

// Drops `files` on the name of the row `onto`.
bool dropFilesOnto(const QStringList& files, KavioVideoItemView* onto)
{
    return dropFilesAt(files, onto, middleOfName(onto));
}

bool clipboardHoldsCues()
{
    return KavioCuePasteboard::recordsFromMimeData(QApplication::clipboard()->mimeData()).has_value();
}

// --- OSC --------------------------------------------------------------------------------------------

// The feedback of the program goes to a listener of the test. A thread of its own takes every
// message in as it comes, so the bursts of a project load do not overflow the socket while the
// test waits on the program.
struct FeedbackListener {
    UdpTestPeer peer;
    std::mutex mutex;
    std::deque<QByteArray> received;
    std::atomic<bool> stopping{false};
    std::thread reader{[this] {
        while (!stopping)
            if (auto datagram = peer.receive(0.05)) {
                std::lock_guard lock(mutex);
                received.push_back(std::move(*datagram));
            }
    }};

    explicit FeedbackListener(MovieShow& show) : FeedbackListener(show.program.app()) {}
    explicit FeedbackListener(AppDelegate& app)
    {
        const AppDelegateOutlets& o = app.outlets();
        // Chosen as the operator chooses it, so a project saved now keeps the target.
        o.oscFeedbackTargetPopup->selectItemWithTitle(QStringLiteral("Custom"));
        app.oscFeedbackTargetSelected();
        o.oscFeedbackTargetIP->setStringValue(QStringLiteral("127.0.0.1"));
        o.oscFeedbackTargetPort->setStringValue(QString::number(peer.port()));
        app.oscFeedbackTargetSettingsChanged();
        drain();
    }
    ~FeedbackListener()
    {
        stopping = true;
        reader.join();
    }
    // Lets go of what was sent before: the feedback the new target is sent at once, and what the
    // main thread had queued, comes ahead of a mark sent after them through the same output.
    void drain()
    {
        DispatchQueue::main().async(
            [] { QVTOSCManager::sharedManager().sendOSCMessage(QVTOSCMessage(QStringLiteral("/test/drained"))); });
        bool marked = false;
        listen(10.0, [&](const QByteArray& datagram) { return marked = datagram.startsWith("/test/drained"); });
        EXPECT_TRUE(marked) << "the feedback target received nothing";
    }
    // How many messages to `address` came within `seconds`, the program running meanwhile.
    int count(const QByteArray& address, double seconds)
    {
        int found = 0;
        listen(seconds, [&](const QByteArray& datagram) {
            found += datagram.startsWith(address + '\0') ? 1 : 0;
            return false;
        });
        return found;
    }
    // The values of the messages to `address` (a text, a whole number, or none) that came within
    // `seconds`, the program running meanwhile, up to the first that carries `until` (any
    // value, when `until` is invalid).
    QVariantList valuesSentTo(const QByteArray& address, const QVariant& until, double seconds)
    {
        QVariantList values;
        listen(seconds, [&](const QByteArray& datagram) {
            if (datagram.startsWith(address + '\0'))
                values << firstValueOf(datagram);
            return !values.isEmpty() && (!until.isValid() || values.last() == until);
        });
        return values;
    }

private:
    // Hands each message that comes within `seconds` to `take`, the program running meanwhile,
    // until it answers true.
    void listen(double seconds, const std::function<bool(const QByteArray&)>& take)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < qint64(seconds * 1000)) {
            QTest::qWait(10);
            std::deque<QByteArray> taken;
            {
                std::lock_guard lock(mutex);
                taken.swap(received);
            }
            for (const QByteArray& datagram : taken)
                if (take(datagram))
                    return;
        }
    }
    static qsizetype paddedEnd(const QByteArray& datagram, qsizetype from)
    {
        const qsizetype end = datagram.indexOf('\0', from);
        return end < 0 ? datagram.size() : (end + 4) & ~qsizetype(3);
    }
    static QVariant firstValueOf(const QByteArray& datagram)
    {
        const qsizetype tags = paddedEnd(datagram, 0);
        const qsizetype value = paddedEnd(datagram, tags);
        if (tags + 1 >= datagram.size())
            return {};
        if (datagram[tags + 1] == 's')
            return QString::fromUtf8(datagram.mid(value, datagram.indexOf('\0', value) - value));
        if (datagram[tags + 1] == 'i' && value + 4 <= datagram.size())
            return qFromBigEndian<qint32>(datagram.constData() + value);
        return {};
    }
};

// --- Effects ----------------------------------------------------------------------------------------

double seconds(MovieShow& show, const QString& smpte)
{
    return show.controller->masterClock()->secondsForSMPTEString(smpte);
}

bool clockReaches(MovieShow& show, double target)
{
    return DispatchQueue::runMainUntil(
        [&] { return std::abs(show.controller->masterClock()->clockTime() - target) < 0.05; }, 10);
}

void gotoButton(MovieShow& show, const char* name, double before)
{
    auto* button = named<KavioButton>(show.program.ui->window(), name);
    ASSERT_NE(button, nullptr);
    const auto& first = (*show.cues)[0];
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(clockReaches(show, seconds(show, first->itemEndSMPTETime()) - before))
        << show.controller->masterClock()->clockTime();
}

void typeTime(MovieShow& show, const QString& text)
{
    auto* field = dynamic_cast<KavioTimecodeTextField*>(show.program.app().outlets().mainTimecodeField);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isEditable() && field->isEnabled()) << "the field takes a time while stopped";
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

struct Operation {
    const char* name;
    Show show;
    std::function<void(MovieShow&)> run;
};

// Two outputs side by side; the first one goes to `destination`, then the second is edited.
void editSecondOutputAfterFirstOn(MovieShow& s, const QString& destination)
{
    KavioVideoOutputManager& outputs = *s.program.ui->videoOutputManager();
    KavioOutputSetupControls& c = outputs.controls();
    c.screenRowsField->setText(QStringLiteral("1"));
    c.screenColsField->setText(QStringLiteral("2"));
    outputs.changeNumberOfScreensManually();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputs.outputObjects().size() == 2; }, 10000));
    outputs.selectScreenAtIndex(1);
    chooseItemWithTitle(c.currentScreenPopup, destination);
    ASSERT_TRUE(QTest::qWaitFor([&] { return outputs.outputObjects()[0]->screenName() == destination; }, 10000));
    outputs.selectScreenAtIndex(2);
}

// Drops 12 still files on the second row of the five stills, more than the loader makes in one
// batch (the later batches go on where the first ended); answers them once they have all joined
// the list, nothing when they did not.
QStringList dropStillsOnTheSecondRow(MovieShow& s)
{
    KavioItemsView* list = cueList(s);
    KavioVideoItemView* row = KavioVideoItemView::rowOf((*s.cues)[1]);
    if (!list || !row)
        return {};
    const QStringList dropped = makeStills(s.env.dir.path(), 12, QStringLiteral("dropped"));
    QList<QUrl> urls;
    for (const QString& file : dropped)
        urls << QUrl::fromLocalFile(file);
    const QPoint at = row->mapTo(list, QPoint(row->width() / 2, row->height() / 2));
    EXPECT_TRUE(dropURLs(list, at, urls)) << "the list refused the files";
    const bool joined = DispatchQueue::runMainUntil(
        [&] { return s.controller->items()->size() == 17 && !s.controller->isLoadingCues(); }, 30);
    EXPECT_TRUE(joined) << s.controller->items()->size() << " cues";
    return joined ? dropped : QStringList();
}

// The status of the query server's answer to a GET of `path` from a client on 127.0.0.1; 0
// without an answer.
int queryStatus(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        ssize_t n = 0;
        while (reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, std::size_t(n));
    }
    ::close(fd);
    int status = 0;
    return std::sscanf(reply.c_str(), "HTTP/1.1 %d", &status) == 1 ? status : 0;
}

const Operation kOperations[] = {
    {"Goto10Button", Show::LongStills, [](MovieShow& s) { gotoButton(s, "goto10Button", 10); }},
    {"Goto20Button", Show::LongStills, [](MovieShow& s) { gotoButton(s, "goto20Button", 20); }},
    {"Goto30Button", Show::LongStills, [](MovieShow& s) { gotoButton(s, "goto30Button", 30); }},
    // 10 s back from the last frame of a 10 s cue is a frame before it: the show lands on its start.
    {"Goto10OnATenSecondCue", Show::TenSecondStills,
     [](MovieShow& s) {
         auto* button = named<KavioButton>(s.program.ui->window(), "goto10Button");
         ASSERT_TRUE(button && button->isEnabled());
         s.controller->masterClock()->locateClockToTime(4.0);
         ASSERT_TRUE(clockReaches(s, 4.0));
         QTest::mouseClick(button, Qt::LeftButton);
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->masterClock()->clockTime() == 0.0; }, 10))
             << s.controller->masterClock()->clockTime() << " end " << (*s.cues)[0]->itemEndSMPTETime().toStdString()
             << " start " << (*s.cues)[0]->itemStartSMPTETime().toStdString();
         auto* field = dynamic_cast<KavioTimecodeTextField*>(s.program.app().outlets().mainTimecodeField);
         ASSERT_NE(field, nullptr);
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return field->text() == QStringLiteral("00:00:00:00"); }, 5))
             << field->text().toStdString();
     }},
    {"Goto10ByOSC", Show::LongStills,
     [](MovieShow& s) {
         const AppDelegateOutlets& o = s.program.app().outlets();
         o.oscEnableButton->setState(1);
         s.program.app().oscEnableButtonChanged();
         UdpTestPeer sender;
         sender.sendTo(51000, oscMessage("/kavio/goto10"));
         EXPECT_TRUE(clockReaches(s, seconds(s, (*s.cues)[0]->itemEndSMPTETime()) - 10));
     }},
    {"TypedAbsoluteTime", Show::LongStills,
     [](MovieShow& s) {
         typeTime(s, QStringLiteral("00:00:05:00"));
         EXPECT_TRUE(clockReaches(s, 5.0)) << s.controller->masterClock()->clockTime();
     }},
    // The second cue's start follows the clock while the show stands inside it (the next play
    // starts its players at once); its row keeps showing where the cue starts on the show's line,
    // whatever rewrites the rows' times meanwhile.
    {"CurrentRowShowsItsCueStart", Show::LongStills,
     [](MovieShow& s) {
         const auto clock = s.controller->masterClock();
         const auto starts = [&] {
             QStringList shown;
             for (const auto& cue : *s.cues)
                 shown << KavioVideoItemView::rowOf(cue)->startTimeField->text();
             return shown.join(QLatin1Char(' '));
         };
         const auto rowsShowTheirStarts = [&](const char* when) {
             EXPECT_TRUE(DispatchQueue::runMainUntil(
                 [&] { return starts() == QStringLiteral("00:00:00:00 00:00:40:00 00:01:20:00"); }, 2))
                 << when << ": the rows show " << starts().toStdString() << " at "
                 << clock->clockSMPTETime().toStdString();
         };
         // Every row writes its times again as the end column switches to run times and back.
         const auto redrawTimes = [&] {
             for (int twice = 0; twice < 2; ++twice)
                 chooseFromMenuBar(s.program.ui->window(), QStringLiteral("View"),
                                   s.program.defaults->boolForKey(QStringLiteral("displayTRT"))
                                       ? QStringLiteral("Display Cue End Times")
                                       : QStringLiteral("Display Cue Total Run Times"));
         };
         typeTime(s, QStringLiteral("00:01:00:00"));
         ASSERT_TRUE(clockReaches(s, 60.0));
         ASSERT_EQ(s.controller->currentItem(), (*s.cues)[1]);
         rowsShowTheirStarts("located");
         redrawTimes();
         rowsShowTheirStarts("located, times rewritten");
         s.click(s.program.app().outlets().playButton);
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return clock->clockTime() > 61.0; }, 10));
         redrawTimes();
         rowsShowTheirStarts("playing");
         s.click(s.program.app().outlets().playButton);
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !clock->isRunning(); }, 10));
         rowsShowTheirStarts("stopped");
         redrawTimes();
         rowsShowTheirStarts("stopped, times rewritten");
     }},
    {"TypedRelativeTime", Show::LongStills,
     [](MovieShow& s) {
         typeTime(s, QStringLiteral("00:00:05:00"));
         ASSERT_TRUE(clockReaches(s, 5.0));
         typeTime(s, QStringLiteral("+00:00:02:00"));
         EXPECT_TRUE(clockReaches(s, 7.0)) << s.controller->masterClock()->clockTime();
     }},
    {"PlayButtonSendsOneFeedback", Show::Movies,
     [](MovieShow& s) {
         FeedbackListener listener(s);
         s.click(s.program.app().outlets().playButton);
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->masterClock()->isRunning(); }, 30));
         EXPECT_EQ(listener.count("/kavio/togglePlay", 1.0), 1);
     }},
    {"FadeButtonFadesOut", Show::Movies,
     [](MovieShow& s) {
         auto* fade = named<KavioButton>(s.program.ui->window(), "masterButton");
         auto* fader = named<KavioSlider>(s.program.ui->window(), "masterSlider");
         ASSERT_TRUE(fade && fader);
         QTest::mouseClick(fade, Qt::LeftButton);
         EXPECT_TRUE(s.controller->shouldFadeOut());
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return fader->floatValue() <= 0.0f; }, 30));
     }},
    {"FadeButtonShowsTheCutOfAnOptionClickUntilTheNextFade", Show::Movies,
     [](MovieShow& s) {
         auto* fade = named<KavioButton>(s.program.ui->window(), "masterButton");
         auto* fader = named<KavioSlider>(s.program.ui->window(), "masterSlider");
         ASSERT_TRUE(fade && fader);
         // Every picture with the pointer over the button, as after a click.
         QTest::mouseMove(fade);
         QTest::qWait(50);
         const QImage normal = fade->grab().toImage();
         QWindow* window = s.program.ui->window().windowHandle();
         QTest::keyPress(window, Qt::Key_Alt, Qt::AltModifier);
         QTest::mouseClick(fade, Qt::LeftButton, Qt::AltModifier);
         QTest::keyRelease(window, Qt::Key_Alt, Qt::NoModifier);
         EXPECT_LE(fader->floatValue(), 0.0f) << "Option and the button cut the fader";
         const QImage cut = fade->grab().toImage();
         keepScreenshot("fade-button", normal);
         keepScreenshot("fade-button-cut", cut);
         EXPECT_NE(cut, normal) << "the button does not show the cut";
         // The next click fades in, and the button shows the fade again.
         QTest::mouseClick(fade, Qt::LeftButton);
         EXPECT_TRUE(s.controller->shouldFadeIn());
         EXPECT_EQ(fade->grab().toImage(), normal);
     }},
    {"CrossoverShowsProcessingTransitionOnTheWaveformStrip", Show::Movies,
     [](MovieShow& s) {
         const AppDelegateOutlets& o = s.program.app().outlets();
         KavioWaveformView* strip = nullptr;
         for (QWidget* child : o.waveformView->findChildren<QWidget*>())
             strip = strip ? strip : dynamic_cast<KavioWaveformView*>(child);
         ASSERT_TRUE(strip && strip->isVisible());
         EXPECT_FALSE(strip->drawsMixing());
         (*s.cues)[1]->setIsUsingDefaultTransitionDuration(false);
         (*s.cues)[1]->setTransitionTime(4.0);
         if (o.globalTransitionButton->state() != 1)
             s.click(o.globalTransitionButton);
         ASSERT_EQ(o.globalTransitionButton->state(), 1);
         s.click(o.nextItemButton);
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->isMixing(); }, 30)) << "no crossover";
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return strip->drawsMixing(); }, 3))
             << "the strip does not show the crossover";
         keepScreenshot("waveform-strip-crossover", o.waveformView->grab().toImage());
         EXPECT_TRUE(s.becomesCurrent(1));
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !s.controller->isMixing(); }, 30));
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return !strip->drawsMixing(); }, 5))
             << "the strip stays on the crossover";
     }},
    {"FrameSharingOutputCarriesTheShowsName", Show::Movies,
     [](MovieShow& s) {
         KavioVideoOutputManager& outputs = *s.program.ui->videoOutputManager();
         KavioOutputSetupControls& c = outputs.controls();
         outputs.selectScreenAtIndex(1);
         chooseItemWithTitle(c.currentScreenPopup, kFrameSharingScreenName);
         const auto output = outputs.outputObjects().at(0);
         const auto sourceName = [&] {
             const auto server = output->syphonServer();
             return server ? server->name() : QString();
         };
         ASSERT_TRUE(QTest::qWaitFor([&] { return !sourceName().isEmpty(); }, 10000));
         EXPECT_EQ(sourceName(), "Kavio Frame-Sharing #1 - Show");
         // Saved under another name, the show's source follows it.
         ASSERT_TRUE(s.program.app().processSaveWithURL(s.env.dir.filePath(QStringLiteral("Gala.kavio2"))));
         EXPECT_TRUE(QTest::qWaitFor([&] { return sourceName() == "Kavio Frame-Sharing #1 - Gala"; }, 10000))
             << sourceName().toStdString();
     }},
    {"PanicKey", Show::Movies,
     [](MovieShow& s) {
         auto* fader = named<KavioSlider>(s.program.ui->window(), "masterSlider");
         ASSERT_NE(fader, nullptr);
         press(s, cueList(s), Qt::Key_Period, Qt::ControlModifier | Qt::ShiftModifier);
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return fader->floatValue() <= 0.0f; }, 30));
     }},
    {"EscapeLeavesFullScreenKeepingTheSelection", Show::Movies,
     [](MovieShow& s) {
         KavioVideoOutputManager& outputs = *s.program.ui->videoOutputManager();
         selectOnly(s, 1);
         outputs.toggleFullscreen();
         ASSERT_TRUE(outputs.isMainDisplayOnFullscreen());
         QTest::keyClick(s.program.ui->window().windowHandle(), Qt::Key_Escape);
         EXPECT_FALSE(outputs.shouldOutput());
         EXPECT_EQ(s.controller->selectedItems().size(), 1u) << "the selection stays";
     }},
    {"OutputsGoingFullScreenPauseThePreview", Show::Movies,
     [](MovieShow& s) {
         KavioVideoOutputManager& outputs = *s.program.ui->videoOutputManager();
         QVTMTKView* preview = s.program.app().outlets().preview;
         ASSERT_NE(preview, nullptr);
         ASSERT_FALSE(preview->isPreviewPaused());
         const auto exposed = [&outputs] {
             const auto all = outputs.outputObjects();
             return !all.empty() && all.front()->window()->isExposed();
         };
         // What is so as each announcement is made: the output window on its screen yet, the
         // preview paused.
         struct Seen {
             QString name;
             bool outputExposed, previewPaused;
         };
         std::vector<Seen> seen;
         int observer = 0;
         auto& center = NotificationCenter::defaultCenter();
         for (const QString& name : {kKavioWindowWillEnterFullScreenNotification, kKavioWindowDidEnterFullScreenNotification})
             center.addObserver(&observer, name, nullptr, [&, name](const Notification&) {
                 seen.push_back({name, exposed(), preview->isPreviewPaused()});
             });
         outputs.toggleFullscreen();
         ASSERT_TRUE(outputs.isMainDisplayOnFullscreen());
         const bool settled = QTest::qWaitFor([&] { return seen.size() == 2 && !preview->isPreviewPaused(); }, 10000);
         center.removeObserver(&observer);
         ASSERT_TRUE(settled) << seen.size() << " announcements";
         EXPECT_EQ(seen[0].name, kKavioWindowWillEnterFullScreenNotification);
         EXPECT_FALSE(seen[0].outputExposed) << "announced before the window is shown";
         EXPECT_EQ(seen[1].name, kKavioWindowDidEnterFullScreenNotification);
         EXPECT_TRUE(seen[1].outputExposed) << "announced once the window is on its screen";
         EXPECT_TRUE(seen[1].previewPaused) << "the preview paused meanwhile";
     }},
    {"NewCuesOpenTheirColourTagColumnLikeTheOthers", Show::Movies,
     [](MovieShow& s) {
         // One cue tagged: every row shows the colour-tag column.
         selectOnly(s, 0);
         (*s.cues)[0]->handleColorTagSwitchTo(10);
         const auto allShowTags = [&s] {
             const auto list = s.controller->items();
             return std::all_of(list->begin(), list->end(), [](const auto& cue) { return cue->colorTagsShown(); });
         };
         ASSERT_TRUE(DispatchQueue::runMainUntil(allShowTags, 10));
         const int nameX = KavioVideoItemView::rowOf((*s.cues)[1])->nameField->x();
         // A cue duplicated (Edit > Duplicate), pasted (the row's menu) and added (Cue > Add
         // Camera Cue) opens with the column open, its name where the others' are.
         selectOnly(s, 1);
         press(s, cueList(s), Qt::Key_D, Qt::ControlModifier);
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->items()->size() == 4; }, 30));
         chooseInContextMenu(s, 1, QStringLiteral("Copy"));
         chooseInContextMenu(s, 1, QStringLiteral("Paste"));
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->items()->size() == 5; }, 30));
         QAction* camera = menuItem(s.program.ui->window(), QStringLiteral("Add Camera Cue"));
         ASSERT_NE(camera, nullptr);
         camera->trigger();
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->items()->size() == 6; }, 30));
         EXPECT_TRUE(DispatchQueue::runMainUntil(allShowTags, 10));
         for (const auto& cue : *s.controller->items()) {
             const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
             ASSERT_NE(row, nullptr);
             EXPECT_EQ(row->nameField->x(), nameX) << "cue " << cue->index();
         }
     }},
    {"AudioSetupMenuItem", Show::Movies,
     [](MovieShow& s) {
         QAction* item = menuItem(s.program.ui->window(), QStringLiteral("Audio Set-up…"));
         ASSERT_NE(item, nullptr);
         item->trigger();
         QWidget& preferences = s.program.ui->preferencesWindow();
         EXPECT_TRUE(QTest::qWaitFor([&] { return preferences.isVisible(); }, 5000));
         const auto* tabs = preferences.findChild<QTabWidget*>();
         ASSERT_NE(tabs, nullptr);
         EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Audio"));
         // The pane's name is the one highlighted in the list beside it.
         const auto* list = preferences.findChild<QListWidget*>();
         ASSERT_NE(list, nullptr);
         ASSERT_NE(list->currentItem(), nullptr);
         EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Audio"));
     }},
    {"PreferencesKey", Show::Movies,
     [](MovieShow& s) {
         press(s, cueList(s), Qt::Key_Comma, Qt::ControlModifier);
         EXPECT_TRUE(QTest::qWaitFor([&] { return s.program.ui->preferencesWindow().isVisible(); }, 5000));
     }},
    {"ContextMenuCopy", Show::Movies,
     [](MovieShow& s) {
         QApplication::clipboard()->clear();
         selectOnly(s, 1);
         chooseInContextMenu(s, 1, QStringLiteral("Copy"));
         EXPECT_TRUE(clipboardHoldsCues());
         EXPECT_EQ(s.controller->items()->size(), 3u);
     }},
    {"ContextMenuCut", Show::Movies,
     [](MovieShow& s) {
         QApplication::clipboard()->clear();
         selectOnly(s, 1);
         chooseInContextMenu(s, 1, QStringLiteral("Cut"));
         EXPECT_TRUE(clipboardHoldsCues());
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->items()->size() == 2; }, 30));
     }},
    {"ContextMenuPaste", Show::Movies,
     [](MovieShow& s) {
         selectOnly(s, 0);
         chooseInContextMenu(s, 0, QStringLiteral("Copy"));
         chooseInContextMenu(s, 0, QStringLiteral("Paste"));
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->items()->size() == 4; }, 30));
     }},
    {"DeleteKeyReleasesTheCue", Show::Movies,
     [](MovieShow& s) {
         FeedbackListener listener(s);
         selectOnly(s, 2);
         press(s, cueList(s), Qt::Key_Delete);
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->items()->size() == 2; }, 30));
         EXPECT_EQ(listener.count("/kavio/3/deleted", 1.0), 1);
         EXPECT_EQ((*s.cues)[2]->manager(), nullptr) << "the removed cue let go of the list";
     }},
    // The cue before the current one deleted: the current cue moves up the show's line, the
    // show clock with it, and its row shows where it now starts and ends.
    {"DeleteBeforeTheCurrentCueMovesItsTimes", Show::Movies,
     [](MovieShow& s) {
         selectOnly(s, 2);
         press(s, cueList(s), Qt::Key_Return);
         ASSERT_TRUE(s.becomesCurrent(2));
         // The jump's crossover plays, then the show stands on the cue: the clock where its
         // picture stands once the crossover's end has settled (the clock stops a moment before).
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return !s.controller->isPlaying(); }, 10));
         bool settled = false;
         s.controller->performWhenJumpSettled([&settled] { settled = true; });
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return settled; }, 10));
         const auto current = (*s.cues)[2];
         const QString before = (*s.cues)[1]->originalItemStartSMPTETime();
         const auto clock = s.controller->masterClock();
         const double into = clock->clockTime() - clock->secondsForSMPTEString(current->originalItemStartSMPTETime());
         selectOnly(s, 1);
         press(s, cueList(s), Qt::Key_Delete);
         ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return s.controller->items()->size() == 2; }, 30));
         EXPECT_EQ(current->originalItemStartSMPTETime(), before);
         EXPECT_NEAR(clock->clockTime() - clock->secondsForSMPTEString(before), into, 0.05)
             << "the show stands at " << clock->clockSMPTETime().toStdString();
         const KavioVideoItemView* row = KavioVideoItemView::rowOf(current);
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] {
             return row->startTimeField->text() == before && row->endTimeField->text() == current->itemEndSMPTETime();
         }, 5)) << "the row shows " << row->startTimeField->text().toStdString() << " to "
                << row->endTimeField->text().toStdString() << ", the show stands at "
                << clock->clockSMPTETime().toStdString() << " in a cue ending at "
                << current->itemEndSMPTETime().toStdString();
     }},
    {"ReturnJumpsToTheSelectedCue", Show::Movies,
     [](MovieShow& s) {
         selectOnly(s, 2);
         press(s, cueList(s), Qt::Key_Return);
         EXPECT_TRUE(s.becomesCurrent(2));
     }},
    {"JumpKey", Show::Movies,
     [](MovieShow& s) {
         selectOnly(s, 1);
         press(s, cueList(s), Qt::Key_J, Qt::ControlModifier);
         EXPECT_TRUE(s.becomesCurrent(1));
     }},
    {"SaveAsKey", Show::Movies,
     [](MovieShow& s) {
         const QString path = s.env.dir.filePath(QStringLiteral("Copy.kavio2"));
         s.env.panelAnswers.push_back(path);
         press(s, cueList(s), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
         EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(path); }, 5000));
         EXPECT_EQ(s.program.app().projectURL(), path);
     }},
    {"OpenJoinsTheRecentProjects", Show::Movies,
     [](MovieShow& s) {
         AppDelegate& app = s.program.app();
         const QString other = s.env.dir.filePath(QStringLiteral("Other.kavio2"));
         ASSERT_TRUE(QFile::copy(app.projectURL(), other));
         s.env.panelAnswers.push_back(other);
         press(s, cueList(s), Qt::Key_O, Qt::ControlModifier);
         s.program.waitUntilLoaded();
         EXPECT_TRUE(QTest::qWaitFor([&] { return app.projectURL() == other; }, 10000));
         ASSERT_FALSE(app.recentProjects().isEmpty());
         EXPECT_EQ(app.recentProjects().first(), other);
     }},
    {"SaveQuestionNamesTheProject", Show::Movies,
     [](MovieShow& s) {
         s.program.app().setHasUnsavedChanges(true);
         s.env.alertResponses.push_back(1001);  // Cancel
         press(s, cueList(s), Qt::Key_N, Qt::ControlModifier);
         ASSERT_EQ(s.env.alerts, QStringList{"Do you want to save the changes made to the project?"});
         EXPECT_TRUE(s.env.alertDetails.front().contains(QStringLiteral("\u201CShow\u201D")))
             << s.env.alertDetails.front().toStdString();
         EXPECT_EQ(s.controller->items()->size(), 3u);
     }},
    {"ZoomButtons", Show::Movies,
     [](MovieShow& s) {
         KavioWindow& window = s.program.ui->window();
         auto* bar = widgetOfClass<QVTTimelineMarkerView>(window);
         auto* in = named<KavioButton>(window, "zoomInButton");
         auto* out = named<KavioButton>(window, "zoomOutButton");
         ASSERT_TRUE(bar && in && out);
         const int width = bar->width();
         QTest::mouseClick(in, Qt::LeftButton);
         EXPECT_EQ(bar->width(), 2 * (width - 20) + 20);
         QTest::mouseClick(out, Qt::LeftButton);
         EXPECT_EQ(bar->width(), width);
     }},
    {"PreviewResizeIsAnnounced", Show::Movies,
     [](MovieShow& s) {
         int posted = 0;
         NotificationCenter::defaultCenter().addObserver(&posted, kKavioViewFrameDidChangeNotification, nullptr,
                                                         [&posted](const Notification&) { ++posted; });
         KavioWindow& window = s.program.ui->window();
         window.resize(window.width() - 100, window.height());
         EXPECT_TRUE(QTest::qWaitFor([&] { return posted > 0; }, 5000));
         NotificationCenter::defaultCenter().removeObserver(&posted);
     }},
    {"DropOnTheSecondRow", Show::FiveStills,
     [](MovieShow& s) {
         const QStringList dropped = dropStillsOnTheSecondRow(s);
         ASSERT_FALSE(dropped.isEmpty());
         QList<std::uint64_t> places;
         for (const QString& file : dropped)
             for (const auto& cue : *s.controller->items())
                 if (cue->mediaPath() == file)
                     places << cue->index();
         EXPECT_EQ(places, (QList<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
     }},
    // After a drop into the middle, a console's message to a number reaches the cue standing
    // there now: the listed cues after the drop point under their new numbers, the dropped ones
    // under the numbers those left; a number past the list reaches none, and the query server
    // lists every number and no other.
    {"OSCReachesTheCuesADropMoved", Show::FiveStills,
     [](MovieShow& s) {
         const AppDelegateOutlets& o = s.program.app().outlets();
         o.oscEnableButton->setState(1);
         s.program.app().oscEnableButtonChanged();
         const KavioVideoItemList listed = *s.cues;
         const QStringList dropped = dropStillsOnTheSecondRow(s);
         ASSERT_FALSE(dropped.isEmpty());
         const auto droppedCue = [&](int file) {
             for (const auto& cue : *s.controller->items())
                 if (cue->mediaPath() == dropped[file])
                     return cue;
             return std::shared_ptr<KavioVideoItem>();
         };
         const struct {
             const char* address;
             float opacity;
             std::shared_ptr<KavioVideoItem> cue;  // none: no cue takes it
         } messages[] = {
             {"/kavio/18/opacity", 0.1f, nullptr},
             {"/kavio/15/opacity", 0.2f, listed[2]},
             {"/kavio/3/opacity", 0.3f, droppedCue(1)},
             {"/kavio/17/opacity", 0.4f, listed[4]},
             {"/kavio/2/opacity", 0.5f, droppedCue(0)},
             {"/kavio/14/opacity", 0.6f, listed[1]},
             {"/kavio/1/opacity", 0.7f, listed[0]},
         };
         UdpTestPeer console;
         for (const auto& message : messages)
             console.sendTo(51000, oscFloatMessage(QByteArray(message.address), message.opacity));
         // In order: once the last has arrived, every one before it has.
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return std::abs(listed[0]->opacity() - 0.7f) < 1e-6f; }, 10));
         for (const auto& cue : *s.controller->items()) {
             float expected = 1.0f;
             for (const auto& message : messages)
                 if (message.cue == cue)
                     expected = message.opacity;
             EXPECT_FLOAT_EQ(cue->opacity(), expected) << "cue " << cue->index() << " " << cue->mediaPath().toStdString();
         }
         const int port = s.program.app().oscQueryServer()->port();
         for (int number = 1; number <= 17; ++number)
             EXPECT_EQ(queryStatus(port, "/kavio/" + std::to_string(number) + "/opacity"), 200) << number;
         EXPECT_EQ(queryStatus(port, "/kavio/18"), 404);
     }},
    {"SecondOutputAfterNDIOffersNoCard", Show::WithCard,
     [](MovieShow& s) {
         editSecondOutputAfterFirstOn(s, QStringLiteral("NDI™"));
         KavioPopUpButton* destinations = s.program.ui->videoOutputManager()->controls().currentScreenPopup;
         const int card = destinations->indexOfItemWithTitle(QStringLiteral("Virtual DeckLink 1"));
         ASSERT_GE(card, 0);
         EXPECT_FALSE(destinations->isItemChoosable(card));
         EXPECT_TRUE(destinations->isItemChoosable(destinations->indexOfItemWithTitle(QStringLiteral("NDI™"))));
     }},
    {"SecondOutputAfterCardOffersNoNDI", Show::WithCard,
     [](MovieShow& s) {
         editSecondOutputAfterFirstOn(s, QStringLiteral("Virtual DeckLink 1"));
         KavioPopUpButton* destinations = s.program.ui->videoOutputManager()->controls().currentScreenPopup;
         EXPECT_FALSE(destinations->isItemChoosable(destinations->indexOfItemWithTitle(QStringLiteral("NDI™"))));
     }},
    {"CardFormatsOfTheRenderSizeOnly", Show::WithCard,
     [](MovieShow& s) {
         KavioVideoOutputManager& outputs = *s.program.ui->videoOutputManager();
         outputs.selectScreenAtIndex(1);
         chooseItemWithTitle(outputs.controls().currentScreenPopup, QStringLiteral("Virtual DeckLink 1"));
         ASSERT_TRUE(QTest::qWaitFor([&] { return outputs.controls().outputFormatPopup->numberOfItems() > 1; }, 10000));
         const KavioPopUpButton* formats = outputs.controls().outputFormatPopup;
         int choosable = 0;
         for (int i = 0; i < formats->numberOfItems(); ++i) {
             const QVariantMap row = formats->itemAtIndex(i).representedObject.toMap();
             const bool fits = QSizeF(row.value("renderWidth").toDouble(), row.value("renderHeight").toDouble()) ==
                               outputs.renderResolution();
             EXPECT_EQ(formats->isItemChoosable(i), fits) << formats->itemAtIndex(i).title.toStdString();
             choosable += fits ? 1 : 0;
         }
         EXPECT_GT(choosable, 0);
         EXPECT_LT(choosable, formats->numberOfItems());
     }},
    {"PdfPageField", Show::Pdf,
     [](MovieShow& s) {
         const auto pdf = (*s.cues)[1];
         ASSERT_EQ(pdf->pdfPageCount(), 3u);
         selectOnly(s, 1);
         auto* inspector = dynamic_cast<KavioVideoItemPreferencesController*>(s.controller->itemPreferencesController());
         ASSERT_NE(inspector, nullptr);
         const KavioVideoItemPreferencesOutlets& o = inspector->outlets();
         KavioTextField* field = o.pdfPageField;
         EXPECT_TRUE(QTest::qWaitFor([&] { return field->isVisible() && field->text() == QStringLiteral("1"); }, 5000))
             << "the page field shows";
         EXPECT_TRUE(o.sourceView->rect().contains(o.pdfPageBox->geometry())) << "inside its section";
         QTest::mouseClick(field, Qt::LeftButton);
         field->selectAll();
         QTest::keyClicks(field, QStringLiteral("2"));
         QTest::keyClick(field, Qt::Key_Return);
         EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return pdf->pdfPage() == 2; }, 10));
     }},
};

void PrintTo(const Operation& operation, std::ostream* out)
{
    *out << operation.name;
}

class MainWindowOperations : public ::testing::TestWithParam<Operation> {};

TEST_P(MainWindowOperations, Reaches)
{
    const Operation& operation = GetParam();
    // Made first, so the card is unplugged only once the program has gone.
    const auto card = operation.show == Show::WithCard ? std::make_unique<PluggedCard>() : nullptr;
    const auto show = openShow(operation.show);
    ASSERT_FALSE(::testing::Test::HasFailure());
    operation.run(*show);
}

INSTANTIATE_TEST_SUITE_P(EachOperation, MainWindowOperations, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// The program's audio engine lives for the process and keeps the backend it was made on at the
// first launch. When this run holds a case that plays on the test's own PulseAudio server, the
// whole process plays there (on its null sinks, as silent as the silent backend) from the start,
// so that case has its sound whatever ran before it in the process.
class SoundOnTheTestServer : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string reason;
        if (runsACaseWithSound() && PulseAudioTestServer::ensureRunning(&reason))
            AudioBackend::setShared(AudioBackend::make("pulse"));
    }

private:
    static bool runsACaseWithSound()
    {
        const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
        for (int i = 0; i < run.total_test_suite_count(); ++i) {
            const ::testing::TestSuite& suite = *run.GetTestSuite(i);
            const std::string name = suite.name();
            if ((name == "MainWindowSound" || name == "MainWindowOperationsOnACue") && suite.test_to_run_count() > 0)
                return true;
        }
        return false;
    }
};
[[maybe_unused]] ::testing::Environment* const kSoundOnTheTestServer =
    ::testing::AddGlobalTestEnvironment(new SoundOnTheTestServer);

// The program launched with its sound on the test's own PulseAudio server.
struct ProgramWithSound {
    ShellTestEnvironment env;
    std::unique_ptr<ShellTestProgram> program;
};

// nullptr, with the reason, when the server cannot run.
std::unique_ptr<ProgramWithSound> launchWithSound(std::string* reason)
{
    if (!PulseAudioTestServer::ensureRunning(reason))
        return nullptr;
    auto sound = std::make_unique<ProgramWithSound>();
    sound->program = std::make_unique<ShellTestProgram>(sound->env);
    sound->program->launch();
    return sound;
}

// The fader dims the sound as well as the picture: the current cue's player, on the test's own
// PulseAudio server, plays at the fader's level.
TEST(MainWindowSound, TheMasterFaderDimsTheSound)
{
    std::string reason;
    const auto sound = launchWithSound(&reason);
    if (!sound)
        GTEST_SKIP() << reason;
    ShellTestProgram& program = *sound->program;
    const auto controller = program.ui->controller();
    ASSERT_TRUE(controller->createItemWithPath(QString::fromStdString(MediaFixtures::path("counter25.mp4"))));
    const auto cue = controller->currentItem();
    ASSERT_NE(cue, nullptr);
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady() && cue->audioPlayer(); }, 30))
        << "the cue plays its sound on the server's sink";
    const float full = cue->audioPlayer()->volume();
    ASSERT_GT(full, 0.0f);
    auto* fader = named<KavioSlider>(program.ui->window(), "masterSlider");
    ASSERT_NE(fader, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&program.ui->window()));
    QTest::mouseClick(fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() / 2, fader->height() / 2));
    const float half = cue->audioPlayer()->volume();
    EXPECT_GT(half, 0.0f);
    EXPECT_LT(half, full * 0.9f) << "half way down";
    QTest::mouseClick(fader, Qt::LeftButton, Qt::NoModifier, QPoint(0, fader->height() / 2));
    EXPECT_LT(fader->floatValue(), 0.05f);
    EXPECT_LT(cue->audioPlayer()->volume(), full * 0.05f + 1e-6f);
}

// --- A cue changed through the window -----------------------------------------------------------------

// What a row shows of a toggle: its state and whether it takes clicks.
using ToggleLook = std::pair<int, bool>;

ToggleLook look(const KavioButton* button)
{
    return {button->state(), button->isEnabled()};
}

// The title of the LTC pop-up's entry for the monitor of the test server's sink `sink`.
QString ltcMonitorTitle(const std::string& sink)
{
    const QString uid = QString::fromStdString(sink + ".monitor");
    for (const auto& [title, each] : KavioSyncSourceLists::ltcDevices(AudioBackend::shared()->devices()))
        if (each == uid)
            return title;
    return {};
}

// Plays `seconds` of 25 fps LTC from 00:00:05:00 on the second channel of the test server's
// 8-channel sink, the one the show's own sound does not play on.
void playLtcFromFiveSeconds(QProcess& player, int seconds)
{
    const std::vector<float> ltc = encodeLTC(25, 0, 0, 5, 0, 25 * seconds);
    const QString file = QString::fromStdString(PulseAudioTestServer::folder() + "/table-ltc.raw");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    for (float sample : ltc) {
        float frame[8] = {};
        frame[1] = sample;
        out.write(reinterpret_cast<const char*>(frame), sizeof frame);
    }
    out.close();
    player.start(QStringLiteral("pacat"), {QStringLiteral("--device=multi"), QStringLiteral("--format=float32le"),
                                           QStringLiteral("--rate=48000"), QStringLiteral("--channels=8"),
                                           QStringLiteral("--raw"), file});
    ASSERT_TRUE(player.waitForStarted(10000));
}

// Every edit the operator makes on a cue, and its undo, reaches the cue's row and the OSC peers:
// typed into the inspector, a row dragged in the list, deleted with the key, each undone with
// the Undo key of the main window; a project saved and opened again; a file deleted under its
// cue; cues added through the Cue menu (a still, then a movie whose sound opens on the test's
// PulseAudio server); a captured window closed; a row's toggle clicked; the show switched to
// follow LTC played into the test server and back through the Playback menu. Each case reads
// the rows back and the feedback a listener on 127.0.0.1 received.
TEST(MainWindowOperationsOnACue, EditsAndTheirUndoReachTheRowAndThePeers)
{
    std::string reason;
    if (!PulseAudioTestServer::ensureRunning(&reason))
        GTEST_SKIP() << reason;
    MovieShow show(3);
    ASSERT_FALSE(::testing::Test::HasFailure());
    FeedbackListener listener(show);
    KavioWindow& window = show.program.ui->window();
    const AppDelegateOutlets& outlets = show.program.app().outlets();
    const auto row = [&](std::uint64_t index) {
        const auto cue = show.controller->itemWithIndex(index);
        return cue ? KavioVideoItemView::rowOf(cue) : nullptr;
    };
    const auto rowShows = [&](std::uint64_t index, const QString& name) {
        const KavioVideoItemView* view = row(index);
        return view && view->indexField->text() == QString::number(index) && view->nameField->text() == name;
    };
    const auto cueOf = [&](const std::function<bool(const KavioVideoItem&)>& test) {
        const KavioVideoItemListSnapshot items = show.controller->items();
        const auto found = std::find_if(items->begin(), items->end(), [&](const auto& cue) { return test(*cue); });
        return found == items->end() ? nullptr : *found;
    };
    const auto everyRow = [&](const std::function<bool(const KavioVideoItemView&)>& test) {
        const KavioVideoItemListSnapshot items = show.controller->items();
        return std::all_of(items->begin(), items->end(), [&](const auto& cue) {
            const KavioVideoItemView* view = KavioVideoItemView::rowOf(cue);
            return view && test(*view);
        });
    };
    // The rows as the list shows them: "<index label> <name>", in the list's order.
    const auto rowsText = [&] {
        QStringList rows;
        for (const auto& cue : *show.controller->items())
            if (const KavioVideoItemView* view = KavioVideoItemView::rowOf(cue))
                rows << view->indexField->text() + QLatin1Char(' ') + view->nameField->text();
        return rows.join(QStringLiteral(", "));
    };
    const QString first = row(1)->nameField->text();
    const QString original = row(2)->nameField->text();
    const QString third = row(3)->nameField->text();
    ASSERT_NE(original, first);
    auto* inspector = dynamic_cast<KavioVideoItemPreferencesController*>(show.controller->itemPreferencesController());
    ASSERT_NE(inspector, nullptr);
    KavioTextField* titleField = inspector->outlets().displayTitleField;
    // Files added later: a still dropped on a row, a movie with sound (made by ffmpeg) chosen.
    const QString still = makeStills(show.env.dir.path(), 1, QStringLiteral("added")).front();
    const QString movie = show.env.dir.filePath(QStringLiteral("added.mp4"));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaFixtures::path("counter25.mp4")), movie));
    // A window of its own for the window cue to capture.
    auto captured = std::make_unique<QWidget>();
    captured->setWindowTitle(QStringLiteral("Stage camera"));
    captured->resize(320, 180);
    QProcess ltc;
    const auto undo = [&] { press(show, cueList(show), Qt::Key_Z, Qt::ControlModifier); };

    struct Case {
        const char* path;
        std::function<void()> change;
        std::function<bool()> rowsShow;
        QByteArray address;  // the feedback the change sends; empty for none
        QVariant value;      // none: any value
    };
    const std::vector<Case> cases{
        {"inspector title",
         [&] {
             QTest::mouseClick(row(2)->nameField, Qt::LeftButton);
             ASSERT_TRUE(QTest::qWaitFor([&] { return titleField->isVisible() && titleField->isEnabled(); }, 5000));
             QTest::mouseClick(titleField, Qt::LeftButton);
             titleField->selectAll();
             QTest::keyClicks(titleField, QStringLiteral("Opening"));
             QTest::keyClick(titleField, Qt::Key_Return);
         },
         [&] { return rowShows(2, QStringLiteral("Opening")); }, "/kavio/2/cueName", QStringLiteral("Opening")},
        {"undo of the title", undo, [&] { return rowShows(2, original); }, "/kavio/2/cueName", original},
        // The second row held and dragged onto the first.
        {"move", [&] { ASSERT_TRUE(dragRowOnto(row(2), row(1))); },
         [&] { return rowShows(1, original) && rowShows(2, first); }, "/kavio/1/cueName", original},
        {"undo of the move", undo, [&] { return rowShows(1, first) && rowShows(2, original); }, "/kavio/2/cueName",
         original},
        {"delete key",
         [&] {
             QTest::mouseClick(row(3)->nameField, Qt::LeftButton);
             press(show, cueList(show), Qt::Key_Delete);
         },
         [&] { return show.controller->items()->size() == 2; }, "/kavio/3/deleted", QVariant()},
        {"undo of the delete", undo,
         [&] { return show.controller->items()->size() == 3 && rowShows(3, third) && rowShows(2, original); },
         "/kavio/3/cueName", third},
        // Collapsed in its row, saved, and the show opened again from its file.
        {"project load",
         [&] {
             QTest::mouseClick(row(2)->collapseExpandButton, Qt::LeftButton);
             ASSERT_TRUE(QTest::qWaitFor([&] { return row(2)->height() == KavioVideoItemView::kCollapsedHeight; }, 5000));
             show.open(3);
         },
         [&] { return rowShows(2, original) && row(2)->height() == KavioVideoItemView::kCollapsedHeight; },
         "/kavio/2/cueName", original},
        {"file watcher", [&] { ASSERT_TRUE(QFile::remove(show.controller->itemWithIndex(3)->mediaPath())); },
         [&] {
             const KavioVideoItemView* view = row(3);
             return view && view->errorButton->isVisible() &&
                    view->errorButton->toolTip() == QStringLiteral("Source unavailable...");
         },
         QByteArray(), QVariant()},
        {"insert", [&] { ASSERT_TRUE(dropFilesOnto({still}, row(2))); },
         [&] {
             const auto added = cueOf([&](const KavioVideoItem& cue) { return cue.mediaPath() == still; });
             return added && added->index() == 2 && rowShows(3, original) &&
                    everyRow([](const KavioVideoItemView& view) {
                        return view.indexField->text() == QString::number(view.videoItem()->index());
                    });
         },
         "/kavio/3/cueName", original},
        // Cue > Add Media Cue… adds at the end of the list.
        {"audio ready",
         [&] {
             show.controller->setOpenPanel([movie](const QString&, bool) { return QStringList{movie}; });
             chooseFromMenuBar(window, QStringLiteral("Cue"), QStringLiteral("Add Media Cue…"));
         },
         [&] {
             const auto added = cueOf([&](const KavioVideoItem& cue) { return cue.mediaPath() == movie; });
             return added && added->index() == 5 && added->isReady() && added->audioPlayer() &&
                    look(KavioVideoItemView::rowOf(added)->soundButton) == ToggleLook{1, true};
         },
         "/kavio/5/toggleAudio", 1},
        {"live source gone",
         [&] {
             captured->show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(captured.get()));
             QTest::mouseClick(row(1)->nameField, Qt::LeftButton);
             chooseFromMenuBar(window, QStringLiteral("Cue"), QStringLiteral("Add Window Cue"));
             std::shared_ptr<KavioVideoItem> cue;
             ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
                 cue = cueOf([](const KavioVideoItem& each) { return each.mediaType() == KavioMediaTypeWindow; });
                 return cue && KavioVideoItemView::rowOf(cue);
             }, 30));
             QTest::mouseClick(KavioVideoItemView::rowOf(cue)->nameField, Qt::LeftButton);
             // The window chosen in the inspector's Window section, as the operator chooses it.
             KavioPopUpButton* windows = inspector->outlets().windowSourcePopup;
             QString entry;
             ASSERT_TRUE(QTest::qWaitFor([&] {
                 for (int i = 0; i < windows->numberOfItems(); ++i)
                     if (windows->itemAtIndex(i).title.endsWith(QStringLiteral(" / Stage camera")))
                         entry = windows->itemAtIndex(i).title;
                 return !entry.isEmpty();
             }, 10000));
             chooseItemWithTitle(windows, entry);
             ASSERT_TRUE(DispatchQueue::runMainUntil([&] {
                 return cue->mediaPath() == entry && !cue->isMissing() &&
                        KavioVideoItemView::rowOf(cue)->errorButton->isHidden();
             }, 30));
             captured.reset();
         },
         [&] {
             const auto cue = cueOf([](const KavioVideoItem& each) { return each.mediaType() == KavioMediaTypeWindow; });
             const KavioVideoItemView* view = cue ? KavioVideoItemView::rowOf(cue) : nullptr;
             return view && cue->isMissing() && view->errorButton->isVisible() &&
                    view->errorButton->toolTip() == QStringLiteral("Source unavailable...");
         },
         QByteArray(), QVariant()},
        // Every cue pauses at its end as the list's defaults have it; a click turns it off.
        {"row click", [&] { QTest::mouseClick(row(1)->pauseAtEndButton, Qt::LeftButton); },
         [&] { return look(row(1)->pauseAtEndButton) == ToggleLook{0, true}; }, "/kavio/1/togglePauseAtEnd", 0},
        // The monitor of the sink the LTC plays into, chosen in the preferences, and the list's
        // frame rate the LTC's; the show then follows it through Playback > Follow LTC.
        {"sync-mode switch",
         [&] {
             const QString monitor = ltcMonitorTitle("multi");
             ASSERT_FALSE(monitor.isEmpty());
             chooseItemWithTitle(outlets.ltcSourcePopup, monitor);
             chooseItemWithTitle(outlets.ltcSourceChannelPopup, QStringLiteral("2"));
             chooseItemWithTitle(show.controller->outlets().frameratePopup, QStringLiteral("25 fps"));
             playLtcFromFiveSeconds(ltc, 4);
             chooseFromMenuBar(window, QStringLiteral("Playback"), QStringLiteral("Follow LTC"));
             ASSERT_TRUE(show.controller->masterClock()->isLTCSlave());
             const std::shared_ptr<QVTClock> clock = show.controller->masterClock();
             EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return clock->clockTime() >= 6.0; }, 30))
                 << "the clock follows the LTC: " << clock->clockSMPTETime().toStdString();
         },
         [&] {
             return everyRow([](const KavioVideoItemView& view) {
                 return look(view.pauseAtBeginningButton) == ToggleLook{0, false} &&
                        look(view.pauseAtEndButton) == ToggleLook{0, false};
             });
         },
         "/kavio/2/togglePauseAtEnd", 0},
        {"back to standalone",
         [&] {
             ltc.waitForFinished(30000);
             chooseFromMenuBar(window, QStringLiteral("Playback"), QStringLiteral("Standalone"));
         },
         [&] { return row(1)->pauseAtBeginningButton->isEnabled() && row(1)->pauseAtEndButton->isEnabled(); },
         QByteArray(), QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        listener.drain();
        c.change();
        EXPECT_TRUE(DispatchQueue::runMainUntil(c.rowsShow, 30)) << rowsText().toStdString();
        if (c.address.isEmpty())
            continue;
        const QVariantList values = listener.valuesSentTo(c.address, c.value, 10);
        ASSERT_FALSE(values.isEmpty()) << "no " << c.address.constData();
        if (c.value.isValid()) {
            QStringList sent;
            for (const QVariant& value : values)
                sent << value.toString();
            EXPECT_EQ(values.last().toString(), c.value.toString())
                << c.address.constData() << " received: " << sent.join(QStringLiteral(" | ")).toStdString();
        }
    }
}

// A movie added through Cue > Add Media Cue… shows its sound toggle as its audio has it once the
// audio is ready, in its row and to the peers, without waiting for a repaint.
TEST(MainWindowOperationsOnACue, AnAddedMovieShowsItsSoundOnceItsAudioIsReady)
{
    std::string reason;
    const auto sound = launchWithSound(&reason);
    if (!sound)
        GTEST_SKIP() << reason;
    ShellTestProgram& program = *sound->program;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&program.ui->window()));
    FeedbackListener listener(program.app());
    const auto controller = program.ui->controller();
    const QString movie = QString::fromStdString(MediaFixtures::path("counter25.mp4"));
    controller->setOpenPanel([movie](const QString&, bool) { return QStringList{movie}; });
    QAction* add = menuItem(program.ui->window(), QStringLiteral("Add Media Cue…"));
    ASSERT_NE(add, nullptr);
    add->trigger();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return controller->items()->size() == 1; }, 30));
    const auto cue = controller->items()->front();
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return cue->isReady() && cue->audioPlayer(); }, 30));
    const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(DispatchQueue::runMainUntil(
        [&] { return row->soundButton->isEnabled() && row->soundButton->state() == 1 && cue->soundButton().state == 1; },
        30));
    EXPECT_FALSE(listener.valuesSentTo("/kavio/1/toggleAudio", 1, 10).isEmpty());
}

// Movies dragged from another program's window onto a show of three (movies of 2 s) take their
// places on the show's line at once, as after the show is opened again: every cue starts where the
// one before it ends, in the list and in its row, the title's running time covers them, and Jump to
// Selected Cue (Ctrl+J) puts the clock on the new start of the cue `jumpTo`.
struct DroppedMoviesCase {
    const char* name;
    // Where the files are dropped: a widget of the list and a point of it.
    std::function<std::pair<const QWidget*, QPoint>(MovieShow&)> where;
    // The files dropped, in order: names and lengths in seconds.
    std::vector<std::pair<QString, int>> files;
    // Each row after the drop: its file, its start and the start its row shows.
    const char* placed;
    const char* trt;
    std::size_t jumpTo;
    const char* jumpedTo;
};

std::pair<const QWidget*, QPoint> onTheSecondCue(MovieShow& show)
{
    const KavioVideoItemView* row = KavioVideoItemView::rowOf((*show.cues)[1]);
    return {row, middleOfName(row)};
}

// More files than the loader makes in one batch, of a second each: "d01.mp4".."d12.mp4".
std::vector<std::pair<QString, int>> twelveSeconds()
{
    std::vector<std::pair<QString, int>> files;
    for (int i = 1; i <= 12; ++i)
        files.emplace_back(QStringLiteral("d%1.mp4").arg(i, 2, 10, QLatin1Char('0')), 1);
    return files;
}

// Their rows, each a second after the one before, from 00:00:02:00.
std::string twelveSecondsPlaced()
{
    QStringList rows{QStringLiteral("cue0.mp4 00:00:00:00 00:00:00:00")};
    for (int i = 1; i <= 12; ++i)
        rows << QStringLiteral("d%1.mp4 00:00:%2:00 00:00:%2:00").arg(i, 2, 10, QLatin1Char('0')).arg(i + 1, 2, 10, QLatin1Char('0'));
    rows << QStringLiteral("cue1.mp4 00:00:14:00 00:00:14:00") << QStringLiteral("cue2.mp4 00:00:16:00 00:00:16:00");
    return rows.join(QStringLiteral(", ")).toStdString();
}

const std::string kTwelveSecondsPlaced = twelveSecondsPlaced();

const DroppedMoviesCase kDroppedMoviesCases[] = {
    {"OntoTheSecondCue", onTheSecondCue, {{QStringLiteral("one.mp4"), 1}, {QStringLiteral("three.mp4"), 3}},
     "cue0.mp4 00:00:00:00 00:00:00:00, one.mp4 00:00:02:00 00:00:02:00, three.mp4 00:00:03:00 00:00:03:00, "
     "cue1.mp4 00:00:06:00 00:00:06:00, cue2.mp4 00:00:08:00 00:00:08:00",
     "(TRT: 00:00:09:29)", 3, "00:00:06:00"},
    // On the list below its last row.
    {"BelowTheLastCue",
     [](MovieShow& show) -> std::pair<const QWidget*, QPoint> {
         const KavioVideoItemView* last = KavioVideoItemView::rowOf(show.cues->back());
         return {last->parentWidget(), QPoint(last->geometry().center().x(), last->geometry().bottom() + 30)};
     },
     {{QStringLiteral("one.mp4"), 1}, {QStringLiteral("three.mp4"), 3}},
     "cue0.mp4 00:00:00:00 00:00:00:00, cue1.mp4 00:00:02:00 00:00:02:00, cue2.mp4 00:00:04:00 00:00:04:00, "
     "one.mp4 00:00:06:00 00:00:06:00, three.mp4 00:00:07:00 00:00:07:00",
     "(TRT: 00:00:09:29)", 4, "00:00:07:00"},
    // The loader's batches join the list together: the cues after the drop move down past all of them.
    {"ManyOntoTheSecondCue", onTheSecondCue, twelveSeconds(), kTwelveSecondsPlaced.c_str(), "(TRT: 00:00:17:29)", 13,
     "00:00:14:00"},
};

void PrintTo(const DroppedMoviesCase& c, std::ostream* os)
{
    *os << c.name;
}

class MoviesDroppedFromAnotherProgram : public testing::TestWithParam<DroppedMoviesCase> {};

TEST_P(MoviesDroppedFromAnotherProgram, TakeTheirPlacesOnTheLineAtOnce)
{
    const DroppedMoviesCase& c = GetParam();
    MovieShow show(3);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const auto movie = [&](const QString& name, int seconds) {
        const QString path = show.env.dir.filePath(name);
        EXPECT_TRUE(MediaFixtures::ffmpeg(
            QStringLiteral("-f lavfi -i testsrc=size=160x120:rate=25 -t %1 -c:v libx264 -pix_fmt yuv420p '%2'")
                .arg(seconds)
                .arg(path)
                .toStdString()));
        return path;
    };
    QStringList dropped;
    for (const auto& [name, seconds] : c.files)
        dropped << movie(name, seconds);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::shared_ptr<KavioVideoItemManager> controller = show.controller;
    const auto ready = [&] {
        const KavioVideoItemListSnapshot items = controller->items();
        return items->size() == 3 + c.files.size() && !controller->isLoadingCues() &&
               std::all_of(items->begin(), items->end(), [](const auto& cue) { return cue->isReady(); });
    };
    const auto [onto, at] = c.where(show);
    ASSERT_TRUE(onto->rect().contains(at)) << "the drop point lies off its widget";
    ASSERT_TRUE(dropFilesAt(dropped, onto, at));
    ASSERT_TRUE(DispatchQueue::runMainUntil(ready, 30)) << controller->items()->size() << " cues";

    const auto rows = [&] {
        QStringList lines;
        for (const auto& cue : *controller->items()) {
            const KavioVideoItemView* row = KavioVideoItemView::rowOf(cue);
            lines << QStringLiteral("%1 %2 %3").arg(QFileInfo(cue->mediaPath()).fileName(), cue->itemStartSMPTETime(),
                                                    row ? row->startTimeField->text() : QStringLiteral("no row"));
        }
        return lines.join(QStringLiteral(", ")).toStdString();
    };
    // The rows take their times from the main queue.
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return rows() == c.placed; }, 10)) << rows();
    // The show's length less a frame at the list's 30 fps.
    KavioWindow& window = show.program.ui->window();
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return window.windowTitle().contains(QLatin1String(c.trt)); }, 10))
        << window.windowTitle().toStdString();

    const auto jumpTo = (*controller->items())[c.jumpTo];
    QTest::mouseClick(KavioVideoItemView::rowOf(jumpTo)->nameField, Qt::LeftButton);
    ASSERT_EQ(controller->selectedItems(), (KavioVideoItemList{jumpTo}));
    press(show, cueList(show), Qt::Key_J, Qt::ControlModifier);
    const std::shared_ptr<QVTClock> clock = controller->masterClock();
    EXPECT_TRUE(DispatchQueue::runMainUntil(
        [&] { return controller->currentItem() == jumpTo && clock->clockSMPTETime() == QLatin1String(c.jumpedTo); }, 10))
        << "the clock at " << clock->clockSMPTETime().toStdString();
}

INSTANTIATE_TEST_SUITE_P(MainWindowOperationsOnACue, MoviesDroppedFromAnotherProgram,
                         testing::ValuesIn(kDroppedMoviesCases),
                         [](const testing::TestParamInfo<DroppedMoviesCase>& info) { return info.param.name; });

// A long list read to its end, then File > New Project: the empty list leaves no scroll range of
// the closed show, and its drop hint shows in view.
TEST(MainWindowNewProject, LeavesNoScrollRangeOfTheClosedList)
{
    MovieShow show([](const QString& folder) { return makeStills(folder, 24); }, 2.0);
    ASSERT_FALSE(::testing::Test::HasFailure());
    KavioItemsView* list = cueList(show);
    ASSERT_NE(list, nullptr);
    auto* area = qobject_cast<QScrollArea*>(list->parentWidget() ? list->parentWidget()->parentWidget() : nullptr);
    ASSERT_TRUE(area && area->widget() == list);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the list of 24 cues fits in view: no scrolling to show";
    bar->setValue(bar->maximum());
    chooseFromMenuBar(show.program.ui->window(), QStringLiteral("File"), QStringLiteral("New Project"));
    ASSERT_TRUE(DispatchQueue::runMainUntil([&] { return show.controller->items()->empty(); }, 30));
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return bar->maximum() == 0; }, 5))
        << "the scroll bar spans " << bar->maximum() << " points of a list " << list->height() << " high in a view "
        << area->viewport()->height() << " high";
    EXPECT_EQ(bar->value(), 0);
    EXPECT_LE(list->height(), area->viewport()->height());
}

// --- Launch -----------------------------------------------------------------------------------------

TEST(MainWindowLaunch, AFreshLaunchHasNothingToSaveAndOffersItsMIDIDestination)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    EXPECT_FALSE(program.app().hasUnsavedChanges());
    EXPECT_FALSE(program.ui->window().windowTitle().endsWith(QStringLiteral(" *")))
        << program.ui->window().windowTitle().toStdString();
    QVTMIDIManager* midi = program.app().midiManager();
    if (!midi)
        GTEST_SKIP() << "no MIDI system on this machine";
    EXPECT_TRUE(midi->midiSourceNames().contains(QStringLiteral("To Kavio")));
}

// A second start from a menu, with no file, brings the running program's window forward and ends
// at once: no second copy opens the OSC port or the HyperDeck server, and the running show is not
// marked changed.
TEST(MainWindowLaunch, ASecondStartWithoutAFileBringsTheRunningOneForward)
{
    ShellTestEnvironment env;
    ShellTestProgram program(env);
    program.launch();
    AppDelegate& app = program.app();
    KavioSingleInstance instance;
    ASSERT_TRUE(instance.listen([&app](const QString& path) { app.openFile(path); }, [&app] { app.orderFrontWindows(); }));
    KavioWindow& window = program.ui->window();
    // The operator works in another window over the show's, which is then minimised. What lies
    // on top is asked of the X server.
    QWidget other;
    other.setGeometry(window.geometry());
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    const QPoint middle = window.geometry().center();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::topLevelAt(middle) == &other; }, 5000));
    window.showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.isMinimized(); }, 5000));

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(KAVIO_PROGRAM), QStringList{});
    ASSERT_TRUE(second.waitForStarted(10000));
    const bool ended = QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000);
    if (!ended) {
        second.kill();
        second.waitForFinished(10000);
    }
    const std::string output = second.readAll().toStdString();
    EXPECT_TRUE(ended) << "a second copy runs:\n" << output;
    EXPECT_EQ(second.exitCode(), 0) << output;
    EXPECT_EQ(output.find("Cannot create OSC Input port"), std::string::npos) << output;
    EXPECT_EQ(output.find("cannot listen"), std::string::npos) << output;

    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized() && window.isVisible(); }, 10000));
    // The main window, or the start-up window over it while that is open.
    const auto programOnTop = [&] {
        const QWidget* top = QApplication::topLevelAt(middle);
        return top == &window || top == app.outlets().startupWindow;
    };
    EXPECT_TRUE(QTest::qWaitFor(programOnTop, 10000)) << "the running program's windows are on top";
    EXPECT_FALSE(app.hasUnsavedChanges());
}

// A second start with a project file hands it to the running program, which asks to save and
// loads it; the second start ends at once, without a window.
TEST(MainWindowLaunch, ASecondStartHandsItsProjectToTheRunningOne)
{
    MovieShow show(1);
    ASSERT_FALSE(::testing::Test::HasFailure());
    AppDelegate& app = show.program.app();
    KavioSingleInstance instance;
    ASSERT_TRUE(instance.listen([&app](const QString& path) { app.openFile(path); }, [&app] { app.orderFrontWindows(); }));
    const QString other = show.env.dir.filePath(QStringLiteral("Handed.kavio2"));
    ASSERT_TRUE(QFile::copy(app.projectURL(), other));
    app.setHasUnsavedChanges(true);
    show.env.alertResponses.push_back(1002);  // Don't Save

    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(KAVIO_PROGRAM), {other});
    ASSERT_TRUE(second.waitForStarted(10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();

    EXPECT_TRUE(QTest::qWaitFor([&] { return app.projectURL() == other; }, 30000));
    show.program.waitUntilLoaded();
    EXPECT_EQ(show.env.alerts, QStringList{"Do you want to save the changes made to the project?"});

    // A media file handed over is no project: the running program says so, naming it, and
    // keeps its show.
    show.env.alerts.clear();
    const QString clip = show.env.dir.filePath(QStringLiteral("cue0.mp4"));
    second.start(QStringLiteral(KAVIO_PROGRAM), {clip});
    ASSERT_TRUE(second.waitForStarted(10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !show.env.alerts.isEmpty(); }, 30000));
    EXPECT_EQ(show.env.alerts, QStringList{QStringLiteral("\u201ccue0.mp4\u201d could not be opened.")});
    EXPECT_EQ(app.projectURL(), other);
}

}  // namespace
