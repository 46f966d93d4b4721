// Posts per second through a notification centre holding 5,000 observers of 1,000 names (five
// each, as a long show's cues and rows observe theirs), each post naming the next name in turn.
// Beside it, timed the same way in the same run, the bare reference doing the same work: a
// std::unordered_map<QString, std::vector<std::function>> looked up and its handlers called, under
// no lock. The median of five rounds, the two taking turns. Checked: every handler was called once
// per post of its name.
//
// Usage: notification_bench [posts per round] (default 1000000).

#include "NotificationCenter.h"
#include "../BenchCheck.h"
#include "../LoadAverage.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kNames = 1000;
constexpr int kObserversPerName = 5;
constexpr int kRounds = 5;

// Posts per second of `posts` posts, the i-th naming notifications[i % kNames].
template <typename Post>
double postsPerSecond(const std::vector<Notification>& notifications, int posts, Post post)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < posts; ++i)
        post(notifications[std::size_t(i % kNames)]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return posts / took.count();
}

}  // namespace

int main(int argc, char** argv)
{
    const int posts = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
    check(posts >= kNames, "at least one post per name");
    std::vector<Notification> notifications;
    for (int i = 0; i < kNames; ++i)
        notifications.push_back({QStringLiteral("KavioBenchNotification%1").arg(i), nullptr, {}});

    // The observers are added name after name in turn, as cues add theirs one cue after another.
    std::vector<long> centreCalls(std::size_t(kNames * kObserversPerName)), bareCalls(centreCalls.size());
    NotificationCenter center;
    std::unordered_map<QString, std::vector<NotificationCenter::Handler>> bare;
    for (int k = 0; k < kObserversPerName; ++k) {
        for (int i = 0; i < kNames; ++i) {
            long& centreCount = centreCalls[std::size_t(k * kNames + i)];
            long& bareCount = bareCalls[std::size_t(k * kNames + i)];
            center.addObserver(nullptr, notifications[std::size_t(i)].name, nullptr,
                               [&centreCount](const Notification&) { ++centreCount; });
            bare[notifications[std::size_t(i)].name].push_back([&bareCount](const Notification&) { ++bareCount; });
        }
    }

    std::vector<double> centreRates, bareRates;
    for (int round = 0; round < kRounds; ++round) {
        centreRates.push_back(postsPerSecond(notifications, posts, [&](const Notification& n) { center.post(n); }));
        bareRates.push_back(postsPerSecond(notifications, posts, [&](const Notification& n) {
            const auto found = bare.find(n.name);
            if (found != bare.end())
                for (const auto& handler : found->second)
                    handler(n);
        }));
    }
    for (std::size_t i = 0; i < centreCalls.size(); ++i) {
        const long perName = long(kRounds) * (posts / kNames + (int(i % kNames) < posts % kNames ? 1 : 0));
        check(centreCalls[i] == perName, "every centre observer called once per post of its name");
        check(bareCalls[i] == perName, "every bare handler called once per post of its name");
    }

    const double centre = median(centreRates), reference = median(bareRates);
    std::printf("%d observers of %d names, %d posts per round, median of %d rounds (load %s)\n",
                kNames * kObserversPerName, kNames, posts, kRounds, loadAverage().c_str());
    std::printf("  NotificationCenter::post          %12.0f posts/s\n", centre);
    std::printf("  bare unordered_map lookup + call  %12.0f posts/s\n", reference);
    std::printf("  centre / bare                     %12.2f\n", centre / reference);
    return 0;
}
