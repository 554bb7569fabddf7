#include <gtest/gtest.h>

#include "progress.h"

TEST(Progress, LineWithAndWithoutTheExpectedTotal)
{
    EXPECT_EQ(Progress::line(25, 100, 0.5),
              "[#######.......................] 25/100 frames  50.0 fps  0:01 spent  0:02 left");
    // An estimate shorter than the video: the bar stays full, nothing is left.
    EXPECT_EQ(Progress::line(120, 100, 2.0),
              "[##############################] 120/100 frames  60.0 fps  0:02 spent");
    EXPECT_EQ(Progress::line(7, 0, 0.0), "7 frames  0.0 fps  0:00 spent");
    EXPECT_EQ(clockTime(3725.0), "1:02:05");
    EXPECT_EQ(clockTime(59.4), "0:59");
}
