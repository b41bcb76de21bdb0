// Entry point of the end-to-end editor tests and the editor benchmark: starts
// a virtual X display of its own (except when only listing the tests), makes
// this process the subreaper of everything it starts, so that no process below
// it can slip away unseen, then runs the tests or, with --bench, the benchmark.
#include <gtest/gtest.h>

#include "e2e_support.h"

void prepareXlibLikeAHost();

int runEditorBenchmark(int argc, char** argv);

int main(int argc, char** argv) {
    bool bench = false;
    for (int i = 1; i < argc; ++i) bench |= std::string(argv[i]) == "--bench";
    e2e::Xvfb xvfb;
    if (!e2e::startOwnDisplay(argc, argv, xvfb)) return 1;
    prepareXlibLikeAHost();
    int rc = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        if (bench) {
            rc = runEditorBenchmark(argc, argv);
        } else {
            ::testing::InitGoogleTest(&argc, argv);
            rc = RUN_ALL_TESTS();
        }
    }
    xvfb.stop();
    return rc;
}
