#include "DispatchQueue.h"
#include "NotificationCenter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

TEST(NotificationCenter, DeliversByNameAndObjectFilterOnThePostingThread)
{
    NotificationCenter center;
    int sender = 0, other = 0;
    std::vector<QString> seen;
    std::thread::id deliveredOn;
    center.addObserver(nullptr, "A", nullptr, [&](const Notification& n) {
        seen.push_back("any:" + n.name + ":" + n.userInfo.value("k").toString());
        deliveredOn = std::this_thread::get_id();
    });
    center.addObserver(nullptr, "A", &sender, [&](const Notification&) { seen.push_back("sender"); });
    center.addObserver(nullptr, QString(), nullptr, [&](const Notification& n) { seen.push_back("all:" + n.name); });

    center.post("A", &sender, {{"k", "v"}});
    center.post("A", &other);
    center.post("B");
    EXPECT_EQ(seen, (std::vector<QString>{"any:A:v", "sender", "all:A", "any:A:", "all:A", "all:B"}));
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST(NotificationCenter, PrivateCentresAreSeparateFromTheDefaultCentre)
{
    NotificationCenter privateCentre;
    int defaultCount = 0, privateCount = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(nullptr, "X", nullptr,
                                                                  [&](const Notification&) { ++defaultCount; });
    privateCentre.addObserver(nullptr, "X", nullptr, [&](const Notification&) { ++privateCount; });
    privateCentre.post("X");
    EXPECT_EQ(defaultCount, 0);
    EXPECT_EQ(privateCount, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(NotificationCenter, ObserverMayRemoveItselfAndOthersDuringAPost)
{
    NotificationCenter center;
    int owner = 0;
    int first = 0, second = 0, third = 0;
    NotificationCenter::Token selfToken = 0, thirdToken = 0;
    selfToken = center.addObserver(nullptr, "N", nullptr, [&](const Notification&) {
        ++first;
        center.removeObserver(selfToken);
        center.removeObserver(thirdToken);
    });
    center.addObserver(&owner, "N", nullptr, [&](const Notification&) { ++second; });
    thirdToken = center.addObserver(nullptr, "N", nullptr, [&](const Notification&) { ++third; });
    center.post("N");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(third, 0);  // removed before its turn came
    center.removeObserver(&owner);
    center.post("N");
    EXPECT_EQ(first + second + third, 2);
}

// Observers are called in the order they were added, also after others between them went; one
// added during a post is called from the next post on. Thousands of them (a long show's cues)
// come and go one by one.
TEST(NotificationCenter, ObserversComeInTheOrderAddedAndOnesAddedDuringAPostWaitForTheNext)
{
    NotificationCenter center;
    std::vector<int> calls;
    std::vector<NotificationCenter::Token> tokens;
    constexpr int kObservers = 5000;
    for (int i = 0; i < kObservers; ++i)
        tokens.push_back(center.addObserver(nullptr, "O", nullptr, [&calls, i](const Notification&) { calls.push_back(i); }));
    for (int i = 0; i < kObservers; i += 2)
        center.removeObserver(tokens[std::size_t(i)]);
    int owner = 0;
    center.addObserver(&owner, "O", nullptr, [&](const Notification&) {
        calls.push_back(-1);
        center.removeObserver(&owner);
        center.addObserver(nullptr, "O", nullptr, [&calls](const Notification&) { calls.push_back(-2); });
    });
    std::vector<int> expected;
    for (int i = 1; i < kObservers; i += 2)
        expected.push_back(i);
    expected.push_back(-1);
    center.post("O");
    EXPECT_EQ(calls, expected);
    calls.clear();
    expected.back() = -2;
    center.post("O");
    EXPECT_EQ(calls, expected);
}

// A post calls the observers of its name and those of every name together, in the order they
// were added, whatever other names lie between them (hundreds here: the centre's table of names
// grows meanwhile). Ones added during a post, to either kind, wait for the next post.
TEST(NotificationCenter, ObserversOfTheNameAndOfEveryNameComeTogetherInTheOrderAdded)
{
    NotificationCenter center;
    std::vector<QString> calls;
    const auto record = [&calls](const QString& tag) { return [&calls, tag](const Notification&) { calls.push_back(tag); }; };
    int sender = 0, owner = 0;
    center.addObserver(nullptr, {}, nullptr, record("all1"));
    center.addObserver(nullptr, "A", nullptr, record("A1"));
    center.addObserver(nullptr, "B", nullptr, record("B1"));
    const auto gone = center.addObserver(nullptr, {}, nullptr, record("all-gone"));
    center.addObserver(nullptr, {}, &sender, record("all-sender"));
    center.addObserver(&owner, "A", &sender, record("A-sender"));
    for (int i = 0; i < 300; ++i)
        center.addObserver(nullptr, "other" + QString::number(i), nullptr, record("other" + QString::number(i)));
    center.addObserver(nullptr, "A", nullptr, [&](const Notification&) {
        calls.push_back("A2");
        center.addObserver(nullptr, {}, nullptr, record("all-late"));
        center.addObserver(nullptr, "A", nullptr, record("A-late"));
    });
    center.addObserver(&owner, {}, nullptr, record("all-owned"));
    center.addObserver(nullptr, "B", nullptr, record("B2"));
    center.removeObserver(gone);

    center.post("A", &sender);
    EXPECT_EQ(calls, (std::vector<QString>{"all1", "A1", "all-sender", "A-sender", "A2", "all-owned"}));
    calls.clear();
    center.post("B", &sender);
    EXPECT_EQ(calls, (std::vector<QString>{"all1", "B1", "all-sender", "all-owned", "B2", "all-late"}));
    calls.clear();
    center.removeObserver(&owner, "A", nullptr);  // the owner's observer of every name stays
    center.post("A", &sender);
    EXPECT_EQ(calls, (std::vector<QString>{"all1", "A1", "all-sender", "A2", "all-owned", "all-late", "A-late"}));
    calls.clear();
    center.post("other299");
    center.post("never observed");
    EXPECT_EQ(calls, (std::vector<QString>{"all1", "other299", "all-owned", "all-late", "all-late", "all1",
                                           "all-owned", "all-late", "all-late"}));
}

TEST(NotificationCenter, ObserveOnMainQueueDeliversLaterOnTheMainThread)
{
    NotificationCenter center;
    DispatchQueue background("com.test.poster");
    std::atomic<bool> delivered{false};
    bool onMain = false;
    center.addObserver(nullptr, "M", nullptr, [&](const Notification& n) {
        onMain = DispatchQueue::isMainThread() && n.userInfo.value("n").toInt() == 7;
        delivered = true;
    }, &DispatchQueue::main());
    background.sync([&] { center.post("M", nullptr, {{"n", 7}}); });
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(DispatchQueue::runMainUntil([&] { return delivered.load(); }, 5.0));
    EXPECT_TRUE(onMain);
}

// Posters on several threads while other threads add and remove observers: nothing crashes,
// and a handler removed before a post starts is never called by that post.
TEST(NotificationCenter, StressRemovalDuringConcurrentPosts)
{
    NotificationCenter center;
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    center.addObserver(nullptr, "S", nullptr, [&](const Notification&) { ++calls; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                center.post("S", nullptr, {{"i", i}});
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                auto token = center.addObserver(nullptr, "S", nullptr, [&](const Notification&) {});
                center.removeObserver(token);
            }
        });
    }
    std::atomic<bool> removedCalled{false};
    for (int t = 0; t < 4; ++t) {
        threads[t].join();
    }
    stop = true;
    for (size_t t = 4; t < threads.size(); ++t) {
        threads[t].join();
    }
    auto token = center.addObserver(nullptr, "S", nullptr, [&](const Notification&) { removedCalled = true; });
    center.removeObserver(token);
    center.post("S");
    EXPECT_EQ(calls, 4 * 5000 + 1);
    EXPECT_FALSE(removedCalled);
}

// Posters of many names on several threads while other threads add and remove observers of new
// and known names (the table of names grows under the posts) and of every name, by token and by
// owner, and an observer removes itself from inside its handler: every steady observer is called
// once per post of its name, and ones removed before a post began are not called by it.
TEST(NotificationCenter, ObserversOfManyNamesComeAndGoWhilePostsRunOnSeveralThreads)
{
    constexpr int kNames = 40, kPosters = 3, kPosts = 3000;
    NotificationCenter center;
    std::vector<QString> names;
    for (int i = 0; i < kNames; ++i)
        names.push_back("name" + QString::number(i));
    std::array<std::atomic<int>, kNames> calls{};
    std::atomic<int> everyCalls{0}, selfRemoving{0};
    for (int i = 0; i < kNames; ++i)
        center.addObserver(nullptr, names[std::size_t(i)], nullptr, [&calls, i](const Notification& n) {
            if (n.name == "name" + QString::number(i))
                ++calls[std::size_t(i)];
        });
    center.addObserver(nullptr, {}, nullptr, [&](const Notification&) { ++everyCalls; });
    NotificationCenter::Token selfToken = 0;
    selfToken = center.addObserver(nullptr, names[0], nullptr, [&](const Notification&) {
        ++selfRemoving;
        center.removeObserver(selfToken);
    });

    std::atomic<bool> stop{false};
    std::vector<std::thread> changers;
    for (int t = 0; t < 2; ++t) {
        changers.emplace_back([&, t] {
            int owner = 0;
            for (int round = 0; !stop; ++round) {
                const QString fresh = QStringLiteral("fresh%1-%2").arg(t).arg(round % 5000);
                const auto a = center.addObserver(nullptr, fresh, nullptr, [](const Notification&) {});
                center.addObserver(&owner, names[std::size_t(round % kNames)], nullptr, [](const Notification&) {});
                center.addObserver(&owner, {}, nullptr, [](const Notification&) {});
                center.removeObserver(a);
                if (round % 2)
                    center.removeObserver(&owner);
                else
                    center.removeObserver(&owner, names[std::size_t(round % kNames)], nullptr);
            }
            center.removeObserver(&owner);
        });
    }
    std::vector<std::thread> posters;
    for (int t = 0; t < kPosters; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i)
                center.post(names[std::size_t((i * 7 + t) % kNames)]);
        });
    for (auto& poster : posters)
        poster.join();
    stop = true;
    for (auto& changer : changers)
        changer.join();

    std::array<int, kNames> expected{};
    for (int t = 0; t < kPosters; ++t)
        for (int i = 0; i < kPosts; ++i)
            ++expected[std::size_t((i * 7 + t) % kNames)];
    for (int i = 0; i < kNames; ++i)
        EXPECT_EQ(calls[std::size_t(i)].load(), expected[std::size_t(i)]) << "name" << i;
    EXPECT_EQ(everyCalls.load(), kPosters * kPosts);
    EXPECT_GE(selfRemoving.load(), 1);
    EXPECT_LE(selfRemoving.load(), kPosters);  // at most the posts already past it when it went
    std::atomic<bool> removedCalled{false};
    const auto token = center.addObserver(nullptr, names[1], nullptr, [&](const Notification&) { removedCalled = true; });
    center.removeObserver(token);
    center.post(names[1]);
    EXPECT_FALSE(removedCalled);
}
