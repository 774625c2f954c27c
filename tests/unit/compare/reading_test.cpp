// The reader of result files and transcripts, its consistency checks, the walk and the
// bounded read, on small inputs.
#include <gtest/gtest.h>

#include <cmath>

#include "compare/reading/result_name.h"

namespace compare {
namespace {

TEST(RunTime, FromTheResultFileNameInUtcOnly) {
    struct row {
        const char* text;
        double expected;
    };
    const row rows[] = {
        {"runs/results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55:09 2026\n.txt", 1797634509},
        {"results_drives_Linux_x86 @ GMT time Thu Jan  1 00:00:00 1970\n.txt", 0},
        {"Results have been saved in a file and you can find it at: /srv/results_drives_Linux_x86 @ UTC time Fri Dec "
         "18 22:55:09 2026",
         1797634509},
        {"results_drives_Linux_x86 @ CST time Fri Dec 18 22:55:09 2026\n.txt", NAN},  // three zones are CST
        {"results_drives_Linux_x86 @ UTC time Fri Dex 18 22:55:09 2026\n.txt", NAN},
        {"results_drives_Linux_x86 @ UTC time Fri Dec 18 22:55\n.txt", NAN},
        {"run-01.result.txt", NAN},
    };
    for (const row& r : rows) {
        const double found = time_in_result_name(r.text);
        if (std::isnan(r.expected)) {
            EXPECT_TRUE(std::isnan(found)) << r.text;
        } else {
            EXPECT_EQ(found, r.expected) << r.text;
        }
    }
}

}  // namespace
}  // namespace compare
