// How the clusters of deleted FAT and exFAT files are given out once their chains are gone, on
// small cluster maps: what no other deleted file could take is a file's own, what two could
// take is a guess for both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fat32/fat_cluster_assignment.h"

namespace kestrova {
namespace {

struct AssignmentCase {
    const char* name;
    const char* map;  // one letter a cluster from cluster 2 on: '.' free, 'U' in use, 'K' known another's
    std::vector<DeletedFileStart> files;
    std::vector<std::vector<std::uint32_t>> clusters;  // each file's, in file order
    std::vector<std::uint64_t> guessedFrom;            // kNoGuess: the order is no guess
};

constexpr std::uint64_t kNoGuess = AssignedClusters::kNoGuess;

std::vector<ClusterState> States(const std::string& map) {
    std::vector<ClusterState> states(2, ClusterState::InUse);
    for (char c : map)
        states.push_back(c == '.' ? ClusterState::Free : c == 'U' ? ClusterState::InUse : ClusterState::Claimed);
    return states;
}

std::vector<std::uint32_t> Clusters(const AssignedClusters& assigned) {
    std::vector<std::uint32_t> clusters;
    for (const ClusterRun& run : assigned.runs)
        for (std::uint32_t i = 0; i < run.clusterCount; ++i) clusters.push_back(run.firstCluster + i);
    return clusters;
}

class ClusterAssignment : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(ClusterAssignment, GivesEachFileWhatNoOtherCouldTakeAndFlagsTheRest) {
    std::vector<ClusterState> states = States(GetParam().map);
    const std::vector<AssignedClusters> assigned = AssignDeletedClusters(states, GetParam().files);
    ASSERT_EQ(assigned.size(), GetParam().files.size());
    for (std::size_t i = 0; i < assigned.size(); ++i) {
        EXPECT_EQ(Clusters(assigned[i]), GetParam().clusters[i]) << "file " << i;
        EXPECT_EQ(assigned[i].guessedFrom, GetParam().guessedFrom[i]) << "file " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Maps, ClusterAssignment,
    ::testing::Values(
        // Written in turns: 2, 4 and 3, 5, 6, 12. The straight run 3-6 and the first's next free
        // cluster meet at 4: both are guesses after their first cluster.
        AssignmentCase{"WrittenInTurns", ".....UUUUU....", {{2, 2}, {3, 4}}, {{2, 12}, {3, 4, 5, 6}}, {1, 1}},
        // 2, 4, 5 around a one-cluster file at 3: skipping a first cluster is no guess.
        AssignmentCase{"AroundAOneClusterFile", "......", {{2, 3}, {3, 1}}, {{2, 4, 5}, {3}}, {kNoGuess, kNoGuess}},
        // Apart from each other, skipping a cluster in use and a run known to be another's.
        AssignmentCase{
            "SkippingKnownClusters", "..U.KK....", {{2, 4}, {9, 2}}, {{2, 3, 5, 8}, {9, 10}}, {kNoGuess, kNoGuess}},
        // The first file's run is its own up to where the second's could take it; the second's
        // straight run is guessed first.
        AssignmentCase{"OwnUpToTheContestedCluster", "..........", {{2, 4}, {4, 3}}, {{2, 3, 7, 8}, {4, 5, 6}}, {2, 1}},
        // Two deleted entries name one first cluster: neither's bytes are surely its own.
        AssignmentCase{"SameFirstCluster", "......", {{2, 2}, {2, 2}}, {{2, 3}, {2, 4}}, {0, 0}},
        // The first file's first cluster is in use now: its run yields to the second's, which stays
        // whole, and is a guess from where the second's reaches.
        AssignmentCase{
            "WrittenOverYieldsToTheOthers", "U......", {{2, 4}, {4, 2}}, {{2, 3, 6, 7}, {4, 5}}, {2, kNoGuess}},
        // Two files written over: each is a guess where the other could take its clusters.
        AssignmentCase{"WrittenOverBoth", "UU.....", {{2, 3}, {3, 3}}, {{2, 4, 5}, {3, 6, 7}}, {1, 1}},
        // A first cluster in a run known to be another deleted file's.
        AssignmentCase{"FirstInAKnownRun", "KK....", {{3, 2}}, {{3, 4}}, {0}}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
}  // namespace kestrova
