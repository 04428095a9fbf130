#include "Mailbox.h"
#include "WakeUpEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

void Append(Mailbox<std::vector<int>>& mailbox, int value)
{
    mailbox.Post([value](std::vector<int>& gathered) { gathered.push_back(value); });
}

TEST(Mailbox, WakesOnlyWhenItTurnsNonEmptyAndTakeEmptiesIt)
{
    int wakes = 0;
    Mailbox<std::vector<int>> mailbox([&] { ++wakes; });
    EXPECT_TRUE(mailbox.Take().empty()) << "nothing before the first post";
    EXPECT_EQ(wakes, 0);

    Append(mailbox, 1);
    Append(mailbox, 2);
    Append(mailbox, 3);
    EXPECT_EQ(wakes, 1) << "one wake-up for all that gathered before the take";
    EXPECT_EQ(mailbox.Take(), (std::vector<int>{1, 2, 3}));

    EXPECT_TRUE(mailbox.Take().empty()) << "taken once, not again";
    EXPECT_EQ(wakes, 1) << "an empty take wakes nobody";
    Append(mailbox, 4);
    EXPECT_EQ(wakes, 2) << "the first post after a take wakes again";
    EXPECT_EQ(mailbox.Take(), std::vector<int>{4});
}

TEST(Mailbox, TheNewestValueReplacesOneNotYetTaken)
{
    Mailbox<std::optional<int>> mailbox([] {});
    for (int value : {5, 6, 7})
        mailbox.Post([value](std::optional<int>& newest) { newest = value; });
    EXPECT_EQ(mailbox.Take(), 7);
    EXPECT_EQ(mailbox.Take(), std::nullopt);
}

// The wake-up comes outside the lock: a taker woken on another thread takes while the wake is
// still under way, and the next post finds the mailbox empty again.
TEST(Mailbox, TheTakerMayTakeWhileItIsBeingWoken)
{
    Mailbox<std::vector<int>>* box = nullptr;
    std::vector<std::vector<int>> taken;
    std::vector<std::thread> takers;
    bool takenInTime = true;
    Mailbox<std::vector<int>> mailbox([&] {
        std::promise<void> took;
        std::future<void> done = took.get_future();
        takers.emplace_back([&taken, box, took = std::move(took)]() mutable {
            taken.push_back(box->Take());
            took.set_value();
        });
        takenInTime = takenInTime && done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    box = &mailbox;
    Append(mailbox, 1);
    Append(mailbox, 2);
    for (std::thread& taker : takers)
        taker.join();
    EXPECT_TRUE(takenInTime) << "the taker could not take before the wake ended";
    EXPECT_EQ(taken, (std::vector<std::vector<int>>{{1}, {2}}));
}

TEST(Mailbox, APostThatFailsLeavesTheNextOneToWake)
{
    int wakes = 0;
    Mailbox<std::vector<int>> mailbox([&] { ++wakes; });
    EXPECT_THROW(mailbox.Post([](std::vector<int>&) { throw std::runtime_error("no room"); }), std::runtime_error);
    EXPECT_EQ(wakes, 0);
    Append(mailbox, 1);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(mailbox.Take(), std::vector<int>{1});
}

// A taker that sleeps in poll until its WakeUpEvent is readable, drains it and takes, the way an
// event loop does, while several threads post. A lost wake-up leaves it waiting with posts
// outstanding: poll's time-out then ends the test with a failure instead of a hang.
template <typename T>
class PolledTaker {
public:
    PolledTaker() : mailbox_([this] { event_.Signal(); }) {}
    Mailbox<T>& Box() noexcept { return mailbox_; }

    // Takes until done says what was taken is complete; false if no wake-up came for a while.
    template <typename Taken, typename Done>
    bool TakeUntil(Taken taken, Done done)
    {
        while (!done()) {
            pollfd waiting{event_.Descriptor(), POLLIN, 0};
            if (poll(&waiting, 1, 10000) != 1)
                return false;
            event_.Drain();
            taken(mailbox_.Take());
        }
        return true;
    }

private:
    WakeUpEvent event_;
    Mailbox<T> mailbox_;
};

constexpr int Posters = 4;
constexpr int PostsEach = 20000;

TEST(Mailbox, EveryPostFromSeveralThreadsIsTakenOnceInItsOrder)
{
    // What gathers: (poster, sequence number), in the order posted.
    PolledTaker<std::vector<std::pair<int, int>>> taker;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < Posters; ++poster)
        posters.emplace_back([&, poster] {
            for (int i = 0; i < PostsEach; ++i)
                taker.Box().Post([&](std::vector<std::pair<int, int>>& gathered) { gathered.emplace_back(poster, i); });
        });

    std::vector<int> next(Posters, 0);
    int total = 0;
    bool inOrder = true;
    const bool woken = taker.TakeUntil(
        [&](const std::vector<std::pair<int, int>>& gathered) {
            for (const auto& [poster, i] : gathered) {
                inOrder = inOrder && i == next[poster];
                next[poster] = i + 1;
                ++total;
            }
        },
        [&] { return total >= Posters * PostsEach; });
    for (std::thread& poster : posters)
        poster.join();
    ASSERT_TRUE(woken) << "a wake-up was lost with " << Posters * PostsEach - total << " posts not taken";
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(total, Posters * PostsEach);
    EXPECT_TRUE(taker.Box().Take().empty());
}

TEST(Mailbox, TheTakerSeesEachThreadsNewestValueAndNeverAnOlderOne)
{
    // The newest sequence number of each poster, as a window keeps each client's newest frame.
    PolledTaker<std::map<int, int>> taker;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < Posters; ++poster)
        posters.emplace_back([&, poster] {
            for (int i = 0; i < PostsEach; ++i)
                taker.Box().Post([&](std::map<int, int>& newest) { newest[poster] = i; });
        });

    std::map<int, int> seen;
    bool neverOlder = true;
    const bool woken = taker.TakeUntil(
        [&](const std::map<int, int>& newest) {
            for (const auto& [poster, i] : newest) {
                const auto before = seen.find(poster);
                neverOlder = neverOlder && (before == seen.end() || i > before->second);
                seen[poster] = i;
            }
        },
        [&] {
            if (seen.size() < Posters)
                return false;
            for (const auto& [poster, i] : seen)
                if (i != PostsEach - 1)
                    return false;
            return true;
        });
    for (std::thread& poster : posters)
        poster.join();
    ASSERT_TRUE(woken) << "a wake-up was lost before every poster's last value was taken";
    EXPECT_TRUE(neverOlder);
}

} // namespace
