// The stand-in host reports every breach of its contract, and the probe
// plug-in, built like every plug-in, runs through it.
#include <cstdlib>
#include <gtest/gtest.h>

#include <thread>

#include "mex.h"
#include "standin.h"

namespace {

// STANDIN_PLUGINS must be set to the folder of the built plug-ins: getenv returns null for an
// unset variable, and a std::string cannot be built from null.
standin::plugin plugin_named(const char* name)
{
    return standin::load(std::string(std::getenv("STANDIN_PLUGINS")) + "/" + name + ".so");
}

standin::call_result misbehave(int mode, int nlhs = 1, standin::call_options options = {})
{
    // Loaded on the first call and then shared by the tests of this process, so a mode must not
    // depend on state that an earlier mode left in the plug-in.
    static standin::plugin p = plugin_named("misbehave");
    return standin::call(p, nlhs, {standin::scalar(mode)}, options);
}

TEST(StandinHost, CleanCallHasNoFaults)
{
    auto r = misbehave(4, 0);
    EXPECT_FALSE(r.aborted);
    EXPECT_TRUE(r.faults.empty());
    EXPECT_EQ(r.console, "nlhs is 0.\n");
    // Mode 4 calls mxMalloc twice and mxCalloc once; the result matrix it also creates is not part
    // of this count.
    EXPECT_EQ(r.allocations, 3);
    ASSERT_EQ(r.outputs.size(), 1u);  // room for one result even at nlhs 0
    EXPECT_EQ(r.outputs[0].dims, (std::vector<std::size_t>{2, 1}));
    // The plug-in sets only the second element, so the 0 shows that a new matrix starts
    // zero-filled.
    EXPECT_EQ(r.outputs[0].values, (std::vector<double>{0, 7}));
}

TEST(StandinHost, ReportsLeakAfterNormalReturn)
{
    auto r = misbehave(1);
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_EQ(r.faults[0], "working allocation of 16 bytes left unfreed");
}

TEST(StandinHost, AbortReclaimsSilently)
{
    // Mode 2 stops with a 16-byte and a 4 * 8-byte allocation live. The leak that is a fault after
    // a normal return is none here, because the host takes the memory back on an abort.
    auto r = misbehave(2);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.error, "stopped");
    EXPECT_EQ(r.error_id, "");
    EXPECT_TRUE(r.faults.empty());
    EXPECT_TRUE(r.outputs.empty());
}

TEST(StandinHost, AbortWithIdentifierFormatsAndRecordsIt)
{
    auto r = misbehave(6);
    EXPECT_TRUE(r.aborted);
    EXPECT_EQ(r.error_id, "misbehave:stopped");
    // The percent sign arrives through a %s argument, so it must come out as it is; formatting the
    // finished message a second time would read it as a conversion.
    EXPECT_EQ(r.error, "stopped in mode 6 with 100% certainty");
    EXPECT_TRUE(r.faults.empty());
    EXPECT_TRUE(r.outputs.empty());
    EXPECT_EQ(misbehave(4).error_id, "");  // a call that ends normally has none
}

TEST(StandinHost, ReportsWritesPastResultSlots)
{
    // Two of the three stores miss the single slot, yet one fault is expected for the call.
    EXPECT_EQ(misbehave(3, 1).faults, std::vector<std::string>{"result stored past the 1 slots the host gave"});
    EXPECT_TRUE(misbehave(3, 3).faults.empty());
}

TEST(StandinHost, ReportsMatrixNeitherReturnedNorDestroyed)
{
    EXPECT_EQ(misbehave(5).faults, std::vector<std::string>{"result matrix neither returned nor destroyed"});
}

TEST(StandinHost, FailsTheKthAllocation)
{
    // The plug-in tests its pointers only after all three requests, so the other two allocations
    // are live when it aborts: with k = 2, a and c are held and b is null.
    for (long k = 1; k <= 3; ++k) {
        auto r = misbehave(4, 1, {k});
        EXPECT_TRUE(r.aborted);
        EXPECT_EQ(r.error, "no memory");
        EXPECT_TRUE(r.faults.empty());
    }
}

TEST(StandinHost, ArgumentKinds)
{
    auto r = standin::run([] {});
    EXPECT_TRUE(r.faults.empty());
    auto m = standin::of_kind(standin::kind::int32, standin::column({1, 2}));
    EXPECT_EQ(m.type, standin::kind::int32);
    // Columns are the product of the dimensions after the first, here 1 * 10.
    EXPECT_EQ(standin::of_dims({1, 1, 10}, {}).cols(), 10u);
}

TEST(StandinHost, ProbePluginRuns)
{
    auto p = plugin_named("probe");
    auto r = standin::call(p, 1, {standin::scalar(21)});
    // Fatal, since an aborted call has no outputs and outputs[0] is read below.
    ASSERT_FALSE(r.aborted) << r.error;
    EXPECT_TRUE(r.faults.empty());
    EXPECT_EQ(r.outputs[0].values, std::vector<double>{42});
    auto failed = standin::call(p, 1, {standin::scalar(21)}, {1});
    EXPECT_EQ(failed.error, "Fail to allocate heap memory for dynamic array.");
}

}  // namespace

namespace {

// Worker threads must not call the host: the stand-in host sees it.
TEST(StandinHost, ReportsHostCallsFromAnotherThread)
{
    auto r = standin::run([] {
        std::thread worker([] { mxFree(mxMalloc(8)); });
        // The join makes both operations, the mxMalloc and the mxFree, happen before the call
        // ends; they are counted in one fault.
        worker.join();
    });
    ASSERT_EQ(r.faults.size(), 1u);
    EXPECT_EQ(r.faults[0], "2 host operations from a thread other than the call's");
}

TEST(StandinHost, InterruptSwitch)
{
    standin::call_options at_third;
    at_third.interrupt_at_poll = 3;
    std::vector<bool> answers;
    auto r = standin::run([&] {
        // Polls 1 and 2 answer false, poll 3 turns true and poll 4 stays true: a pending interrupt
        // is not cleared by being read.
        for (int k = 0; k < 4; ++k) answers.push_back(standin_interrupt_pending());
        standin_raise_interrupt();
    }, at_third);
    EXPECT_EQ(answers, (std::vector<bool>{false, false, true, true}));
    EXPECT_TRUE(!r.aborted && r.interrupted);
    EXPECT_EQ(r.polls, 4);
    // A new run starts with no interrupt pending, although the one before ended with one raised.
    EXPECT_FALSE(standin::run([] { EXPECT_FALSE(standin_interrupt_pending()); }).interrupted);
}

TEST(StandinHost, Strings)
{
    auto r = standin::run([&] {
        mxArray* a = mxCreateString("ab");
        EXPECT_EQ(mxGetM(a), 1u);
        EXPECT_EQ(mxGetN(a), 2u);
        mxDestroyArray(a);
    });
    EXPECT_TRUE(r.faults.empty());
}

}  // namespace
