// The simulated switcher as an independent client reads it: the atem-connection library (npm),
// with its default options, connects, reads the state dump, sets a preview and cuts.

#include "NpmPeer.h"
#include "SimulatedSwitcher.h"

#include <gtest/gtest.h>

TEST(SimulatedSwitcher, AnIndependentClientLibraryConnectsReadsTheStateAndCuts)
{
    SimulatedSwitcher simulator;
    const NpmPeerRun run = runNpmPeer("atem-connection", KAVIO_ATEM_PEER_SCRIPT, std::to_string(simulator.port()));
    if (!run.skipReason.empty())
        GTEST_SKIP() << run.skipReason;
    nlohmann::json result = run.result;
    ASSERT_TRUE(result.is_object()) << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(result["errors"].empty()) << run.output;
    EXPECT_EQ(result["product"], "Simulated Switcher 4K");
    EXPECT_EQ(result["apiVersion"], (2 << 16) + 30);
    EXPECT_EQ(result["mixEffects"], 1);
    EXPECT_EQ(result["program"], 1);
    EXPECT_EQ(result["preview"], 2);
    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& input : SimulatedSwitcher::inputs())
        inputs.push_back({input.id, input.longName});
    EXPECT_EQ(result["inputs"], inputs);
    EXPECT_EQ(result["programAfterCut"], 3);
    EXPECT_EQ(result["previewAfterCut"], 1);
    EXPECT_EQ(simulator.commands(), (std::vector<std::string>{"CPvI 3", "DCut"}));
    EXPECT_EQ(simulator.sessions(), 1);
}
