// Every operation the main window offers, pressed as the operator presses it in the whole program
// (its own launch, under the test's X server): one row per control, menu item or key, each on a
// show opened from its file, checked by its effect on the cue list controller, the clipboard or
// the OSC messages a listener on 127.0.0.1 receives. A control that is missing or does nothing
// fails its row.

#include "MovieShow.h"
#include "NumberedPdf.h"

#include "../artnet/UdpTestPeer.h"
#include "PulseAudioTestServer.h"
#include "Clock/QVTClock.h"
#include "Controller/KavioCuePasteboard.h"
#include "Inspector/KavioVideoItemPreferencesController.h"
#include "Interfaces/QVTMTKViewInterface.h"
#include "NotificationCenter.h"
#include "Outputs/KavioOutputSetupControls.h"
#include "Outputs/KavioVideoOutputManager.h"
#include "QVTMIDIManager.h"
#include "Shell/KavioSingleInstance.h"
#include "Views/KavioControllableTextField.h"
#include "Views/KavioItemsView.h"
#include "Views/KavioPopUpButton.h"
#include "Views/KavioSlider.h"
#include "Views/KavioTextField.h"
#include "Views/KavioTimecodeTextField.h"
#include "Views/KavioVideoItemView.h"
#include "Views/QVTTimelineMarkerView.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QProcess>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include <cmath>
#include <ostream>
#include <typeinfo>

namespace {

// --- Fixtures -------------------------------------------------------------------------------------

QStringList makeStills(const QString& folder, int count, const QString& stem = QStringLiteral("still"))
{
    QStringList files;
    for (int n = 0; n < count; ++n) {
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(n * 50 % 360, 200, 200));
        const QString path = QStringLiteral("%1/%2%3.png").arg(folder, stem).arg(n);
        EXPECT_TRUE(image.save(path));
        files << path;
    }
    return files;
}

QString makePdf(const QString& folder, int pages)
{
    return writeNumberedPdf(folder + QStringLiteral("/pages.pdf"), pages, QPageSize::A6);
}

enum class Show { Movies, LongStills, FiveStills, Pdf, WithCard };

std::unique_ptr<MovieShow> openShow(Show kind)
{
    switch (kind) {
    case Show::Movies:
        return std::make_unique<MovieShow>(3);
    case Show::LongStills:
        return std::make_unique<MovieShow>([](const QString& folder) { return makeStills(folder, 3); }, 40.0);
    case Show::FiveStills:
        return std::make_unique<MovieShow>([](const QString& folder) { return makeStills(folder, 5); }, 2.0);
    case Show::WithCard:
        // A virtual DeckLink card beside the screens, NDI and frame sharing.
        setenv("KAVIO_VIRTUAL_DECKLINK", "1", 1);
        return std::make_unique<MovieShow>(1);
    case Show::Pdf:
        return std::make_unique<MovieShow>(
            [](const QString& folder) { return QStringList{makeStills(folder, 1).front(), makePdf(folder, 3)}; }, 2.0);
    }
    return nullptr;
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

bool clipboardHoldsCues()
{
    return KavioCuePasteboard::recordsFromMimeData(QApplication::clipboard()->mimeData()).has_value();
}

// --- OSC --------------------------------------------------------------------------------------------

// The feedback of the program goes to a listener of the test.
struct FeedbackListener {
    UdpTestPeer peer;
    explicit FeedbackListener(MovieShow& show)
    {
        const AppDelegateOutlets& o = show.program.app().outlets();
        o.oscFeedbackTargetIP->setStringValue(QStringLiteral("127.0.0.1"));
        o.oscFeedbackTargetPort->setStringValue(QString::number(peer.port()));
        show.program.app().oscFeedbackTargetSettingsChanged();
        drain();
    }
    void drain()
    {
        QTest::qWait(100);
        while (peer.receive(0.05)) {
        }
    }
    // How many messages to `address` came within `seconds`, the program running meanwhile.
    int count(const QByteArray& address, double seconds)
    {
        int found = 0;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < qint64(seconds * 1000)) {
            QTest::qWait(10);
            while (const auto datagram = peer.receive(0.01))
                if (datagram->startsWith(address + '\0'))
                    ++found;
        }
        return found;
    }
};

QByteArray oscMessage(const QByteArray& address)
{
    const auto padded = [](QByteArray text) {
        text.append('\0');
        while (text.size() % 4)
            text.append('\0');
        return text;
    };
    return padded(address) + padded(",");
}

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

const Operation kOperations[] = {
    {"Goto10Button", Show::LongStills, [](MovieShow& s) { gotoButton(s, "goto10Button", 10); }},
    {"Goto20Button", Show::LongStills, [](MovieShow& s) { gotoButton(s, "goto20Button", 20); }},
    {"Goto30Button", Show::LongStills, [](MovieShow& s) { gotoButton(s, "goto30Button", 30); }},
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
         KavioItemsView* list = cueList(s);
         KavioVideoItemView* row = KavioVideoItemView::rowOf((*s.cues)[1]);
         ASSERT_TRUE(list && row);
         const QStringList dropped = makeStills(s.env.dir.path(), 3, QStringLiteral("dropped"));
         QMimeData data;
         QList<QUrl> urls;
         for (const QString& file : dropped)
             urls << QUrl::fromLocalFile(file);
         data.setUrls(urls);
         const QPoint at = row->mapTo(list, QPoint(row->width() / 2, row->height() / 2));
         // The platform's order: the list becomes the drop target as the drag enters it.
         QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(list, &enter);
         ASSERT_TRUE(enter.isAccepted());
         QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(list, &move);
         QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(list, &drop);
         ASSERT_TRUE(DispatchQueue::runMainUntil(
             [&] { return s.controller->items()->size() == 8 && !s.controller->isLoadingCues(); }, 30))
             << s.controller->items()->size() << " cues, accepted " << drop.isAccepted();
         QList<std::uint64_t> places;
         for (const QString& file : dropped)
             for (const auto& cue : *s.controller->items())
                 if (cue->mediaPath() == file)
                     places << cue->index();
         EXPECT_EQ(places, (QList<std::uint64_t>{2, 3, 4}));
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
    const auto show = openShow(operation.show);
    ASSERT_FALSE(::testing::Test::HasFailure());
    operation.run(*show);
}

INSTANTIATE_TEST_SUITE_P(EachOperation, MainWindowOperations, ::testing::ValuesIn(kOperations),
                         [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

// The fader dims the sound as well as the picture: the current cue's player, on the test's own
// PulseAudio server, plays at the fader's level.
TEST(MainWindowSound, TheMasterFaderDimsTheSound)
{
    std::string reason;
    if (!PulseAudioTestServer::ensureRunning(&reason))
        GTEST_SKIP() << reason;
    ShellTestEnvironment env;
    setenv("KAVIO_AUDIO_BACKEND", "pulse", 1);
    ShellTestProgram program(env);
    program.launch();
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

// A second start with a project file hands it to the running program, which asks to save and
// loads it; the second start ends at once, without a window.
TEST(MainWindowLaunch, ASecondStartHandsItsProjectToTheRunningOne)
{
    MovieShow show(1);
    ASSERT_FALSE(::testing::Test::HasFailure());
    AppDelegate& app = show.program.app();
    KavioSingleInstance instance;
    ASSERT_TRUE(instance.listen([&app](const QString& path) { app.openFile(path); }));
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
}

}  // namespace
